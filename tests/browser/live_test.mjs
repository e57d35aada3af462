#!/usr/bin/env node
// Headless Chromium watches the live view of a demo hub: the panels show the texts and colours of
// the state the page holds, the marquee moves, a station two hours late shows that age and its
// late state, a station without a file reads "no data", every mark of the live map sits where
// new.html puts it, and when the hub stops the "connection lost" banner comes within seconds.
// A second run of the demo, with its alarms' sound on too, lists the alarms in order with their
// count, marks the unacknowledged in words, shows the alarms' texts as text, and sounds a tone (a
// stand-in AudioContext counts them) for a new high or urgent alarm only: never for those there
// at the first load, once per raise, and not while this browser muted it. A third, with the
// alarms off, shows nothing of them.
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

// ---------------------------------------------------------------------------------------------
// Alarms

const kPriorityRank = { urgent: 0, high: 1, medium: 2, low: 3 };

function isUnacked(a) {
  return !a.shelved_until &&
    (a.phase === 'active unacknowledged' || a.phase === 'cleared unacknowledged');
}

// The page's order: active, then cleared but unacknowledged, then shelved; the most urgent and
// the oldest first in each.
function alarmOrder(a, b) {
  const group = (x) => (x.shelved_until ? 2 : x.phase.startsWith('active') ? 0 : 1);
  return group(a) - group(b) || kPriorityRank[a.priority] - kPriorityRank[b.priority] ||
    secondsOf(a.since) - secondsOf(b.since) || a.id.localeCompare(b.id);
}

function madeAlarm(id, priority, phase, extra = {}) {
  return { id, kind: 'test', source: `source of ${id}`, priority, phase,
           since: '2020-01-01 00:00:00', value: '', message: `message of ${id}`,
           shelved_until: null, shelve_reason: '', ...extra };
}

