#!/usr/bin/env node
// Headless Chromium looks at the dashboards as a person would: it loads "new.html", "ALB.html"
// and a logger chart page of a demo site through the hub's own web server, and checks that every
// mark lands on the map where its record's PosX/PosY say, that late stations show their late
// class, and that a chart page draws when its loader is reachable and keeps its empty frame when
// it is not.
//
// Usage: node dashboards_test.mjs PATH/TO/grd-hub
// Needs /usr/bin/chromium, the sqlite3 shell and the npm packages of package-lock.json.
// Exits 0 when every check passes, 1 otherwise; the demo processes are stopped in every case.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import {
  check,
  failedCount,
  killAll,
  runTest,
  startDemoOnFreePort,
  stopDemo,
} from './demo_process.mjs';

const kHere = path.dirname(fileURLToPath(import.meta.url));
const kChromium = '/usr/bin/chromium';
const kChromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
const kHour = 3600 * 1000;
// Stations this close to the one-hour limit may have crossed it between the page and our look.
const kLateMarginMs = 3 * 60 * 1000;
const kUnreachableLoader = 'http://127.0.0.1:1/charts/loader.js';
const kStubFolder = 'grd-hub-test';

// Box offsets from a record's position, as the position stylesheets define them.
const kLoggerBoxes = [
  ['A', 0, 0],
  ['T', 35, 0],
  ['C', 35, 10],
];
const kBoosterBoxes = [
  ['BP-M', 0, 0],
  ['BP-N', 35, 0],
  ['BP-VP', 35, 10],
  ['BP-VL', 35, 20],
];
const kPlantBoxes = [
  ['IPA-M', 0, 0],
  ['IPA-N', 35, 0],
  ['IPA-VP', 35, 10],
  ['IPA-VL', 35, 20],
];

function fatal(message) {
  throw new Error(message);
}

// The test's own folder (site and browser profiles), removed unless a check failed.
let workDir = null;

for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    killAll();
    console.log(`FAIL interrupted by ${signal}`);
    if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
    process.exit(1);
  });
}

// ---------------------------------------------------------------------------------------------
// The site

function dataFolder(dir) {
  return path.join(dir, 'e', 'dropbox', 'pusat', 'program', 'grd-hub', 'data');
}

// The chart loader address is a top-level key: it goes before the first table of the site file.
function setChartLoader(dir, address) {
  const siteFile = path.join(dir, 'grd-hub.toml');
  const text = fs.readFileSync(siteFile, 'utf8').replace(/^chart_loader\s*=.*\r?\n/gm, '');
  fs.writeFileSync(siteFile, `chart_loader = '${address}'\n${text}`);
}

// Rows of a list database, read through the sqlite3 shell; positions as text keep their digits.
function query(dir, database, sql) {
  const file = path.join(dir, 'e', 'log', database);
  const result = spawnSync('sqlite3', ['-readonly', '-json', '-cmd', '.timeout 5000', file, sql], {
    encoding: 'utf8',
  });
  if (result.error) fatal(`cannot run sqlite3: ${result.error.message}`);
  if (result.status !== 0) fatal(`sqlite3 on ${database} failed: ${result.stderr.trim()}`);
  return result.stdout.trim() ? JSON.parse(result.stdout) : [];
}

function numberOrNull(text) {
  if (text === null || text === undefined || String(text).trim() === '') return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

// Records in table order, each with the index its boxes carry; `placedOnly` skips PosX < 1.
function indexedRecords(dir, database, table, extraFields, placedOnly) {
  const fields = ['CAST(PosX AS TEXT) AS PosX', 'CAST(PosY AS TEXT) AS PosY', ...extraFields];
  const rows = query(dir, database, `SELECT ${fields.join(', ')} FROM ${table}`);
  const records = [];
  for (const row of rows) {
    const x = numberOrNull(row.PosX);
    const y = numberOrNull(row.PosY);
    if (placedOnly && !(x !== null && x >= 1)) continue;
    records.push({ ...row, x, y, index: records.length });
  }
  return records;
}

// A list time such as "2026-12-12 20:40:31" in the local time of this machine.
function localTime(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?/.exec(text ?? '');
  return m ? new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +(m[6] ?? 0)).getTime() : null;
}

