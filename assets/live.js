// The live view: reads /api/state every second and renders it. Every outside text lands in the
// page as a text node (textContent), never as markup. New high and urgent alarms may sound a tone
// when the site allows it, unless this browser muted it.
"use strict";

(function () {
  const POLL_MS = 1000;
  const STALE_CYCLE_SECONDS = 120;

  let state = null;        // the last answer
  let fetchedAt = 0;       // Date.now() when it came
  let lostAt = null;       // Date of the first failed poll since the last answer
  let sortKey = "name";
  let sortUp = true;
  let mapBuilt = "";       // the picture the map was built for
  const sparks = new Map(); // "kind|file" -> { at, values, pending }: the last 24 hours' pressure
  const SPARK_MS = 60000;   // a sparkline is asked for again after a minute
  const SPARK_ROWS = 60;    // only the first rows shown ask for theirs
  // The alarms: active ones first, then those cleared but not acknowledged, then the shelved; in
  // each the most urgent, then the oldest first.
  const PRIORITY_RANK = { urgent: 0, high: 1, medium: 2, low: 3 };
  const MUTE_KEY = "grd-hub.live.alarm-sound-muted";  // "1": this browser plays no alarm tone
  let unackedBefore = null; // ids unacknowledged in the last answer with alarms; null before it
  let audio = null;         // the AudioContext, made at the first tone or the first touch

  const $ = (id) => document.getElementById(id);

  function el(tag, attrs, text) {
    const node = document.createElement(tag);
    if (attrs) for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  // "YYYY-MM-DD HH:MM:SS" of the hub's local clock, as seconds on one naive scale.
  function seconds(text) {
    const m = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/.exec(text || "");
    if (!m) return null;
    return Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]) / 1000;
  }

  // The hub's clock now: its time at the last answer plus what has passed here since.
  function hubNow() {
    if (!state) return null;
    const at = seconds(state.now);
    return at === null ? null : at + Math.floor((Date.now() - fetchedAt) / 1000);
  }

  function ageText(age) {
    if (age === null || age === undefined) return "";
    const sign = age < 0 ? "-" : "";
    let s = Math.abs(age);
    const d = Math.floor(s / 86400); s -= d * 86400;
    const h = Math.floor(s / 3600); s -= h * 3600;
    const m = Math.floor(s / 60); s -= m * 60;
    if (d > 0) return `${sign}${d} d ${h} h`;
    if (h > 0) return `${sign}${h} h ${String(m).padStart(2, "0")} min`;
    if (m > 0) return `${sign}${m} min ${String(s).padStart(2, "0")} s`;
    return `${sign}${s} s`;
  }

  function hhmm(date) {
    return `${String(date.getHours()).padStart(2, "0")}:${String(date.getMinutes()).padStart(2, "0")}`;
  }

  function ageOf(record) {
    const now = hubNow();
    const at = seconds(record.last_report);
    return now === null || at === null ? null : now - at;
  }

  function renderPanels() {
    const host = $("panels");
    host.replaceChildren();
    const classes = ["plants", "mini", "wells"];
    state.panels.forEach((panel, p) => {
      const box = el("div", { class: `panel ${classes[p] || ""}` });
      box.append(el("h3", null, panel.title));
      const table = el("table");
      const head = el("tr");
      for (const h of ["", "Lokasi", "Maximum", "Saat Ini", "Produksi Perhari (m3)"]) {
        head.append(el("th", { scope: "col" }, h));
      }
      table.append(head);
      const addRow = (row, isTotal) => {
        const tr = el("tr");
        tr.append(el("td", { class: "button" }, isTotal ? "" : row.button));
        tr.append(el("td", { class: "name" }, isTotal ? "Total Kapasitas" : row.name));
        tr.append(el("td", { class: "cell" }, row.maximum));
        const current = el("td", { class: "cell current" }, row.current);
        if (row.blink) {
          current.classList.add("blink");
          current.style.setProperty("--feed-colour", row.current_colour);
        } else {
          current.style.backgroundColor = row.current_colour;
        }
        current.dataset.colour = row.current_colour;
        tr.append(current);
        tr.append(el("td", { class: "cell" }, row.production));
        table.append(tr);
      };
      panel.rows.forEach((row) => addRow(row, false));
      addRow(panel.total, true);
      box.append(table);
      if (panel.page_first !== undefined) {
        const last = Math.min(panel.page_first + 4, 52);
        box.append(el("div", { class: "paging" }, `Sumur Bor ${panel.page_first}-${last} dari 52`));
      }
      host.append(box);
    });
    const total = el("div", { class: "grand-total" }, `Total Produksi: ${state.grand_total}`);
    host.append(total);
  }

  function visibleRecords() {
    const name = $("filter-name").value.trim().toLowerCase();
    const wanted = $("filter-state").value;
    const rows = state.records.filter(
      (r) => (!name || r.name.toLowerCase().includes(name)) && (!wanted || r.state === wanted));
    const key = sortKey;
    const value = (r) => (key === "age" ? ageOf(r) : r[key]);
    rows.sort((a, b) => {
      const x = value(a), y = value(b);
      if (x === y) return 0;
      if (x === null || x === undefined) return 1;
      if (y === null || y === undefined) return -1;
      const order = typeof x === "number" ? x - y : String(x).localeCompare(String(y));
      return sortUp ? order : -order;
    });
    return rows;
  }

  function isoOf(secondsValue) {
    return new Date(secondsValue * 1000).toISOString().replace("T", " ").substring(0, 19);
  }

  function sparkKey(r) { return `${r.kind}|${r.file}`; }

  // A small line of the numbers, drawn with SVG elements (no markup from outside).
  function sparkline(values) {
    const ns = "http://www.w3.org/2000/svg";
    const svg = document.createElementNS(ns, "svg");
    svg.setAttribute("width", "90");
    svg.setAttribute("height", "18");
    if (values.length < 2) return svg;
    const low = Math.min(...values), high = Math.max(...values);
    const span = high - low || 1;
    const points = values.map((v, i) =>
      `${(i * 88 / (values.length - 1) + 1).toFixed(1)},${(16 - (v - low) * 14 / span + 1).toFixed(1)}`);
    const line = document.createElementNS(ns, "polyline");
    line.setAttribute("points", points.join(" "));
    svg.append(line);
    return svg;
  }

  function askSparks(rows) {
    const now = hubNow();
    if (now === null) return;
    for (const r of rows.slice(0, SPARK_ROWS)) {
      if (!r.file) continue;
      const key = sparkKey(r);
      const known = sparks.get(key);
      if (known && (known.pending || Date.now() - known.at < SPARK_MS)) continue;
      const entry = { at: Date.now(), values: known ? known.values : [], pending: true };
      sparks.set(key, entry);
      const field = r.kind === "logger" ? "Press" : "P1Val";
      const query = new URLSearchParams({ kind: r.kind, name: r.file, field,
                                          from: isoOf(now - 86400), to: isoOf(now) });
      let again = 0;  // a busy hub (503) is asked again after its Retry-After, not a minute
      fetch(`/api/history?${query}`, { cache: "no-store" })
        .then((answer) => {
          if (answer.status === 503) {
            again = Math.max(1, Number(answer.headers.get("Retry-After")) || 1) * 1000;
            throw new Error("busy");  // the line shown stays
          }
          return answer.ok ? answer.json() : { rows: [] };
        })
        .then((history) => {
          entry.values = history.rows.map((row) => row.number).filter((n) => typeof n === "number");
        })
        .catch(() => {})
        .finally(() => {
          entry.pending = false;
          entry.at = again ? Date.now() - SPARK_MS + again : Date.now();
          for (const tr of $("records").tBodies[0].rows) {
            if (tr.dataset.spark === key) tr.cells[5].replaceChildren(sparkline(entry.values));
          }
        });
    }
  }

  function renderRecords() {
    const body = $("records").tBodies[0];
    body.replaceChildren();
    const rows = visibleRecords();
    for (const r of rows) {
      const tr = el("tr", { class: `state-${r.state.replace(" ", "-")}` });
      tr.dataset.name = r.name;
      tr.dataset.kind = r.kind;
      tr.append(el("td", { class: "kind" }, r.kind));
      tr.append(el("td", { class: "name" }, r.name));
      tr.append(el("td", { class: "last" }, r.last_report || ""));
      tr.append(el("td", { class: "age" }, r.last_report ? ageText(ageOf(r)) : ""));
      tr.append(el("td", { class: "state" }, r.state));
      tr.dataset.spark = sparkKey(r);
      const spark = el("td", { class: "spark" });
      const known = sparks.get(sparkKey(r));
      spark.append(sparkline(known ? known.values : []));
      tr.append(spark);
      body.append(tr);
    }
    $("record-count").textContent = `${rows.length} of ${state.records.length}`;
    askSparks(rows);
    for (const th of $("records").tHead.rows[0].cells) {
      th.classList.toggle("sorted-up", th.dataset.key === sortKey && sortUp);
      th.classList.toggle("sorted-down", th.dataset.key === sortKey && !sortUp);
    }
  }

  // Only the ages move between answers.
  function tickAges() {
    if (!state) return;
    for (const tr of $("records").tBodies[0].rows) {
      const r = state.records.find((x) => x.name === tr.dataset.name && x.kind === tr.dataset.kind);
      if (r && r.last_report) tr.cells[3].textContent = ageText(ageOf(r));
    }
    for (const mark of document.querySelectorAll("#map .mark")) {
      const r = state.records[+mark.dataset.record];
      if (r) mark.title = tooltip(r);
    }
  }

  function tooltip(r) {
    if (!r.last_report) return `${r.name}: no data`;
    return `${r.name}: last report ${r.last_report} (${ageText(ageOf(r))} ago), ${r.state}`;
  }

  function renderMap() {
    const map = $("map");
    let inner = map.querySelector(".map-inner");
    if (!inner || mapBuilt !== state.map.picture) {
      map.replaceChildren();
      inner = el("div", { class: "map-inner" });
      const img = el("img", { src: state.map.picture, width: state.map.width,
                              height: state.map.height, alt: "area map" });
      inner.append(img);
      map.append(inner);
      mapBuilt = state.map.picture;
    }
    for (const old of inner.querySelectorAll(".mark")) old.remove();
    state.records.forEach((r, i) => {
      if (!r.mark) return;
      const label = r.kind === "booster" ? "BP" : r.kind === "plant" ? "IPA" : "";
      const mark = el("div", { class: `mark ${r.mark.class}`, id: `live-${r.mark.id}` }, label);
      mark.dataset.record = i;
      if (r.mark.top !== "") mark.style.top = `${r.mark.top}px`;
      if (r.mark.left !== "") mark.style.left = `${r.mark.left}px`;
      mark.title = tooltip(r);
      inner.append(mark);
    });
  }

  // Unacknowledged and not shelved: what the operator has still to see to.
  function isUnacked(a) {
    return !a.shelved_until &&
      (a.phase === "active unacknowledged" || a.phase === "cleared unacknowledged");
  }

  function alarmGroup(a) {
    if (a.shelved_until) return 2;
    return a.phase.startsWith("active") ? 0 : 1;
  }

  function alarmOrder(a, b) {
    return alarmGroup(a) - alarmGroup(b) ||
      (PRIORITY_RANK[a.priority] ?? 4) - (PRIORITY_RANK[b.priority] ?? 4) ||
      (seconds(a.since) ?? 0) - (seconds(b.since) ?? 0) ||
      a.id.localeCompare(b.id);
  }

  function alarmStateText(a) {
    const phase = {
      "active unacknowledged": "active",
      "active acknowledged": "acknowledged, active",
      "cleared unacknowledged": "cleared",
      "normal": "cleared",
    }[a.phase] || a.phase;
    if (!a.shelved_until) return phase;
    const reason = a.shelve_reason ? `: ${a.shelve_reason}` : "";
    return `shelved until ${a.shelved_until}${reason} (${phase})`;
  }

  function alarmRow(a) {
    const unacked = isUnacked(a);
    const classes = ["alarm", `priority-${a.priority}`];
    if (unacked) classes.push("unacked");
    if (a.shelved_until) classes.push("shelved");
    const tr = el("tr", { class: classes.join(" ") });
    tr.dataset.id = a.id;
    tr.append(el("td", { class: "priority" }, a.priority));
    // The mark is a word, not only a colour.
    const stateCell = el("td", { class: "alarm-state" });
    if (unacked) stateCell.append(el("strong", { class: "unack-mark" }, "not acknowledged"), ", ");
    stateCell.append(alarmStateText(a));
    tr.append(stateCell);
    tr.append(el("td", { class: "since" }, a.since));
    tr.append(el("td", { class: "source" }, a.source));
    tr.append(el("td", { class: "message" }, a.message));
    tr.append(el("td", { class: "value" }, a.value));
    tr.append(el("td", { class: "alarm-id" }, a.id));
    return tr;
  }

  function muted() {
    try { return localStorage.getItem(MUTE_KEY) === "1"; } catch (e) { return false; }
  }

  function setMuted(on) {
    try {
      if (on) localStorage.setItem(MUTE_KEY, "1"); else localStorage.removeItem(MUTE_KEY);
    } catch (e) { /* a browser that keeps nothing: the button does nothing */ }
  }

  function soundOn() {
    return !!(state && state.alarms && state.alarms.sound);
  }

  function renderSoundControl() {
    const on = soundOn();
    const button = $("alarm-mute");
    button.hidden = !on;
    button.setAttribute("aria-pressed", String(muted()));
    $("alarm-sound-hint").hidden = !on || muted() || (audio !== null && audio.state === "running");
  }

  function audioContext() {
    if (audio) return audio;
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return null;
    try { audio = new Context(); } catch (e) { audio = null; }
    return audio;
  }

  // A browser lets a page sound only once a person has touched it: the context is made or woken
  // then, so the tone can come later without anyone at the page.
  function wakeAudio() {
    if (!soundOn() || muted()) return;
    const context = audioContext();
    if (context && context.state === "suspended") {
      context.resume().catch(() => {}).finally(renderSoundControl);
    }
    renderSoundControl();
  }

  // A short falling two-note tone, made here: no sound file.
  function tone() {
    const context = audioContext();
    if (!context) return;
    if (context.state === "suspended") context.resume().catch(() => {});
    const t = context.currentTime;
    const oscillator = context.createOscillator();
    const gain = context.createGain();
    oscillator.type = "sine";
    oscillator.frequency.setValueAtTime(880, t);
    oscillator.frequency.setValueAtTime(660, t + 0.2);
    gain.gain.setValueAtTime(0.0001, t);
    gain.gain.exponentialRampToValueAtTime(0.3, t + 0.02);
    gain.gain.exponentialRampToValueAtTime(0.0001, t + 0.4);
    oscillator.connect(gain);
    gain.connect(context.destination);
    oscillator.start(t);
    oscillator.stop(t + 0.45);
  }

  // One tone when a high or urgent alarm is unacknowledged that was not in the last answer: a new
  // alarm, or one raised again after it was acknowledged or unshelved. Never for the alarms
  // already there when the page first saw the list.
  function soundNewAlarms(alarms) {
    const before = unackedBefore;
    unackedBefore = new Set(alarms.list.filter(isUnacked).map((a) => a.id));
    if (before === null || !alarms.sound || muted()) return;
    const fresh = alarms.list.some((a) => isUnacked(a) && !before.has(a.id) &&
                                          (a.priority === "high" || a.priority === "urgent"));
    if (fresh) tone();
  }

  function renderAlarms() {
    const alarms = state.alarms;
    const count = $("alarm-count");
    const body = $("alarm-list").tBodies[0];
    $("alarms").hidden = !alarms;
    count.hidden = !alarms;
    renderSoundControl();
    if (!alarms) {
      body.replaceChildren();
      count.textContent = "";
      return;
    }
    // The count is a polite live region: written only when it changes, so only changes are read.
    const text = `Alarms: ${alarms.unacknowledged} unacknowledged / ${alarms.active} active`;
    if (count.textContent !== text) count.textContent = text;
    count.classList.toggle("has-unacked", alarms.unacknowledged > 0);
    const rows = [...alarms.list].sort(alarmOrder);
    body.replaceChildren(...rows.map(alarmRow));
    $("alarm-empty").hidden = rows.length > 0;
    soundNewAlarms(alarms);
  }

  function renderBanner() {
    const banner = $("banner");
    let text = "";
    if (lostAt) {
      text = `connection to the hub lost at ${hhmm(lostAt)}`;
    } else if (state) {
      const cycle = state.cycle;
      if (cycle && cycle.age_seconds > STALE_CYCLE_SECONDS) {
        text = `no cycle since ${cycle.time.substring(11, 16)}`;
      } else if (!cycle) {
        text = "no cycle yet";
      }
    }
    banner.textContent = text;
    banner.hidden = text === "";
  }

  function render() {
    $("clock").textContent = state.clock_line;
    $("summary").textContent = state.cycle ? state.cycle.summary : "";
    const marquee = $("marquee");
    if (marquee.textContent !== state.marquee) marquee.textContent = state.marquee;
    renderAlarms();
    renderPanels();
    renderRecords();
    renderMap();
    const log = $("log");
    const atEnd = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
    log.textContent = state.log_tail;
    if (atEnd) log.scrollTop = log.scrollHeight;
    renderBanner();
  }

  async function poll() {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), 3000);
    try {
      const answer = await fetch("/api/state", { cache: "no-store", signal: controller.signal });
      if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
      state = await answer.json();
      fetchedAt = Date.now();
      window.grdLiveState = state;  // what the page shows now, for those who look at it
      lostAt = null;
      render();
    } catch (e) {
      if (!lostAt) lostAt = new Date();
      renderBanner();
    } finally {
      clearTimeout(timer);
      setTimeout(poll, POLL_MS);
    }
  }

  for (const th of $("records").tHead.rows[0].cells) {
    th.addEventListener("click", () => {
      if (sortKey === th.dataset.key) sortUp = !sortUp; else { sortKey = th.dataset.key; sortUp = true; }
      if (state) renderRecords();
    });
  }
  $("filter-name").addEventListener("input", () => state && renderRecords());
  $("filter-state").addEventListener("change", () => state && renderRecords());
  $("alarm-mute").addEventListener("click", () => {
    setMuted(!muted());
    wakeAudio();  // unmuted by this click: the tone may come from now on
    renderSoundControl();
  });
  window.addEventListener("storage", (e) => { if (e.key === MUTE_KEY) renderSoundControl(); });
  document.addEventListener("pointerdown", wakeAudio);
  document.addEventListener("keydown", wakeAudio);
  setInterval(tickAges, 1000);
  poll();
})();
