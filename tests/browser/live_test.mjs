#!/usr/bin/env node
// Headless Chromium watches the live view of a demo hub: the panels show the texts and colours of
// the state the page holds, the marquee moves, a station two hours late shows that age and its
// late state, a station without a file reads "no data", every mark of the live map sits where
// new.html puts it, and when the hub stops the "connection lost" banner comes within seconds.
//
// Usage: node live_test.mjs PATH/TO/grd-hub
// Exits 0 when every check passes, 1 otherwise; the demo is stopped in every case.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { check, failedCount, runTest, startDemoOnFreePort, stopDemo } from './demo_process.mjs';

const kChromium = '/usr/bin/chromium';
const kStartMs = 120000;
const kBannerMs = 10000;

function secondsOf(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/.exec(text || '');
  return m ? Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]) / 1000 : null;
}

async function checkPanels(page) {
  const seen = await page.evaluate(() => {
    const state = window.grdLiveState;
    const panels = [...document.querySelectorAll('#panels .panel')].map((panel) =>
      [...panel.querySelectorAll('tr')].slice(1).map((tr) => ({
        texts: [...tr.cells].slice(1).map((td) => td.textContent),
        colour: tr.cells[3].dataset.colour,
        blink: tr.cells[3].classList.contains('blink'),
      })));
    return { state, panels, total: document.querySelector('.grand-total').textContent };
  });
  const { state, panels } = seen;
  check(panels.length === 3, 'the live view shows the three production panels', `${panels.length}`);
  const differences = [];
  state.panels.forEach((panel, p) => {
    [...panel.rows, panel.total].forEach((row, r) => {
      const shown = panels[p][r];
      const isTotal = r === panel.rows.length;
      const want = [isTotal ? 'Total Kapasitas' : row.name, row.maximum, row.current, row.production];
      if (JSON.stringify(shown.texts) !== JSON.stringify(want)) {
        differences.push(`panel ${p} row ${r}: ${JSON.stringify(shown.texts)} != ${JSON.stringify(want)}`);
      }
      if (shown.colour !== row.current_colour || shown.blink !== row.blink) {
        differences.push(`panel ${p} row ${r}: colour ${shown.colour}/${shown.blink}`);
      }
    });
  });
  check(differences.length === 0, 'every panel cell shows the text and colour of the state',
        differences.slice(0, 5).join('\n'));
  check(seen.total === `Total Produksi: ${state.grand_total}`, 'the grand total', seen.total);
  const rows = state.panels.flatMap((p) => p.rows);
  check(rows.some((r) => r.name !== '' && r.current !== ''), 'the panels hold figures');
  const blinking = rows.filter((r) => r.blink);
  check(blinking.length >= 2 && blinking.every((r) => r.current_colour !== '#FFFFFF'),
        'the late and the expired plant feed blink in their colours',
        JSON.stringify(blinking));
}

async function checkMarquee(page) {
  const x0 = await page.evaluate(() => document.getElementById('marquee').getBoundingClientRect().x);
  await page.waitForTimeout(700);
  const x1 = await page.evaluate(() => document.getElementById('marquee').getBoundingClientRect().x);
  const text = await page.evaluate(() => document.getElementById('marquee').textContent);
  check(x1 !== x0 && text.length > 0, 'the marquee moves', `${x0} -> ${x1}, "${text}"`);
}

async function checkRecords(page) {
  const seen = await page.evaluate(() => ({
    state: window.grdLiveState,
    rows: [...document.querySelectorAll('#records tbody tr')].map((tr) => ({
      kind: tr.cells[0].textContent,
      name: tr.cells[1].textContent,
      last: tr.cells[2].textContent,
      age: tr.cells[3].textContent,
      state: tr.cells[4].textContent,
    })),
  }));
  const now = secondsOf(seen.state.now);
  check(seen.rows.length === seen.state.records.length && seen.rows.length > 0,
        'the table lists every station and logger', `${seen.rows.length}`);
  // The demo leaves every tenth station two hours behind.
  const twoHours = seen.state.records.filter((r) => {
    const at = secondsOf(r.last_report);
    return r.kind === 'booster' && at !== null && Math.abs(now - at - 7200) < 900;
  });
  const shown = twoHours.map((r) => seen.rows.find((x) => x.kind === r.kind && x.name === r.name));
  check(shown.length > 0 && shown.every((x) => x && /^2 h \d\d min$/.test(x.age) && x.state === 'late'),
        'a station two hours behind shows an age of two hours and is late',
        JSON.stringify(shown.slice(0, 3)));
  const noData = seen.rows.filter((x) => x.state === 'no data');
  check(noData.length > 0 && noData.every((x) => x.last === '' && x.age === ''),
        'a station without a file reads "no data"', JSON.stringify(noData.slice(0, 3)));

  // The age moves on every second.
  const first = shown[0];
  if (first) {
    await page.waitForTimeout(2100);
    const later = await page.evaluate(({ kind, name }) => {
      const tr = [...document.querySelectorAll('#records tbody tr')].find(
        (row) => row.cells[0].textContent === kind && row.cells[1].textContent === name);
      return tr ? tr.cells[3].textContent : null;
    }, first);
    check(later !== null && /^2 h/.test(later), 'the age is kept up to date', `${first.age} -> ${later}`);
  }

  // Filter by state, then by name.
  await page.selectOption('#filter-state', 'late');
  const lateOnly = await page.$$eval('#records tbody tr', (trs) =>
    trs.map((tr) => tr.cells[4].textContent));
  check(lateOnly.length > 0 && lateOnly.every((s) => s === 'late'), 'the state filter');
  await page.selectOption('#filter-state', '');
  const someName = seen.rows[0].name;
  await page.fill('#filter-name', someName);
  const byName = await page.$$eval('#records tbody tr', (trs) => trs.map((tr) => tr.cells[1].textContent));
  check(byName.length > 0 && byName.every((n) => n.toLowerCase().includes(someName.toLowerCase())),
        'the name filter', JSON.stringify(byName.slice(0, 3)));
  await page.fill('#filter-name', '');
  await page.click('#records th[data-key="name"]');
  const sorted = await page.$$eval('#records tbody tr', (trs) => trs.map((tr) => tr.cells[1].textContent));
  const copy = [...sorted].sort((a, b) => b.localeCompare(a));
  check(JSON.stringify(sorted) === JSON.stringify(copy), 'sorting by name, descending on a second click');
}