// ---------------------------------------------------------------------------------------------
// What the browser shows

// Boxes by class name, placed relative to the map picture, and the rules the browser parsed.
async function boxesOnMap(page, classNames) {
  return page.evaluate((names) => {
    const map = document.querySelector('body > img');
    const mapRect = map.getBoundingClientRect();
    const rules = {};
    for (const sheet of document.styleSheets) {
      for (const rule of sheet.cssRules) {
        if (!rule.selectorText) continue;
        rules[rule.selectorText] = { top: rule.style.top, left: rule.style.left };
      }
    }
    const boxes = {};
    for (const name of names) {
      const found = document.getElementsByClassName(name);
      if (found.length !== 1) {
        boxes[name] = { count: found.length };
        continue;
      }
      const el = found[0];
      const rect = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      boxes[name] = {
        count: 1,
        left: rect.left - mapRect.left,
        top: rect.top - mapRect.top,
        width: rect.width,
        height: rect.height,
        shown: style.display !== 'none' && style.visibility !== 'hidden' && style.opacity !== '0',
        classes: [...el.classList],
        look: [style.backgroundColor, style.borderStyle, style.fontStyle, style.color].join(' '),
        rule: rules[`.${name}`] ?? null,
      };
    }
    return {
      map: {
        src: map.getAttribute('src'),
        complete: map.complete,
        naturalWidth: map.naturalWidth,
        naturalHeight: map.naturalHeight,
        left: mapRect.left + window.scrollX,
        top: mapRect.top + window.scrollY,
        width: mapRect.width,
        height: mapRect.height,
      },
      boxes,
    };
  }, classNames);
}

function checkMap(seen, file, width, height, what) {
  const m = seen.map;
  check(
    m.src === file && m.complete && m.naturalWidth === width && m.naturalHeight === height,
    `${what}: the map picture ${file} is served and decoded at ${width} x ${height}`,
    JSON.stringify(m),
  );
  check(
    m.left === 0 && m.top === 0 && m.width === width && m.height === height,
    `${what}: the map is drawn at the page's corner at its own size, so a CSS pixel is a map pixel`,
    JSON.stringify(m),
  );
}

// Every box of every record lands at the record's position plus the box's offset.
function checkPlacement(seen, records, boxKinds, what) {
  const wrong = [];
  let boxCount = 0;
  for (const record of records) {
    if (record.x === null || record.y === null) continue;
    for (const [prefix, dx, dy] of boxKinds) {
      const name = `${prefix}${record.index}`;
      const box = seen.boxes[name];
      boxCount += 1;
      if (!box || box.count !== 1) {
        wrong.push(`${name}: ${box ? box.count : 0} elements with this class`);
        continue;
      }
      const wantLeft = record.x + dx;
      const wantTop = record.y + dy;
      const landed = Math.abs(box.left - wantLeft) <= 0.5 && Math.abs(box.top - wantTop) <= 0.5;
      const visible = box.shown && box.width > 0 && box.height > 0;
      if (!landed || !visible) {
        wrong.push(
          `${name}: record PosX ${record.x} PosY ${record.y} ` +
            `wants left ${wantLeft} top ${wantTop}; rule ${JSON.stringify(box.rule)}; ` +
            `drawn at left ${box.left} top ${box.top} ` +
            `size ${box.width} x ${box.height}${visible ? '' : ' (not visible)'}`,
        );
      }
    }
  }
  check(
    records.length > 0 && wrong.length === 0,
    `${what}: all ${boxCount} boxes of ${records.length} records land at PosX/PosY + offsets`,
    records.length === 0 ? 'no records to place' : wrong.slice(0, 8).join('\n'),
  );
}

