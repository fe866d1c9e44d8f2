// The factory dashboard: the stations' ports as tiles, live through the hub's feed; the
// shift's counts and its pass rate per hour; a search of the units' runs with each run's
// record and its export. Everything shown is set as text (never parsed as HTML), every
// request goes to this page's own hub, and a read token lives in this tab's sessionStorage.
"use strict";

const TOKEN_KEY = "romwell-hub.read-token";
const SVG = "http://www.w3.org/2000/svg";

// What each state of a port shows: the word, the symbol beside it.
const STATES = {
  idle: ["Idle", "○"],
  loading: ["Loading", "⟳"],
  passed: ["Passed", "✔"],
  failed: ["Failed", "✖"],
  lost: ["Lost", "⚠"],
  "no unit": ["No unit", "–"],
  stopped: ["Stopped", "■"],
};

const $ = (id) => document.getElementById(id);

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === "class") node.className = value;
    else if (key === "text") node.textContent = value;
    else if (key === "data") Object.assign(node.dataset, value);
    else node.setAttribute(key, value);
  }
  for (const child of children) node.append(child);
  return node;
}

function svg(tag, attrs = {}, text) {
  const node = document.createElementNS(SVG, tag);
  for (const [key, value] of Object.entries(attrs)) node.setAttribute(key, String(value));
  if (text !== undefined) node.textContent = text;
  return node;
}

// ---- Times ------------------------------------------------------------------------------

function parseTime(text) {
  const date = text ? new Date(text) : null;
  return date && !Number.isNaN(date.getTime()) ? date : null;
}

function two(n) {
  return String(n).padStart(2, "0");
}

// A local time of day, and the date too when it is not today's.
function shownTime(text) {
  const date = parseTime(text);
  if (!date) return "";
  const now = new Date();
  const clock = `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
  if (date.toDateString() === now.toDateString()) return clock;
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ${clock}`;
}

function ago(text) {
  const date = parseTime(text);
  if (!date) return "";
  const seconds = Math.max(0, Math.round((Date.now() - date.getTime()) / 1000));
  if (seconds < 60) return `${seconds} s ago`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min ago`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)} h ago`;
  return `${Math.floor(seconds / 86400)} d ago`;
}

// ---- The read token and the API ---------------------------------------------------------

let token = sessionStorage.getItem(TOKEN_KEY) || "";
let asking = null;

function headers(extra = {}) {
  const out = { ...extra };
  if (token) out.Authorization = `Bearer ${token}`;
  return out;
}

// Asks for the read token (once, however many requests were refused meanwhile).
function askToken(refused) {
  if (asking) return asking;
  const dialog = $("token-dialog");
  const reason = $("token-reason");
  const input = $("token-input");
  reason.textContent = refused
    ? "The hub refused that token. Enter a read token of this hub."
    : "This hub asks for a read token.";
  reason.classList.toggle("error", refused);
  input.value = "";
  asking = new Promise((resolve) => {
    const form = $("token-form");
    const done = (event) => {
      event.preventDefault();
      const value = input.value.trim();
      if (!value) return;
      form.removeEventListener("submit", done);
      dialog.close();
      token = value;
      sessionStorage.setItem(TOKEN_KEY, value);
      asking = null;
      resolve();
    };
    form.addEventListener("submit", done);
    // Escape would leave the page without data and without a way back: the dialog stays.
    dialog.addEventListener("cancel", (event) => event.preventDefault(), { once: true });
    dialog.showModal();
    input.focus();
  });
  return asking;
}

class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// A GET of the hub's API: the token asked for on 401, then the request made again.
async function api(path, { as = "json", signal } = {}) {
  for (;;) {
    const sent = token;
    const response = await fetch(path, {
      headers: headers({ Accept: as === "json" ? "application/json" : "*/*" }),
      cache: "no-store",
      credentials: "omit",
      signal,
    });
    if (response.status === 401) {
      // Another request may have been given a new token meanwhile.
      if (token === sent) await askToken(Boolean(sent));
      continue;
    }
    if (!response.ok) {
      let message = `${response.status} ${response.statusText}`;
      try {
        const body = await response.json();
        if (body && typeof body.error === "string") message = body.error;
      } catch (_) {
        // not JSON: the status says it
      }
      throw new ApiError(response.status, message);
    }
    if (as === "json") return response.json();
    if (as === "blob") return response.blob();
    return response;
  }
}

// ---- The tiles --------------------------------------------------------------------------

const ports = new Map(); // "station\u0000port" -> the port's last state
const tiles = new Map(); // the same key -> its tile

