#!/usr/bin/env node
// Headless Chromium opens a logger chart page of a demo site, which names the local chart loader
// in the data folder, with every request to anything but this machine's loopback refused. The
// chart must be drawn all the same: the line chart's canvas has the lines on it, the title and the
// row labels are those of the page, and the chart holds every data row of the page.
//
// Usage: node offline_chart_test.mjs PATH/TO/grd-hub [--screenshot OUT.png]
// Needs /usr/bin/chromium and the npm packages of package-lock.json. With --screenshot it also
// saves a picture of the page. Exits 0 when every check passes, 1 otherwise; the demo is stopped
// in every case.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { check, failedCount, runTest, startDemoOnFreePort, stopDemo } from './demo_process.mjs';

const kChromium = '/usr/bin/chromium';
const kStartMs = 30000;
const kStopMs = 10000;
const kDrawMs = 15000;
const kLoaderName = 'chart-loader.js';
const kLibraryFiles = ['chart-loader.js', 'dygraph.min.js', 'dygraph.min.css'];
// The chart pages register a callback the page never defines; the browser reports it, the chart
// is drawn all the same (the public loader behaves alike).
const kKnownPageError = /drawDigital is not defined/;

// ---------------------------------------------------------------------------------------------
// The page

// The page's data rows as the chart should get them, its column names and its title.
function pageContent(source) {
  const rows = [];
  for (const line of source.split('\r\n')) {
    const row = /^\['(.*)', ([-\d.e]+), ([-\d.e]+), \],$/.exec(line);
    if (row) rows.push([row[1], Number(row[2]), Number(row[3])]);
  }
  const heading = /^\[('.*')\],$/m.exec(source);
  const columns = heading ? [...heading[1].matchAll(/'([^']*)'/g)].map((m) => m[1]) : [];
  const title = /^title: '(.*)',$/m.exec(source)?.[1] ?? null;
  const loader = /^src = "(.*)"><\/script>$/m.exec(source)?.[1] ?? null;
  return { rows, columns, title, loader };
}

// A page as the hub writes it, with another title and first row label (the hub writes "<" in a
// script string as \x3C), or without data rows, as for an export that could not be read.
function craftedPage(source, { title, firstLabel, noRows }) {
  let first = true;
  const lines = [];
  for (const line of source.split('\r\n')) {
    const row = /^\['(.*?)', (.*)$/.exec(line);
    if (row && /, \],$/.test(line)) {
      if (noRows) continue;
      if (first && firstLabel !== undefined) {
        lines.push(`['${firstLabel.replace(/</g, '\\x3C')}', ${row[2]}`);
        first = false;
        continue;
      }
      first = false;
    }
    if (title !== undefined && /^title: '/.test(line)) {
      lines.push(`title: '${title.replace(/</g, '\\x3C')}',`);
      continue;
    }
    lines.push(line);
  }
  return lines.join('\r\n');
}

// What the browser drew: the chart's own data, the text around it and the inked pixels of its
// canvases.
async function drawnChart(page) {
  return page.evaluate(() => {
    const charts = window.google?.visualization?.drawnCharts ?? [];
    const frame = document.getElementById('Analog_chart_div');
    const g = charts.length === 1 ? charts[0].getChart() : null;
    let inked = 0;
    const colours = new Set();
    for (const canvas of frame.querySelectorAll('canvas')) {
      const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      for (let i = 0; i < pixels.length; i += 4) {
        if (pixels[i + 3] === 0) continue;
        inked += 1;
        colours.add((pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2]);
      }
    }
    const rows = [];
    if (g) {
      for (let r = 0; r < g.numRows(); r += 1) rows.push([g.getValue(r, 1), g.getValue(r, 2)]);
    }
    const plot = frame.firstElementChild?.getBoundingClientRect();
    return {
      charts: charts.length,
      labels: g ? g.getLabels() : null,
      rows,
      title: frame.querySelector('.dygraph-title')?.textContent ?? null,
      axisLabels: [...frame.querySelectorAll('.dygraph-axis-label-x')].map((e) => e.textContent),
      legend: frame.lastElementChild?.textContent ?? '',
      size: plot ? [plot.width, plot.height] : null,
      inked,
      colours: colours.size,
    };
  });
}