// A station's mark carries the late class exactly when its report is more than an hour old.
function checkLateness(seen, records, markPrefix, what) {
  const now = Date.now();
  const late = [];
  const onTime = [];
  const wrong = [];
  for (const record of records) {
    const time = localTime(record.Time);
    if (time === null || Math.abs(now - kHour - time) < kLateMarginMs) continue;
    const name = `${markPrefix}${record.index}`;
    const box = seen.boxes[name];
    const want = time < now - kHour ? 'BPMarkLate' : 'BPMark';
    const other = want === 'BPMark' ? 'BPMarkLate' : 'BPMark';
    if (!box || box.count !== 1 || !box.classes.includes(want) || box.classes.includes(other)) {
      const has = box?.classes ?? 'no mark';
      wrong.push(`${name} (${record.File}, Time ${record.Time}) wants ${want}, has ${has}`);
    } else {
      (want === 'BPMark' ? onTime : late).push(name);
    }
  }
  check(
    wrong.length === 0 && late.length > 0 && onTime.length > 0,
    `${what}: late marks are BPMarkLate (${late.join(', ')}), ${onTime.length} fresh are BPMark`,
    wrong.length ? wrong.slice(0, 8).join('\n') : 'the demo site has no late or no fresh station',
  );
  if (late.length && onTime.length) {
    const lateLook = seen.boxes[late[0]].look;
    const freshLook = seen.boxes[onTime[0]].look;
    check(
      lateLook !== freshLook,
      `${what}: a late mark looks different from a fresh one`,
      `both are "${lateLook}"`,
    );
  }
}

async function openPage(context, url) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const response = await page.goto(url, { waitUntil: 'load' });
  if (!response || !response.ok()) fatal(`${url} answered ${response?.status() ?? 'nothing'}`);
  return { page, response, errors };
}

async function checkMainPage(context, dir, demo) {
  const loggers = indexedRecords(dir, 'LOGERLST.mdb', 'Logger', [], false);
  const boosters = indexedRecords(dir, 'BPLIST.mdb', 'Booster', ['File', 'Time'], true);
  const plants = indexedRecords(dir, 'IPALIST.mdb', 'IPA', ['Time'], true);
  const names = [];
  for (const [records, kinds] of [
    [loggers, kLoggerBoxes],
    [boosters, kBoosterBoxes],
    [plants, kPlantBoxes],
  ]) {
    for (const record of records) {
      for (const [prefix] of kinds) names.push(`${prefix}${record.index}`);
    }
  }

  const { page } = await openPage(context, demo.mainUrl);
  const seen = await boxesOnMap(page, names);
  await page.close();

  checkMap(seen, 'kalba-area.jpg', 1281, 2746, 'new.html');
  const a0 = seen.boxes.A0;
  check(
    loggers.length > 0 && a0?.count === 1 && a0.left === loggers[0].x && a0.top === loggers[0].y,
    `new.html: logger mark A0 lands at its record's PosX ${loggers[0]?.x} PosY ${loggers[0]?.y}`,
    `drawn at ${JSON.stringify(a0)}`,
  );
  checkPlacement(seen, loggers, kLoggerBoxes, 'new.html loggers');
  checkPlacement(seen, boosters, kBoosterBoxes, 'new.html boosters');
  checkPlacement(seen, plants, kPlantBoxes, 'new.html plants');
  const loggerStates = loggers.map((r) => seen.boxes[`A${r.index}`]?.classes ?? []);
  check(
    loggerStates.every((c) => c.filter((k) => /^ColAn(Err|Late)?$/.test(k)).length === 1),
    'new.html: every logger mark has exactly one of ColAn, ColAnErr, ColAnLate',
    JSON.stringify(loggerStates),
  );
  checkLateness(seen, boosters, 'BP-M', 'new.html boosters');
}

async function checkAlbPage(context, dir, demo) {
  const boosters = indexedRecords(dir, 'ALBPLIST.mdb', 'Booster', ['File', 'Time'], true);
  const names = boosters.flatMap((r) => kBoosterBoxes.map(([prefix]) => `${prefix}${r.index}`));
  const { page } = await openPage(context, demo.albUrl);
  const seen = await boxesOnMap(page, names);
  await page.close();

  checkMap(seen, 'ALBarea.jpg', 1380, 3248, 'ALB.html');
  const first = boosters[0];
  const m0 = seen.boxes['BP-M0'];
  check(
    first !== undefined && m0?.count === 1 && m0.left === first.x && m0.top === first.y,
    `ALB.html: mark BP-M0 (${first?.File}) lands at its record's PosX ${first?.x} PosY ${first?.y}`,
    `drawn at ${JSON.stringify(m0)}`,
  );
  checkPlacement(seen, boosters, kBoosterBoxes, 'ALB.html boosters');
  checkLateness(seen, boosters, 'BP-M', 'ALB.html boosters');
}