function portKey(station, port) {
  return `${station}\u0000${port}`;
}

function shownState(p) {
  if (p.state === "done") return p.verdict === "passed" ? "passed" : "failed";
  return STATES[p.state] ? p.state : "idle";
}

function makeTile(p) {
  const tile = el("article", { class: "tile" });
  tile.append(
    el("div", { class: "tile-head" }, el("span", { class: "port" }), el("span", { class: "station" })),
    el("div", { class: "state" }),
    el("div", { class: "unit" }, el("span", { class: "label", text: "Unit " }), el("span", { class: "unit-id" })),
    el("div", { class: "bar", role: "progressbar", "aria-valuemin": "0", "aria-valuemax": "100" }, el("span")),
    el("div", { class: "progress-text" }),
    el("div", { class: "last" }),
  );
  tile.setAttribute("aria-label", `${p.station} ${p.port}`);
  return tile;
}

function drawTile(p) {
  const key = portKey(p.station, p.port);
  let tile = tiles.get(key);
  if (!tile) {
    tile = makeTile(p);
    tiles.set(key, tile);
    placeTile(key, tile);
  }
  const state = shownState(p);
  const [word, symbol] = STATES[state];
  tile.dataset.state = state;
  tile.dataset.station = p.station;
  tile.dataset.port = p.port;
  tile.querySelector(".port").textContent = p.port;
  tile.querySelector(".station").textContent = p.station;
  tile.querySelector(".state").textContent = `${symbol} ${word.toUpperCase()}`;
  tile.querySelector(".unit-id").textContent = p.unit_id || "—";
  const progress = typeof p.progress === "number" ? Math.round(p.progress * 100) : null;
  const bar = tile.querySelector(".bar");
  bar.firstChild.style.width = `${progress ?? 0}%`;
  if (progress === null) {
    bar.removeAttribute("aria-valuenow");
    bar.setAttribute("aria-valuetext", "no upload yet");
  } else {
    bar.setAttribute("aria-valuenow", String(progress));
    bar.setAttribute("aria-valuetext", `${progress}% uploaded`);
  }
  let progressText = progress === null ? "Upload: none yet" : `Upload: ${progress}%`;
  if (state === "loading" && p.loadingSince) progressText += ` · ${ago(p.loadingSince).replace(" ago", "")}`;
  tile.querySelector(".progress-text").textContent = progressText;
  const last = tile.querySelector(".last");
  const when = p.time ? `${shownTime(p.time)} (${ago(p.time)})` : "";
  if (p.run) {
    const outcome = p.outcome ? ` · ${p.outcome}` : "";
    last.replaceChildren(el("span", { text: `${when}${outcome}` }), el("br"),
      el("span", { class: "label", text: "Run " }), el("span", { text: p.run }));
  } else {
    last.textContent = when ? `Since ${when}` : "";
  }
  tile.querySelector(".last").dataset.run = p.run || "";
  $("no-stations").hidden = ports.size > 0;
}

// Tiles in order of station, then port.
function placeTile(key, tile) {
  const container = $("tiles");
  const keys = [...tiles.keys()].sort((a, b) => a.localeCompare(b, undefined, { numeric: true }));
  const next = keys[keys.indexOf(key) + 1];
  const before = next ? tiles.get(next) : null;
  container.insertBefore(tile, before && before.parentNode === container ? before : null);
}

function setStationNames() {
  const names = [...new Set([...ports.values()].map((p) => p.station))].sort();
  $("station-names").replaceChildren(...names.map((name) => el("option", { value: name })));
}

async function loadStations(signal) {
  const stations = await api("/api/v1/stations", { signal });
  for (const station of stations) {
    for (const port of station.ports || []) {
      const p = { ...port, station: station.station };
      if (p.state === "loading") p.loadingSince = p.time;
      const known = ports.get(portKey(p.station, p.port));
      // A line the feed brought meanwhile is newer than what the list says.
      if (known && known.time && p.time && known.time > p.time) continue;
      ports.set(portKey(p.station, p.port), p);
      drawTile(p);
    }
  }
  setStationNames();
}

// The ports a line is about: its unit, or a start's or a station line's list.
function portsOfLine(line) {
  if (line.event === "start") return Array.isArray(line.ports) ? line.ports.filter((x) => typeof x === "string") : [];
  if (line.event === "station") {
    return Array.isArray(line.ports) ? line.ports.map((x) => x && x.unit).filter((x) => typeof x === "string") : [];
  }
  return typeof line.unit === "string" ? [line.unit] : [];
}