async function until(what, test, ms = 15000) {
  const end = Date.now() + ms;
  while (!(await test())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function checkAlarmsOff(page) {
  const seen = await page.evaluate(() => ({
    alarms: window.grdLiveState.alarms,
    section: getComputedStyle(document.getElementById('alarms')).display,
    count: getComputedStyle(document.getElementById('alarm-count')).display,
    rows: document.querySelectorAll('#alarm-list tbody tr').length,
  }));
  check(seen.alarms === null && seen.section === 'none' && seen.count === 'none' && seen.rows === 0,
        'alarms off: the answer says so and the page shows nothing of them', JSON.stringify(seen));
}

// The demo's own alarms as the hub lists them, with alarms made here added to its answers: the
// page's order, its count, and its marks.
async function checkAlarmList(page, made) {
  const seen = await page.evaluate(() => ({
    alarms: window.grdLiveState.alarms,
    rows: [...document.querySelectorAll('#alarm-list tbody tr')].map((tr) => ({
      id: tr.dataset.id,
      texts: [...tr.cells].map((td) => td.textContent),
      mark: tr.querySelector('.unack-mark')?.textContent ?? null,
    })),
    count: document.getElementById('alarm-count').textContent,
    countLive: document.getElementById('alarm-count').getAttribute('aria-live'),
    heading: document.querySelector('#alarms h2')?.textContent,
    labelled: document.getElementById('alarms').getAttribute('aria-labelledby'),
    headers: [...document.querySelectorAll('#alarm-list thead th[scope="col"]')].length,
    note: document.getElementById('alarm-note').textContent.replace(/\s+/g, ' '),
  }));
  const { alarms, rows } = seen;
  const madeIds = new Set(made.map((a) => a.id));
  const hubs = alarms.list.filter((a) => !madeIds.has(a.id));
  check(hubs.length > 0 && hubs.some((a) => isUnacked(a) && a.priority === 'high'),
        'the demo hub lists its own alarms, high ones unacknowledged among them',
        JSON.stringify(hubs.slice(0, 3)));
  const want = [...alarms.list].sort(alarmOrder).map((a) => a.id);
  check(JSON.stringify(rows.map((r) => r.id)) === JSON.stringify(want),
        'the list shows every alarm: active first, the most urgent and the oldest first',
        `${JSON.stringify(rows.map((r) => r.id).slice(0, 8))}\nwanted ${JSON.stringify(want.slice(0, 8))}`);
  const unacked = hubs.filter(isUnacked).length;
  const active = hubs.filter((a) => !a.shelved_until && a.phase.startsWith('active')).length;
  check(alarms.unacknowledged === unacked && alarms.active === active &&
        seen.count === `Alarms: ${unacked} unacknowledged / ${active} active` &&
        seen.countLive === 'polite',
        'the header counts the unacknowledged and the active alarms in a polite live region',
        `${seen.count} (${seen.countLive}); the hub's list: ${unacked} / ${active}`);
  const markedWrong = rows.filter((r) => {
    const a = alarms.list.find((x) => x.id === r.id);
    return (r.mark === 'not acknowledged') !== isUnacked(a);
  });
  check(markedWrong.length === 0, 'every unacknowledged alarm, and only those, says so in words',
        JSON.stringify(markedWrong.slice(0, 3)));
  const stateOf = (id) => rows.find((r) => r.id === id)?.texts[1];
  check(stateOf('made/acknowledged') === 'acknowledged, active' &&
        stateOf('made/cleared') === 'not acknowledged, cleared' &&
        stateOf('made/shelved') === 'shelved until 2020-01-01 08:00:00: pump works (active)',
        'the states of an acknowledged, a cleared and a shelved alarm',
        ['made/acknowledged', 'made/cleared', 'made/shelved'].map(stateOf).join(' | '));
  check(seen.heading === 'Alarms' && seen.labelled === 'alarms-heading' && seen.headers === 7 &&
        /grd-hub alarms ack/.test(seen.note),
        'the list has a heading, column headers and says how alarms are acknowledged',
        JSON.stringify({ ...seen, alarms: undefined, rows: undefined }));
}

// Answers to /api/state pass through here: the alarms made by the test are added, and the sound
// may be turned off as a site would.
class AlarmAnswers {
  constructor() {
    this.made = [];
    this.sound = undefined;
    this.count = 0;
  }

  async attach(page) {
    await page.route('**/api/state', async (route) => {
      this.count += 1;
      try {
        const response = await route.fetch();
        const json = await response.json();
        if (json.alarms) {
          json.alarms.list.push(...this.made.map((a) => ({ ...a })));
          if (this.sound !== undefined) json.alarms.sound = this.sound;
        }
        await route.fulfill({ response, json });
      } catch (e) {
        await route.abort().catch(() => {});
      }
    });
  }

  // Resolves once the page has rendered `n` more answers (it asks for the next one only then).
  async after(n) {
    const target = this.count + n + 1;
    await until(`${n} more answers`, () => this.count >= target);
  }
}

// A stand-in for the browser's audio: counts the tones started.
function stubAudio() {
  window.grdTones = 0;
  class CountingAudioContext {
    constructor() {
      this.state = 'running';
      this.currentTime = 0;
      this.destination = {};
    }
    resume() { return Promise.resolve(); }
    createOscillator() {
      return { type: '', frequency: { setValueAtTime() {} }, connect: (n) => n,
               start: () => { window.grdTones += 1; }, stop() {} };
    }
    createGain() {
      return { gain: { setValueAtTime() {}, exponentialRampToValueAtTime() {} }, connect: (n) => n };
    }
  }
  window.AudioContext = CountingAudioContext;
  window.webkitAudioContext = CountingAudioContext;
}

async function checkAlarmSound(page, answers) {
  const tones = () => page.evaluate(() => window.grdTones);
  const shown = (id) => page.waitForFunction(
    (want) => [...document.querySelectorAll('#alarm-list tbody tr')].some((tr) => tr.dataset.id === want),
    id, { timeout: 15000 });
  const add = async (alarm) => {
    answers.made.push(alarm);
    await shown(alarm.id);
    await answers.after(1);
  };

  await answers.after(2);
  check(await tones() === 0, 'no tone for the alarms already there at the first load');

  // A new urgent alarm whose texts hold markup: one tone, the texts shown as text.
  const markup = madeAlarm('made/<img src=x onerror="window.grdXss=1">', 'urgent',
                           'active unacknowledged',
                           { source: '<b>bold</b> & "quoted"', message: '<script>window.grdXss=2</script>' });
  await add(markup);
  check(await tones() === 1, 'a new urgent alarm sounds one tone', `${await tones()}`);
  const texts = await page.evaluate((id) => {
    const tr = [...document.querySelectorAll('#alarm-list tbody tr')].find((row) => row.dataset.id === id);
    return { cells: [...tr.cells].map((td) => td.textContent),
             elements: document.querySelectorAll('#alarms img, #alarms b, #alarms script').length,
             xss: window.grdXss ?? null };
  }, markup.id);
  check(texts.cells[3] === markup.source && texts.cells[4] === markup.message &&
        texts.cells[6] === markup.id && texts.elements === 0 && texts.xss === null,
        "the alarms' texts are shown as text, never as markup", JSON.stringify(texts));
  await answers.after(2);
  check(await tones() === 1, 'the tone is not repeated while the alarm stands', `${await tones()}`);

  // New, but low, or already acknowledged: no tone.
  await add(madeAlarm('made/low', 'low', 'active unacknowledged'));
  await add(madeAlarm('made/acknowledged-new', 'urgent', 'active acknowledged'));
  check(await tones() === 1, 'no tone for a new low alarm or an acknowledged one', `${await tones()}`);

  // Acknowledged, then raised again: a tone again.
  markup.phase = 'active acknowledged';
  await answers.after(2);
  markup.phase = 'active unacknowledged';
  await answers.after(2);
  check(await tones() === 2, 'an alarm raised again after its acknowledgement sounds again',
        `${await tones()}`);

  // Muted in this browser: no tone, kept over a reload, unmuted from the keyboard.
  await page.click('#alarm-mute');
  const mutedState = await page.evaluate(() => ({
    pressed: document.getElementById('alarm-mute').getAttribute('aria-pressed'),
    kept: localStorage.getItem('grd-hub.live.alarm-sound-muted'),
  }));
  await add(madeAlarm('made/high-muted', 'high', 'active unacknowledged'));
  check(mutedState.pressed === 'true' && mutedState.kept === '1' && await tones() === 2,
        'muted: the button says so, the browser keeps it, no tone', JSON.stringify(mutedState));
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => document.querySelectorAll('#alarm-list tbody tr').length > 0,
                             null, { timeout: 15000 });
  await answers.after(2);
  const reloaded = await page.evaluate(() => ({
    pressed: document.getElementById('alarm-mute').getAttribute('aria-pressed'),
    tones: window.grdTones,
  }));
  check(reloaded.pressed === 'true' && reloaded.tones === 0, 'still muted after a reload',
        JSON.stringify(reloaded));
  await page.focus('#alarm-mute');
  await page.keyboard.press('Space');
  const pressed = await page.$eval('#alarm-mute', (b) => b.getAttribute('aria-pressed'));
  check(pressed === 'false', 'the mute button works from the keyboard', pressed);
  await add(madeAlarm('made/high-after-unmute', 'high', 'active unacknowledged'));
  check(await tones() === 1, 'unmuted: a new high alarm sounds', `${await tones()}`);

  // A site without the sound: no button, no tone.
  answers.sound = false;
  await answers.after(1);
  await add(madeAlarm('made/urgent-no-sound', 'urgent', 'active unacknowledged'));
  const hidden = await page.$eval('#alarm-mute', (b) => b.hidden);
  check(hidden && await tones() === 1, 'without the site\'s sound: no mute button and no tone',
        `hidden ${hidden}, ${await tones()} tones`);
}

// The demo's site file with its alarms' settings as given (it has them on, the sound off).
function setAlarms(siteDir, lines) {
  const file = path.join(siteDir, 'grd-hub.toml');
  const text = fs.readFileSync(file, 'utf8');
  if (!/^\[alarms\]\nenabled = true\n/m.test(text)) throw new Error(`no [alarms] in ${file}`);
  fs.writeFileSync(file, text.replace(/^\[alarms\]\nenabled = true\n/m, `[alarms]\n${lines}\n`));
}

// A third run of the demo with its alarms turned off.
async function checkAlarmsOffRun(hub, siteDir, context) {
  setAlarms(siteDir, 'enabled = false');
  const demo = await startDemoOnFreePort(hub, siteDir, undefined, kStartMs);
  try {
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${demo.port}/live`, { waitUntil: 'load' });
    await page.waitForFunction(() => window.grdLiveState &&
      document.querySelectorAll('#records tbody tr').length > 0, null, { timeout: 30000 });
    await checkAlarmsOff(page);
    await page.close();
  } finally {
    await stopDemo(demo);
  }
}

// A second run of the demo with the alarms and their sound on.
async function checkAlarmsOn(hub, siteDir, context) {
  setAlarms(siteDir, 'enabled = true\nsound = true');
  const demo = await startDemoOnFreePort(hub, siteDir, undefined, kStartMs);
  try {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.addInitScript(stubAudio);
    const answers = new AlarmAnswers();
    answers.made.push(
      madeAlarm('made/acknowledged', 'urgent', 'active acknowledged'),
      madeAlarm('made/cleared', 'medium', 'cleared unacknowledged'),
      madeAlarm('made/shelved', 'high', 'active unacknowledged',
                { shelved_until: '2020-01-01 08:00:00', shelve_reason: 'pump works' }));
    await answers.attach(page);
    await page.goto(`http://127.0.0.1:${demo.port}/live`, { waitUntil: 'load' });
    await page.waitForFunction(() => window.grdLiveState && window.grdLiveState.alarms &&
      document.querySelectorAll('#alarm-list tbody tr').length > 3, null, { timeout: 30000 });
    await checkAlarmList(page, answers.made);
    await checkAlarmSound(page, answers);
    await page.setViewportSize({ width: 390, height: 800 });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth);
    check(overflow <= 390, 'the alarm list fits a phone-sized screen', `${overflow} px wide`);
    check(errors.length === 0, 'the page with alarms raised no error', errors.join('\n'));
    await page.close();
  } finally {
    await stopDemo(demo);
  }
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
    await page.close();

    await checkAlarmsOn(hub, path.join(work, 'site'), context);
    await checkAlarmsOffRun(hub, path.join(work, 'site'), context);
  } finally {
    if (context) await context.close().catch(() => {});
    if (demo) await stopDemo(demo);
    if (failedCount() === 0) fs.rmSync(work, { recursive: true, force: true });
    else console.log(`the site is kept in ${work}`);
  }
}

await runTest(main);