// The first HWM logger's chart page, with the address the browser fetches it from.
function chartPage(dir, demo) {
  const hwm = query(dir, 'LOGERLST.mdb', "SELECT File, Lokasi FROM Logger WHERE Tipe = 'HWM'");
  if (hwm.length === 0) fatal('the demo site has no HWM logger, so no chart page');
  const { File: file, Lokasi: location } = hwm[0];
  return { file, location, url: new URL(`radwin/${file}.html`, demo.mainUrl).href };
}

async function checkChartWithoutLoader(context, dir, demo) {
  const chart = chartPage(dir, demo);
  const { page } = await openPage(context, chart.url);
  const seen = await page.evaluate(() => {
    const div = document.getElementById('Analog_chart_div');
    const script = document.querySelector('script[src]');
    if (!div) return null;
    const style = getComputedStyle(div);
    const rect = div.getBoundingClientRect();
    return {
      loader: script ? script.src : null,
      children: div.childNodes.length,
      border: [style.borderTopWidth, style.borderTopStyle, style.borderLeftWidth].join(' '),
      width: rect.width,
      height: rect.height,
      google: typeof window.google,
    };
  });
  await page.close();
  check(
    seen?.loader === kUnreachableLoader && seen.google === 'undefined',
    `${chart.file}.html asks the unreachable loader ${kUnreachableLoader}, which never loads`,
    JSON.stringify(seen),
  );
  check(
    seen !== null &&
      seen.children === 0 &&
      seen.border === '1px solid 1px' &&
      seen.width >= 2 &&
      seen.height >= 2,
    `${chart.file}.html without its loader shows the empty bordered chart frame`,
    JSON.stringify(seen),
  );
}

async function checkChartWithStubLoader(context, dir, demo, loaderUrl) {
  const chart = chartPage(dir, demo);
  const page = await context.newPage();
  const loaderAnswer = page.waitForResponse((r) => r.url() === loaderUrl, { timeout: 15000 });
  const response = await page.goto(chart.url, { waitUntil: 'load' });
  if (!response || !response.ok()) fatal(`${chart.url} answered ${response?.status()}`);
  const source = await response.text();
  const loader = await loaderAnswer.catch(() => null);
  check(
    loader?.status() === 200 && /javascript/.test(loader.headers()['content-type']),
    `${chart.file}.html fetches the stub loader through the hub's server as JavaScript`,
    loader ? `${loader.status()} ${loader.headers()['content-type']}` : 'no answer',
  );
  const drawn = await page
    .waitForFunction(() => document.querySelector('#Analog_chart_div svg') !== null, null, {
      timeout: 15000,
    })
    .then(() => true)
    .catch(() => false);
  const seen = await page.evaluate(() => {
    const div = document.getElementById('Analog_chart_div');
    const svg = div?.querySelector('svg');
    const got = window.stubChart;
    return {
      svg: svg ? { width: svg.getAttribute('width'), height: svg.getAttribute('height') } : null,
      points: svg?.querySelector('polyline')?.getAttribute('points')?.split(' ').length ?? 0,
      columns: got?.columns ?? null,
      rows: got?.rows ?? [],
      title: got?.options?.title ?? null,
    };
  });
  await page.close();

  const dataRow = /^\['.*', [-\d.e]+, [-\d.e]+, \],$/;
  const rowLines = source.split(/\r?\n/).filter((line) => dataRow.test(line));
  const rowsWellFormed = seen.rows.every(
    (row) =>
      /^\S+ \S+$/.test(row[0]) && Number.isFinite(row[1]) && row[1] === row[2] && row.length === 3,
  );
  check(
    drawn && seen.svg?.width === '1200' && seen.svg?.height === '500',
    `${chart.file}.html with a reachable loader draws its chart (1200 x 500) into the chart div`,
    JSON.stringify(seen.svg),
  );
  check(
    rowLines.length > 0 && seen.rows.length === rowLines.length && seen.points === rowLines.length,
    `${chart.file}.html hands all ${rowLines.length} data rows of the page to the chart`,
    `page rows ${rowLines.length}, chart rows ${seen.rows.length}, points ${seen.points}`,
  );
  check(
    rowsWellFormed && seen.columns?.[0] === 'Time',
    `${chart.file}.html rows are [date time, pressure, pressure] under the heading Time`,
    JSON.stringify({ columns: seen.columns, first: seen.rows.slice(0, 2) }),
  );
  check(
    seen.title === `GRAFIK ANALOG LOGGER ${String(chart.location).toUpperCase()} `,
    `${chart.file}.html titles the chart with its location in upper case`,
    JSON.stringify(seen.title),
  );
}