// A stored line applied to its ports, as the hub keeps their state.
function applyLine(station, line) {
  if (!line || typeof line !== "object" || typeof station !== "string") return false;
  const time = typeof line.time === "string" ? line.time : "";
  let ended = false;
  for (const port of portsOfLine(line)) {
    const key = portKey(station, port);
    const p = ports.get(key) || { station, port, state: "", progress: null };
    if (p.time && time < p.time) continue;
    p.time = time;
    switch (line.event) {
      case "unit_start":
        p.state = "loading";
        p.unit_id = typeof line.unit_id === "string" ? line.unit_id : null;
        p.run = typeof line.run === "string" ? line.run : null;
        p.verdict = null;
        p.outcome = null;
        p.progress = 0;
        p.loadingSince = time;
        break;
      case "port":
        if (line.found === false) p.state = "no unit";
        break;
      case "port_lost":
        p.state = "lost";
        break;
      case "upload":
        if (line.blocks > 0) p.progress = line.blocks_sent / line.blocks;
        break;
      case "end":
        p.state = "done";
        p.outcome = typeof line.outcome === "string" ? line.outcome : null;
        p.verdict = line.outcome === "completed" ? "passed" : "failed";
        ended = true;
        break;
      case "start":
        p.state = "idle";
        break;
      case "station":
        p.state = "stopped";
        break;
      default:
        break;
    }
    if (!p.state) p.state = "idle";
    ports.set(key, p);
    drawTile(p);
  }
  if (line.event === "start") setStationNames();
  return ended;
}

// Every few seconds the tiles' "ago" and a load's running time move on.
function tick() {
  const now = new Date();
  $("clock").textContent = `${two(now.getHours())}:${two(now.getMinutes())}`;
  for (const p of ports.values()) drawTile(p);
}

// ---- The live feed, read with fetch (an EventSource cannot send the token) --------------

let feedAbort = null;

function feedState(state, text) {
  $("feed-state").dataset.state = state;
  $("feed-text").textContent = text;
}

// Reads server-sent events from a stream: each complete event's name and data handed on.
async function readEvents(body, onEvent) {
  const reader = body.pipeThrough(new TextDecoderStream()).getReader();
  let buffer = "";
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    buffer += value.replace(/\r\n?/g, "\n");
    let end;
    while ((end = buffer.indexOf("\n\n")) >= 0) {
      const block = buffer.slice(0, end);
      buffer = buffer.slice(end + 2);
      let name = "message";
      const data = [];
      for (const row of block.split("\n")) {
        if (row.startsWith(":")) continue;
        const colon = row.indexOf(":");
        const field = colon < 0 ? row : row.slice(0, colon);
        let text = colon < 0 ? "" : row.slice(colon + 1);
        if (text.startsWith(" ")) text = text.slice(1);
        if (field === "event") name = text;
        else if (field === "data") data.push(text);
      }
      if (data.length) onEvent(name, data.join("\n"));
    }
  }
}

function onFeedEvent(name, data) {
  if (name !== "line") return;
  let item;
  try {
    item = JSON.parse(data);
  } catch (_) {
    return;
  }
  if (applyLine(item.station, item.line)) statsSoon();
}

async function follow() {
  let delay = 1000;
  for (;;) {
    feedAbort = new AbortController();
    try {
      const response = await api("/api/v1/events", { as: "response", signal: feedAbort.signal });
      // What happened before the feed was open (or while it was down) comes from the list.
      await loadStations(feedAbort.signal);
      statsSoon();
      feedState("live", "Live");
      document.body.dataset.ready = "yes";
      delay = 1000;
      await readEvents(response.body, onFeedEvent);
      feedState("retrying", "Feed ended, reconnecting…");
    } catch (fault) {
      feedState("retrying", `Feed down (${fault.message}), reconnecting…`);
    }
    feedAbort.abort();
    await new Promise((resolve) => setTimeout(resolve, delay));
    delay = Math.min(delay * 2, 15000);
  }
}

// ---- The shift: counts and the pass rate per hour ---------------------------------------

let statsTimer = null;

function statsSoon() {
  clearTimeout(statsTimer);
  statsTimer = setTimeout(loadStats, 400);
}

function shiftStart() {
  const hours = Number($("shift-hours").value) || 8;
  const from = new Date(Date.now() - (hours - 1) * 3600 * 1000);
  // The hub counts by the hour of UTC; in a zone of a half hour's offset its hours start at :30.
  from.setUTCMinutes(0, 0, 0);
  return from;
}