// ---------------------------------------------------------------------------------------------

async function main() {
  const hub = process.argv[2];
  const shotAt = process.argv.indexOf('--screenshot');
  const screenshot = shotAt > 0 ? path.resolve(process.argv[shotAt + 1]) : null;
  if (!hub || !fs.existsSync(hub)) throw new Error('usage: node offline_chart_test.mjs GRD-HUB');

  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'grd-hub-offline-chart-'));
  const site = path.join(work, 'site');
  let browser = null;
  let demo = null;
  try {
    demo = await startDemoOnFreePort(hub, site, undefined, kStartMs);
    const { mainUrl } = demo;
    const data = path.join(site, 'e', 'dropbox', 'pusat', 'program', 'grd-hub', 'data');
    const pages = fs.readdirSync(path.join(data, 'radwin')).filter((n) => n.endsWith('.html'));
    if (pages.length === 0) throw new Error(`the demo wrote no chart page in ${data}/radwin`);
    pages.sort();
    const chartUrl = new URL(`radwin/${pages[0]}`, mainUrl).href;
    const source = fs.readFileSync(path.join(data, 'radwin', pages[0]), 'latin1');
    const want = pageContent(source);

    for (const name of kLibraryFiles) {
      check(fs.existsSync(path.join(data, name)), `the hub installed ${name} into the data folder`);
    }
    const loaderUrl = want.loader ? new URL(want.loader, chartUrl) : null;
    check(
      loaderUrl?.origin === new URL(chartUrl).origin &&
        loaderUrl.pathname === new URL(kLoaderName, mainUrl).pathname,
      `${pages[0]} of the demo names the local chart loader in the data folder`,
      `its loader is ${want.loader}`,
    );

    browser = await chromium.launch({
      executablePath: kChromium,
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking'],
    });
    const context = await browser.newContext({ viewport: { width: 1280, height: 700 } });
    // Nothing leaves this machine: every request is seen here, the others are refused.
    const requests = [];
    const refused = [];
    await context.route('**/*', (route) => {
      const url = route.request().url();
      requests.push(url);
      const host = new URL(url).hostname;
      if (host === '127.0.0.1' || host === 'localhost') return route.continue();
      refused.push(url);
      return route.abort('blockedbyclient');
    });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    const answers = new Map();
    page.on('response', (r) => answers.set(new URL(r.url()).pathname, r.status()));

    const response = await page.goto(chartUrl, { waitUntil: 'load' });
    check(response?.status() === 200, `${chartUrl} answers 200`, `${response?.status()}`);
    const drawnInTime = await page
      .waitForFunction(() => window.google?.visualization?.drawnCharts?.length > 0, null, {
        timeout: kDrawMs,
      })
      .then(() => true)
      .catch(() => false);
    check(drawnInTime, `${pages[0]} draws its chart through the local loader within ${kDrawMs} ms`);
    const seen = await drawnChart(page);
    if (screenshot) {
      await page.locator('table.columns').screenshot({ path: screenshot });
      console.log(`screenshot: ${screenshot}`);
    }

    // Text from the lists and exports stays text in the chart; a page without rows still draws.
    const markup = '<img src=x onerror="window.injected=1">&amp;<b>';
    const crafted = { markup: { title: markup, firstLabel: markup }, empty: { noRows: true } };
    const craftedSeen = {};
    for (const [name, change] of Object.entries(crafted)) {
      fs.writeFileSync(path.join(data, 'radwin', `zz-${name}.html`), craftedPage(source, change));
      const other = await context.newPage();
      other.on('pageerror', (e) => errors.push(`zz-${name}.html: ${e.message}`));
      await other.goto(new URL(`radwin/zz-${name}.html`, mainUrl).href, { waitUntil: 'load' });
      await other
        .waitForFunction(() => window.google?.visualization?.drawnCharts?.length > 0, null, {
          timeout: kDrawMs,
        })
        .catch(() => {});
      craftedSeen[name] = {
        ...(await drawnChart(other)),
        elements: await other.evaluate(
          () => document.querySelectorAll('#Analog_chart_div img, #Analog_chart_div b').length,
        ),
        injected: await other.evaluate(() => window.injected ?? null),
      };
      await other.close();
    }
    await context.close();

    const m = craftedSeen.markup;
    check(
      m.charts === 1 && m.title === markup && m.axisLabels[0] === markup &&
        m.elements === 0 && m.injected === null,
      'markup in a title or a row label is shown as text, never made into elements',
      JSON.stringify({ title: m.title, label: m.axisLabels[0], elements: m.elements }),
    );
    const e = craftedSeen.empty;
    check(
      e.charts === 1 && e.rows.length <= 1 && e.title?.trim() === want.title?.trim(),
      'a page without data rows still draws its titled chart frame',
      JSON.stringify({ charts: e.charts, rows: e.rows, title: e.title }),
    );

    const library = kLibraryFiles.map((name) => new URL(name, mainUrl).pathname);
    check(
      library.every((p) => answers.get(p) === 200),
      'the loader, the library and its styles come from the hub\'s server',
      JSON.stringify(library.map((p) => [p, answers.get(p) ?? 'not asked'])),
    );
    check(
      refused.length === 0 && requests.every((u) => new URL(u).hostname === '127.0.0.1'),
      `no request leaves 127.0.0.1 (${requests.length} requests)`,
      [...refused, ...requests.filter((u) => new URL(u).hostname !== '127.0.0.1')].join('\n'),
    );
    check(
      errors.every((e) => kKnownPageError.test(e)),
      'the page raises no error but the one its own script always raises',
      errors.join('\n'),
    );
    check(
      seen.charts === 1 && seen.size?.[0] === 1200 && seen.size?.[1] === 500,
      'one line chart of the page\'s width and height (1200 x 500)',
      JSON.stringify({ charts: seen.charts, size: seen.size }),
    );
    check(
      seen.inked > 2000 && seen.colours >= 3,
      `the chart's canvases are drawn on (${seen.inked} inked pixels, ${seen.colours} colours)`,
    );
    check(
      want.rows.length > 0 &&
        seen.rows.length === want.rows.length &&
        seen.rows.every((r, i) => r[0] === want.rows[i][1] && r[1] === want.rows[i][2]),
      `the chart holds all ${want.rows.length} data rows of the page, with their values`,
      `chart rows ${seen.rows.length}; first ${JSON.stringify(seen.rows.slice(0, 2))}, ` +
        `page ${JSON.stringify(want.rows.slice(0, 2))}`,
    );
    check(
      JSON.stringify(seen.labels) === JSON.stringify(want.columns) && want.columns[0] === 'Time',
      'the chart\'s columns are the page\'s heading row',
      JSON.stringify({ chart: seen.labels, page: want.columns }),
    );
    check(
      want.title !== null && seen.title?.trim() === want.title.trim() && /LOGGER \S/.test(seen.title),
      `the chart shows the page's title "${want.title}"`,
      JSON.stringify(seen.title),
    );
    const rowLabels = new Set(want.rows.map((r) => r[0]));
    check(
      seen.axisLabels.length >= 2 &&
        seen.axisLabels[0] === want.rows[0][0] &&
        seen.axisLabels.every((l) => rowLabels.has(l)),
      'the time axis is labelled with the rows\' date and time, the first row first',
      JSON.stringify(seen.axisLabels),
    );
    check(
      want.columns.slice(1).every((c) => seen.legend.includes(c)),
      'the legend under the chart names both value columns',
      JSON.stringify(seen.legend),
    );
  } finally {
    if (browser) await browser.close().catch(() => {});
    await stopDemo(demo, kStopMs);
    if (failedCount() === 0) fs.rmSync(work, { recursive: true, force: true });
    else console.log(`the site is kept in ${work}`);
  }
}

await runTest(main);