// ---------------------------------------------------------------------------------------------

// A fresh browser per demo run: closing it before the demo stops ends its kept-alive connections,
// so the server stops at once.
async function launchBrowser(profile) {
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: kChromium,
    headless: true,
    args: kChromiumArgs,
    viewport: { width: 1400, height: 900 },
  });
  // The pages go nowhere but this machine's loopback.
  await context.route('**/*', (route) => {
    const host = new URL(route.request().url()).hostname;
    if (host === '127.0.0.1' || host === 'localhost') return route.continue();
    return route.abort('blockedbyclient');
  });
  return context;
}

async function main() {
  const hub = process.argv[2];
  if (!hub) fatal('usage: node dashboards_test.mjs PATH/TO/grd-hub');
  if (!fs.existsSync(hub)) fatal(`no hub binary at ${hub}`);
  if (!fs.existsSync(kChromium)) fatal(`no Chromium at ${kChromium}`);

  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'grd-hub-browser-'));
  workDir = work;
  const dir = path.join(work, 'site');
  let context = null;
  let demo = null;
  // Runs one demo on the site with a fresh browser, then closes both.
  const session = async (name, beforeStart, checks) => {
    demo = await startDemoOnFreePort(hub, dir, beforeStart);
    context = await launchBrowser(path.join(work, `profile-${name}`));
    await checks(context, demo);
    await context.close();
    context = null;
    return stopDemo(demo);
  };
  try {
    // The site as the demo makes it: both dashboards.
    const status = await session('dashboards', undefined, async (browser) => {
      console.log(`demo site ${dir} on port ${demo.port}`);
      await checkMainPage(browser, dir, demo);
      await checkAlbPage(browser, dir, demo);
    });
    check(status === 0, 'the demo stops on SIGTERM with status 0', `it ended with ${status}`);

    // A chart loader that cannot be reached: the chart pages keep their frame.
    await session(
      'no-loader',
      () => setChartLoader(dir, kUnreachableLoader),
      (browser) => checkChartWithoutLoader(browser, dir, demo),
    );

    // A stand-in loader served below the published root: the chart pages draw.
    const stubDir = path.join(dir, 'e', 'dropbox', kStubFolder);
    fs.mkdirSync(stubDir, { recursive: true });
    fs.copyFileSync(path.join(kHere, 'stub_chart_loader.js'), path.join(stubDir, 'loader.js'));
    let loaderUrl = '';
    await session(
      'stub-loader',
      (port) => {
        loaderUrl = `http://127.0.0.1:${port}/${kStubFolder}/loader.js`;
        setChartLoader(dir, loaderUrl);
      },
      (browser) => checkChartWithStubLoader(browser, dir, demo, loaderUrl),
    );
  } catch (e) {
    check(false, e.message);
  } finally {
    if (context) await context.close().catch(() => {});
    if (demo) await stopDemo(demo);
    if (failedCount() === 0) fs.rmSync(work, { recursive: true, force: true });
    else console.log(`the site and profiles are kept in ${work}`);
  }
}

await runTest(main);