async function loadStats() {
  const from = shiftStart();
  try {
    const stats = await api(`/api/v1/stats?from=${encodeURIComponent(from.toISOString())}`);
    $("count-passed").textContent = String(stats.passed);
    $("count-failed").textContent = String(stats.failed);
    $("count-rate").textContent =
      typeof stats.pass_rate === "number" ? `${(stats.pass_rate * 100).toFixed(1)}%` : "–";
    drawPlot(from, stats.hours || []);
  } catch (fault) {
    $("count-rate").textContent = "?";
    $("plot").replaceChildren(el("p", { class: "empty", text: `Counts cannot be read: ${fault.message}` }));
  }
}

function hourLabel(date) {
  return date.getMinutes() ? `${two(date.getHours())}:${two(date.getMinutes())}` : `${two(date.getHours())}h`;
}

// One bar per hour of the shift, its height the pass rate, its label the runs' counts.
function drawPlot(from, hours) {
  const byHour = new Map(hours.map((h) => [new Date(h.hour).getTime(), h]));
  const slots = [];
  for (let t = from.getTime(); t <= Date.now(); t += 3600 * 1000) slots.push(t);
  const width = 480;
  const height = 260;
  const left = 48;
  const right = 6;
  const top = 24;
  const bottom = 30;
  const plotH = height - top - bottom;
  const slot = (width - left - right) / Math.max(slots.length, 1);
  const root = svg("svg", { viewBox: `0 0 ${width} ${height}`, role: "img", "aria-labelledby": "plot-title plot-desc" });
  const said = [];
  for (const pct of [0, 50, 100]) {
    const y = top + plotH * (1 - pct / 100);
    root.append(svg("line", { class: pct === 0 ? "axis" : "grid", x1: left, x2: width - right, y1: y, y2: y }));
    root.append(svg("text", { x: left - 6, y: y + 4, "text-anchor": "end" }, `${pct}%`));
  }
  slots.forEach((t, i) => {
    const h = byHour.get(t);
    const x = left + i * slot;
    const cx = x + slot / 2;
    const date = new Date(t);
    if (slots.length <= 12 || i % 2 === 0) {
      root.append(svg("text", { x: cx, y: height - 12, "text-anchor": "middle" }, hourLabel(date)));
    }
    const runs = h ? h.passed + h.failed : 0;
    if (!runs) {
      root.append(svg("text", { class: "none", x: cx, y: top + plotH - 6, "text-anchor": "middle" }, "–"));
      return;
    }
    const rate = h.passed / runs;
    const barH = Math.max(2, plotH * rate);
    const bar = svg("rect", {
      class: rate >= 0.95 ? "bar-pass" : rate >= 0.8 ? "bar-warn" : "bar-fail",
      x: x + slot * 0.15, y: top + plotH - barH, width: slot * 0.7, height: barH,
    });
    const label = `${two(date.getHours())}:${two(date.getMinutes())}: ${h.passed} of ${runs} passed`;
    bar.append(svg("title", {}, label));
    root.append(bar);
    root.append(svg("text", { class: "value", x: cx, y: top + plotH - barH - 5, "text-anchor": "middle" }, `${Math.round(rate * 100)}%`));
    said.push(label);
  });
  root.prepend(svg("desc", { id: "plot-desc" }, said.length ? said.join("; ") : "No runs ended in this shift."));
  $("plot").replaceChildren(root);
}

// ---- The search -------------------------------------------------------------------------

const SEARCH_KEYS = ["unit_id", "run", "sha256", "station", "from", "to"];
const SEARCH_LIMIT = 100;

function searchQuery() {
  const form = $("search-form");
  const query = new URLSearchParams();
  for (const key of SEARCH_KEYS) {
    const value = form.elements[key].value.trim();
    if (!value) continue;
    if (key === "from" || key === "to") {
      // The field's local time, sent as UTC.
      const date = new Date(value);
      if (Number.isNaN(date.getTime())) continue;
      query.set(key, date.toISOString());
    } else {
      query.set(key, value);
    }
  }
  return query;
}

function setExports(query) {
  for (const format of ["csv", "json"]) {
    const q = new URLSearchParams(query);
    q.set("format", format);
    $(`export-${format}`).href = `/api/v1/units?${q}`;
  }
}

function verdictCell(outcome) {
  if (!outcome) return el("td", { class: "verdict-open", text: "⟳ running", "data-label": "Result" });
  const passed = outcome === "completed";
  return el("td", {
    class: passed ? "verdict-passed" : "verdict-failed",
    text: passed ? "✔ passed" : `✖ failed (${outcome})`,
    "data-label": "Result",
  });
}