// The marks of the live map and of new.html, by their box ("BP-M3"): place and class.
async function marksOfBoth(page, context, mainUrl) {
  const live = await page.$$eval('#map .mark', (marks) => marks.map((m) => ({
    id: m.id.replace(/^live-/, ''),
    top: m.offsetTop,
    left: m.offsetLeft,
    cls: [...m.classList].filter((c) => c !== 'mark').join(' '),
    title: m.title,
  })));
  const main = await context.newPage();
  await main.goto(mainUrl, { waitUntil: 'load' });
  const published = await main.$$eval('div', (divs) => divs
    .map((d) => {
      const classes = [...d.classList];
      const id = classes.find((c) => /^(A\d+|BP-M\d+|IPA-M\d+)$/.test(c));
      if (!id) return null;
      const img = document.querySelector('img').getBoundingClientRect();
      const box = d.getBoundingClientRect();
      return { id, top: Math.round(box.top - img.top), left: Math.round(box.left - img.left),
               cls: classes.filter((c) => c !== id).join(' ') };
    })
    .filter(Boolean));
  await main.close();
  const byId = new Map(live.map((m) => [m.id, m]));
  const wrong = published.filter((m) => {
    const l = byId.get(m.id);
    return !l || l.top !== m.top || l.left !== m.left || l.cls !== m.cls;
  });
  return { live, published, byId, wrong };
}

async function checkMap(page, context, mainUrl) {
  let seen = await marksOfBoth(page, context, mainUrl);
  if (seen.wrong.length > 0) {
    // A minute cycle between the two looks may have moved a mark to its late class: look again
    // once both have its result.
    await page.waitForTimeout(3000);
    seen = await marksOfBoth(page, context, mainUrl);
  }
  const { live, published, byId, wrong } = seen;
  check(published.length > 0 && live.length === published.length && wrong.length === 0,
        `every live map mark sits where new.html puts it, in its class (${published.length} marks)`,
        `${live.length} live, ${published.length} on new.html; ${JSON.stringify(wrong.slice(0, 3))} vs ` +
        JSON.stringify(wrong.slice(0, 3).map((m) => byId.get(m.id))));
  check(live.every((m) => /last report|no data/.test(m.title)), 'every mark has a tooltip of its last report');
}

async function main() {
  const hub = process.argv[2];
  if (!hub || !fs.existsSync(hub)) throw new Error('usage: node live_test.mjs PATH/TO/grd-hub');
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'grd-hub-live-'));
  let demo = null;
  let context = null;
  try {
    demo = await startDemoOnFreePort(hub, path.join(work, 'site'), undefined, kStartMs);
    context = await chromium.launchPersistentContext(path.join(work, 'profile'), {
      executablePath: kChromium,
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'],
      viewport: { width: 1280, height: 900 },
    });
    await context.route('**/*', (route) => {
      const host = new URL(route.request().url()).hostname;
      return host === '127.0.0.1' ? route.continue() : route.abort('blockedbyclient');
    });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(`http://127.0.0.1:${demo.port}/live`, { waitUntil: 'load' });
    // The first answers may come before the first tick, or before its first look at the plant
    // feeds (an even second): wait for both, on a slow machine too.
    await page.waitForFunction(() => window.grdLiveState &&
      window.grdLiveState.panels.length === 3 &&
      window.grdLiveState.plant_state.some((s) => s !== '') &&
      document.querySelectorAll('#records tbody tr').length > 0, null, { timeout: 30000 });

    await checkPanels(page);
    await checkMarquee(page);
    await checkRecords(page);
    await checkMap(page, context, demo.mainUrl);
    const banner = await page.$eval('#banner', (b) => (b.hidden ? '' : b.textContent));
    check(banner === '', 'no banner while the hub runs and cycles', banner);

    // A phone-sized screen: nothing wider than the screen but the map and the table's own scroll.
    await page.setViewportSize({ width: 390, height: 800 });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth);
    check(overflow <= 390, 'the page fits a phone-sized screen', `${overflow} px wide`);

    // The hub stops: the banner says so within seconds.
    await stopDemo(demo);
    const stoppedAt = Date.now();
    let lost = '';
    try {
      await page.waitForFunction(() => /^connection to the hub lost at \d\d:\d\d$/.test(
        document.getElementById('banner').textContent), null, { timeout: kBannerMs });
      lost = await page.$eval('#banner', (b) => b.textContent);
    } catch (e) {
      lost = '';
    }
    check(lost !== '', `the "connection lost" banner comes when the hub stops (${Date.now() - stoppedAt} ms)`);
    check(errors.length === 0, 'the page raised no error', errors.join('\n'));
  } finally {
    if (context) await context.close().catch(() => {});
    if (demo) await stopDemo(demo);
    if (failedCount() === 0) fs.rmSync(work, { recursive: true, force: true });
    else console.log(`the site is kept in ${work}`);
  }
}

await runTest(main);