async function search(event) {
  if (event) event.preventDefault();
  const status = $("search-status");
  const query = searchQuery();
  setExports(query);
  status.classList.remove("error");
  status.textContent = "Searching…";
  try {
    const units = await api(`/api/v1/units?${query}`);
    const body = $("results").tBodies[0];
    body.replaceChildren(
      ...units.map((u) => {
        const open = el("button", { type: "button", class: "run", text: u.run, "aria-label": `Show the record of run ${u.run}` });
        open.addEventListener("click", () => showRun(u.run, open.closest("tr")));
        const image = u.file ? `${u.file}${u.sha256 ? ` · ${u.sha256.slice(0, 12)}…` : ""}` : "—";
        const imageCell = el("td", { text: image, "data-label": "Image" });
        if (u.sha256) imageCell.title = u.sha256;
        return el(
          "tr",
          { data: { run: u.run } },
          el("td", { text: shownTime(u.started), "data-label": "Started" }),
          el("td", { text: u.unit_id || "—", "data-label": "Unit id" }),
          verdictCell(u.outcome),
          el("td", { text: u.station, "data-label": "Station" }),
          el("td", { text: u.port || "—", "data-label": "Port" }),
          imageCell,
          el("td", { "data-label": "Run" }, open),
        );
      }),
    );
    $("results").hidden = units.length === 0;
    // The hub answers at most its default limit of runs, the newest.
    status.textContent =
      units.length === 0 ? "No run matches."
      : units.length >= SEARCH_LIMIT ? `The newest ${units.length} runs found; narrow the search for older ones.`
      : `${units.length} run${units.length === 1 ? "" : "s"} found.`;
  } catch (fault) {
    $("results").hidden = true;
    status.classList.add("error");
    status.textContent = `The search failed: ${fault.message}`;
  }
}

// The keys of a record line shown in its details column (the rest are in its first two).
function details(line) {
  const rest = { ...line };
  for (const key of ["event", "time", "t", "run"]) delete rest[key];
  return Object.entries(rest)
    .map(([key, value]) => `${key}=${typeof value === "string" ? value : JSON.stringify(value)}`)
    .join("  ");
}

async function showRun(run, row) {
  const record = $("record");
  for (const r of $("results").tBodies[0].rows) r.removeAttribute("aria-selected");
  if (row) row.setAttribute("aria-selected", "true");
  $("record-title").textContent = `Run ${run}`;
  const body = record.querySelector("tbody");
  body.replaceChildren(el("tr", {}, el("td", { colspan: "3", text: "Reading…" })));
  record.hidden = false;
  try {
    const lines = await api(`/api/v1/runs/${encodeURIComponent(run)}`);
    body.replaceChildren(
      ...lines.map((line) =>
        el(
          "tr",
          { data: { event: String(line.event) } },
          el("td", { text: shownTime(line.time) }),
          el("td", { text: String(line.event) }),
          el("td", { class: "details", text: details(line) }),
        ),
      ),
    );
  } catch (fault) {
    body.replaceChildren(el("tr", {}, el("td", { colspan: "3", text: `The record cannot be read: ${fault.message}` })));
  }
  record.focus();
}

// With a token the export is fetched here (a link cannot send it) and saved from memory.
async function exportClick(event) {
  if (!token) return;
  event.preventDefault();
  const link = event.currentTarget;
  try {
    const blob = await api(link.getAttribute("href"), { as: "blob" });
    const url = URL.createObjectURL(blob);
    const save = el("a", { href: url, download: link.getAttribute("download") });
    document.body.append(save);
    save.click();
    save.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  } catch (fault) {
    $("search-status").classList.add("error");
    $("search-status").textContent = `The export failed: ${fault.message}`;
  }
}

// ---- Start ------------------------------------------------------------------------------

function start() {
  $("search-form").addEventListener("submit", search);
  $("search-form").addEventListener("reset", () => {
    setTimeout(() => {
      setExports(new URLSearchParams());
      $("results").hidden = true;
      $("record").hidden = true;
      $("search-status").textContent = "";
    });
  });
  $("record-close").addEventListener("click", () => {
    $("record").hidden = true;
  });
  $("export-csv").addEventListener("click", exportClick);
  $("export-json").addEventListener("click", exportClick);
  $("shift-hours").addEventListener("change", loadStats);
  tick();
  setInterval(tick, 5000);
  search();
  setInterval(loadStats, 60000);
  follow();
}

start();
