#!/usr/bin/python3
"""The factory dashboard in a real browser: Debian's Chromium, headless, driven through
ChromeDriver's WebDriver API (plain HTTP and JSON), against a romwell-hub this test starts on
127.0.0.1 with a free port, fed by romwell-run --station loading romwell-units and by lines
posted as a station posts them.

    dashboard_test.py BIN_DIR OUT_DIR CASE      CASE: live | token

live:  the tiles follow a running station (loading, then passed, with the unit id), the shift's
       counts and plot, the search by unit id and the run's record, the export links, the
       wall-screen (1920x1080) and phone (390x844) views, saved as PNGs in OUT_DIR.
token: a hub with read tokens: the page asks for one on 401 (again when it is refused), keeps
       it in sessionStorage only, follows the feed with it, saves an export with it, and shows
       a station's values as text.

Exits 77 (a skip, said why) only when Chromium or ChromeDriver is not installed.
"""

import base64
import datetime
import hashlib
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.request

SKIP = 77
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
STATION_TOKEN = "station-token-3f9c"
READ_TOKEN = "read-token-wall-1"


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def wait_for(probe, what, timeout=30.0, every=0.1):
    """Polls until probe() gives something true; that value. Fails with `what` after timeout."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = probe()
            if last:
                return last
        except Exception as fault:  # a half-drawn page, a driver not up yet: tried again
            last = fault
        time.sleep(every)
    raise Failure(f"{what} (after {timeout:.0f} s; last seen: {last!r})")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


def iso(when):
    return when.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.") + \
        f"{when.microsecond // 1000:03d}Z"


def http(method, url, body=None, token=None, content_type="application/x-ndjson"):
    request = urllib.request.Request(url, data=body, method=method)
    if token:
        request.add_header("Authorization", f"Bearer {token}")
    if body is not None:
        request.add_header("Content-Type", content_type)
    try:
        with urllib.request.urlopen(request, timeout=10) as response:
            return response.status, dict(response.headers), response.read()
    except urllib.error.HTTPError as error:
        return error.code, dict(error.headers), error.read()


# ---- The programs ----------------------------------------------------------------------------

class Programs:
    """The children this test starts, each ended (SIGTERM, then SIGKILL) when it ends."""

    def __init__(self, folder):
        self.folder = folder
        self.children = []

    def start(self, name, args, env=None, stdout=None):
        err = open(os.path.join(self.folder, f"{name}.err"), "wb")
        out = stdout if stdout is not None else open(os.path.join(self.folder, f"{name}.out"), "wb")
        child = subprocess.Popen(args, stdout=out, stderr=err, cwd=self.folder,
                                 env={**os.environ, **(env or {})}, start_new_session=True)
        self.children.append((name, child))
        return child

    def stop(self, child, sig=signal.SIGTERM):
        """Ends the child and what it started (its own process group: ChromeDriver's browser)."""
        if child.poll() is None:
            child.send_signal(sig)
            try:
                child.wait(10)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def stop_all(self):
        for _, child in reversed(self.children):
            self.stop(child)

    def errors(self, name):
        path = os.path.join(self.folder, f"{name}.err")
        with open(path, errors="replace") as f:
            return f.read()


def start_hub(programs, bin_dir, name, read_tokens=False):
    folder = programs.folder
    tokens = os.path.join(folder, f"{name}-tokens")
    with open(tokens, "w") as f:
        f.write(f"line3-a {sha(STATION_TOKEN)}\nline2-b {sha(STATION_TOKEN + '-b')}\n")
    args = [os.path.join(bin_dir, "romwell-hub"), "--db", os.path.join(folder, f"{name}.sqlite"),
            "--listen", "127.0.0.1:0", "--tokens", tokens]
    if read_tokens:
        readers = os.path.join(folder, f"{name}-readers")
        with open(readers, "w") as f:
            f.write(f"wall {sha(READ_TOKEN)}\n")
        args += ["--read-tokens", readers]
    hub = programs.start(name, args, stdout=subprocess.PIPE)
    line = hub.stdout.readline().decode()
    check("listening on http://" in line, f"the hub did not start: {line!r} {programs.errors(name)}")
    return line.split("listening on ")[1].split(",")[0]


class Lines:
    """Record lines posted as the station `station` posts them, one stream of its own."""

    def __init__(self, hub, station, token):
        self.hub, self.station, self.token = hub, station, token
        self.stream = "20261216T131500Z-" + hashlib.sha256(station.encode()).hexdigest()[:8]
        self.seq = 0
        self.runs = 0

    def post(self, lines):
        items = []
        for line in lines:
            self.seq += 1
            items.append(json.dumps({"stream": self.stream, "seq": self.seq, "line": line}))
        status, _, body = http("POST", self.hub + "/api/v1/lines", "\n".join(items).encode(),
                               self.token)
        check(status == 200, f"the hub refused the posted lines: {status} {body!r}")

    def start(self, ports, when):
        self.post([{"event": "start", "schema": 1, "tool": "romwell-run", "version": "1.01",
                    "script": "flash.sld", "script_sha256": None, "settings": None,
                    "host": "line2", "ports": ports, "t": 0.0, "time": iso(when)}])

    def unit_start(self, port, unit_id, when):
        self.runs += 1
        run = f"{self.stream}-{self.runs:04d}"
        self.post([{"event": "unit_start", "run": run, "unit": port, "device": "/dev/ttyUSB0",
                    "unit_id": unit_id, "t": 1.0, "time": iso(when)}])
        return run

    def finish(self, run, port, outcome, when):
        ok = outcome == "completed"
        self.post([
            {"event": "upload", "run": run, "unit": port, "file": "fw.bin", "size": 12000,
             "sum": "3f2a", "sent_size": 12000, "sent_sum": "3f2a", "sha256": "ab" * 32,
             "address": "0x8000", "version": "v1", "blocks": 6, "blocks_sent": 6 if ok else 4,
             "seconds": 3.0, "bytes_per_second": 4000, "line_rate_fraction": 0.9, "ok": ok,
             "t": 4.0, "time": iso(when)},
            {"event": "end", "run": run, "unit": port, "outcome": outcome, "exit": 0 if ok else 1,
             "seconds": 4.0, "t": 5.0, "time": iso(when + datetime.timedelta(seconds=1))}])


# ---- The browser -----------------------------------------------------------------------------

class WebDriverError(Exception):
    pass


class Browser:
    """One headless Chromium session through ChromeDriver's W3C WebDriver endpoints."""

    def __init__(self, programs, width, height):
        self.programs = programs
        port = free_port()
        self.driver = programs.start("chromedriver", [CHROMEDRIVER, f"--port={port}"])
        self.base = f"http://127.0.0.1:{port}"
        wait_for(lambda: self._raw("GET", "/status")["value"].get("ready"),
                 "ChromeDriver did not start", timeout=20)
        profile = tempfile.mkdtemp(prefix="profile-", dir=programs.folder)
        self.downloads = os.path.join(programs.folder, "downloads")
        os.makedirs(self.downloads, exist_ok=True)
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {
                "binary": CHROMIUM,
                "args": ["--headless=new", "--no-sandbox", "--disable-gpu",
                         "--disable-dev-shm-usage", f"--user-data-dir={profile}",
                         "--no-first-run", "--disable-extensions", "--hide-scrollbars",
                         "--force-device-scale-factor=1", "--lang=en-US",
                         f"--window-size={width},{height}"],
                "prefs": {"download.default_directory": self.downloads,
                          "download.prompt_for_download": False},
            }}}}
        session = self._raw("POST", "/session", caps)
        self.session = session["value"]["sessionId"]
        self.viewport(width, height)

    def _raw(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as response:
                return json.loads(response.read())
        except urllib.error.HTTPError as error:
            raise WebDriverError(f"{method} {path}: {error.code} {error.read()[:400]!r}")
        except urllib.error.URLError as error:
            raise WebDriverError(f"{method} {path}: {error}")

    def call(self, method, path, body=None):
        return self._raw(method, f"/session/{self.session}{path}", body)["value"]

    def cdp(self, command, params):
        return self.call("POST", "/goog/cdp/execute", {"cmd": command, "params": params})

    def viewport(self, width, height, mobile=False):
        """The page's own viewport exactly this size, whatever the window's frame takes."""
        self.cdp("Emulation.setDeviceMetricsOverride",
                 {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})

    def go(self, url):
        self.call("POST", "/url", {"url": url})

    def js(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def js_async(self, script, *args):
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def find(self, css):
        found = self.call("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(found.values()))

    def click(self, css):
        self.call("POST", f"/element/{self.find(css)}/click", {})

    def type(self, css, text):
        element = self.find(css)
        self.call("POST", f"/element/{element}/clear", {})
        self.call("POST", f"/element/{element}/value", {"text": text})

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.call("GET", "/screenshot")))

    def close(self):
        try:
            self.call("DELETE", "")
        except WebDriverError:
            pass


# What a tile shows, read from the page: {(station, port): {...}}.
TILES_JS = """
const out = {};
for (const t of document.querySelectorAll('#tiles .tile')) {
  out[t.dataset.station + ' ' + t.dataset.port] = {
    state: t.dataset.state, word: t.querySelector('.state').textContent,
    unit: t.querySelector('.unit-id').textContent, run: t.querySelector('.last').dataset.run,
    progress: t.querySelector('.progress-text').textContent};
}
return out;
"""


def tile(browser, key):
    return browser.js(TILES_JS).get(key)


def fetch_in_page(browser, url):
    """The page's own fetch of url (same origin, no token): status, type and text."""
    return browser.js_async("""
const [url, done] = arguments;
fetch(url).then(async r => done({status: r.status, type: r.headers.get('content-type'),
                                 disposition: r.headers.get('content-disposition'),
                                 text: await r.text()}))
          .catch(e => done({status: 0, text: String(e)}));
""", url)


# ---- The cases -------------------------------------------------------------------------------

def write_station_folder(folder):
    with open(os.path.join(folder, "fw.bin"), "wb") as f:
        f.write(bytes((i * 7 + 3) % 251 for i in range(24000)))
    with open(os.path.join(folder, "s.sld"), "w") as f:
        f.write('_TC "^M"\n_LP 1\n_LF fw.bin\n_LA 0x8000\n_LV v2\n_LD\n')


def history(lines, now):
    """An earlier part of the shift at station line2-b: passes and failures in past hours."""
    ports = ["COM1", "COM2"]
    lines.start(ports, now - datetime.timedelta(hours=5, minutes=30))
    plan = [(5, 6, 0), (4, 5, 1), (3, 7, 0), (2, 4, 2), (1, 6, 1)]
    hours = set()  # the hours in which runs ended
    for hours_back, passes, fails in plan:
        base = (now - datetime.timedelta(hours=hours_back)).replace(minute=5, second=0)
        for i in range(passes + fails):
            port = ports[i % 2]
            when = base + datetime.timedelta(minutes=i * 3)
            run = lines.unit_start(port, f"LB-{hours_back}{i:02d}", when)
            lines.finish(run, port, "completed" if i >= fails else "upload failed",
                         when + datetime.timedelta(seconds=5))
            hours.add((when + datetime.timedelta(seconds=6)).strftime("%Y%m%d%H"))
    # COM2's last unit failed a moment ago.
    when = now - datetime.timedelta(seconds=30)
    lines.finish(lines.unit_start("COM2", "LB-0099", when), "COM2", "upload failed",
                 when + datetime.timedelta(seconds=5))
    hours.add((when + datetime.timedelta(seconds=6)).strftime("%Y%m%d%H"))
    return sum(p for _, p, _ in plan), sum(f for _, _, f in plan) + 1, len(hours)


def case_live(bin_dir, out_dir, programs):
    folder = programs.folder
    hub = start_hub(programs, bin_dir, "hub")
    now = datetime.datetime.now(datetime.timezone.utc)
    passes, fails, hours = history(Lines(hub, "line2-b", STATION_TOKEN + "-b"), now)

    # The page and its headers.
    status, headers, page = http("GET", hub + "/")
    check(status == 200 and headers["Content-Type"].startswith("text/html"), f"/: {status}")
    policy = headers.get("Content-Security-Policy", "")
    for part in ["default-src 'none'", "script-src 'self'", "connect-src 'self'",
                 "frame-ancestors 'none'"]:
        check(part in policy, f"the page's policy lacks {part}: {policy}")
    check("unsafe-inline" not in policy, "the page's policy allows inline script")

    browser = Browser(programs, 1920, 1080)
    try:
        browser.go(hub + "/")
        wait_for(lambda: browser.js("return document.body.dataset.ready") == "yes",
                 "the page did not come up")
        # Filled first from the stations' list: line2-b's ports, their last runs.
        first = wait_for(lambda: tile(browser, "line2-b COM1"), "no tile of line2-b COM1")
        check(first["state"] in ("passed", "failed"), f"line2-b COM1: {first}")
        counts = "return ['passed', 'failed'].map(k => document.getElementById('count-' + k).textContent)"
        wait_for(lambda: browser.js(counts) == [str(passes), str(fails)], "the shift's counts")
        bars = browser.js("return document.querySelectorAll('#plot rect').length")
        check(bars == hours, f"the plot has {bars} bars, not one for each of {hours} hours with runs")
        com2 = tile(browser, "line2-b COM2")
        check(com2["state"] == "failed" and com2["unit"] == "LB-0099" and "✖ FAILED" in com2["word"],
              f"line2-b COM2: {com2}")

        # A station of two ports (COM3, COM4: two virtual units) posting to the hub.
        write_station_folder(folder)
        env = {"ROMWELL_HUB_TOKEN": STATION_TOKEN}
        for n, serial in ((3, "SN-4711"), (4, "SN-4712")):
            link = os.path.join(folder, f"unit{n}")
            store = os.path.join(folder, f"store{n}")
            os.makedirs(store)
            # A slow line: a load takes a few seconds, so its tile is seen loading.
            programs.start(f"unit{n}", [os.path.join(bin_dir, "romwell-unit"), "--link", link,
                                        "--serial", serial, "--store", store, "--rate", "8000"])
            wait_for(lambda: os.path.islink(link), f"romwell-unit {n} did not start")
            env[f"ROMWELL_COM{n}"] = link
        for n in (1, 2):
            env[f"ROMWELL_COM{n}"] = "/dev/romwell-test-missing"
        station = programs.start("station", [
            os.path.join(bin_dir, "romwell-run"), "--station", "--record", "shift.jsonl",
            "--hub", hub, "--hub-spool", os.path.join(folder, "spool"),
            "--port", "COM3", "--port", "COM4", "--id-command", "SN^M",
            "--id-pattern", r"Serial: (\S+)", "s.sld"], env=env)

        seen = []

        def follow_tile():
            t = tile(browser, "line3-a COM3")
            if t and (not seen or seen[-1] != t["state"]):
                seen.append(t["state"])
                if t["state"] == "loading":  # the wall screen while units load
                    browser.screenshot(os.path.join(out_dir, "dashboard-wall-loading.png"))
            return t and t["state"] == "passed" and t

        done = wait_for(follow_tile, "COM3's tile did not pass", timeout=45, every=0.05)
        check("loading" in seen and seen.index("loading") < seen.index("passed"),
              f"COM3's tile went {seen}, not loading then passed")
        check(done["unit"] == "SN-4711", f"COM3's tile shows unit {done['unit']!r}")
        check("✔" in done["word"] and "PASSED" in done["word"], f"the verdict's word: {done}")
        check(done["progress"] == "Upload: 100%", f"COM3's upload: {done['progress']}")
        other = wait_for(lambda: (tile(browser, "line3-a COM4") or {}).get("state") == "passed"
                         and tile(browser, "line3-a COM4"), "COM4's tile did not pass", timeout=45)
        check(other["unit"] == "SN-4712", f"COM4's tile shows {other}")
        wait_for(lambda: browser.js("return document.getElementById('count-passed').textContent")
                 == str(passes + 2), "the shift's passes did not count the station's two")

        # The search: a unit by its id, its run's record on a click.
        browser.type("#search-form input[name=unit_id]", "SN-4711")
        browser.click("#search-form button[type=submit]")
        rows = wait_for(lambda: browser.js(
            "return [...document.querySelectorAll('#results tbody tr')].map(r => r.innerText)")
            if browser.js("return document.getElementById('search-status').textContent")
            .startswith("1 run") else None, "the search did not find SN-4711")
        check(len(rows) == 1 and "SN-4711" in rows[0] and "✔ passed" in rows[0], f"rows: {rows}")
        run = done["run"]
        check(run and run in rows[0], f"the row names the tile's run {run}: {rows}")
        browser.click("#results tbody button.run")
        events = wait_for(lambda: browser.js(
            "return [...document.querySelectorAll('#record tbody tr')].map(r => r.dataset.event)")
            if "end" in browser.js(
                "return [...document.querySelectorAll('#record tbody tr')].map(r => r.dataset.event)")
            else None, "the run's record was not shown")
        check(events[0] == "unit_start" and "upload" in events and events[-1] == "end",
              f"the record's lines: {events}")
        check(run in browser.js("return document.getElementById('record-title').textContent"),
              "the record's title names its run")
        browser.js("document.getElementById('record').scrollIntoView()")
        browser.screenshot(os.path.join(out_dir, "dashboard-record.png"))

        # The export links: the same query, answered as CSV and JSON.
        for fmt, kind in (("csv", "text/csv"), ("json", "application/json")):
            href = browser.js(f"return document.getElementById('export-{fmt}').getAttribute('href')")
            check("unit_id=SN-4711" in href and f"format={fmt}" in href, f"the {fmt} link: {href}")
            answer = fetch_in_page(browser, href)
            check(answer["status"] == 200 and answer["type"].startswith(kind), f"{href}: {answer}")
            if fmt == "csv":
                rows_csv = answer["text"].split("\r\n")
                check(rows_csv[0].startswith("run,unit_id,station,port,outcome"), rows_csv[0])
                check(len([r for r in rows_csv if r]) == 2 and "SN-4711" in rows_csv[1],
                      f"the CSV: {rows_csv}")
            else:
                units = json.loads(answer["text"])
                check([u["unit_id"] for u in units] == ["SN-4711"], f"the JSON: {units}")

        # The wall screen: the search cleared again, the newest runs listed.
        browser.click("#search-form button[type=reset]")
        browser.click("#search-form button[type=submit]")
        wait_for(lambda: browser.js("return document.getElementById('search-status').textContent")
                 .endswith("found."), "the search of all runs")
        browser.js("window.scrollTo(0, 0)")
        wall = os.path.join(out_dir, "dashboard-wall.png")
        browser.screenshot(wall)
        overflow = browser.js("return document.documentElement.scrollWidth")
        check(overflow <= 1920, f"the wall view is {overflow} px wide")

        # The phone: tiles stacked one under another, nothing wider than the screen.
        browser.viewport(390, 844, mobile=True)
        time.sleep(0.3)
        layout = browser.js("""
return {width: document.documentElement.scrollWidth,
        tiles: [...document.querySelectorAll('#tiles .tile')].map(t => {
          const r = t.getBoundingClientRect(); return [r.left, r.top, r.right]; }),
        search: document.querySelector('#search-form input[name=unit_id]').getBoundingClientRect().right,
        button: document.querySelector('#search-form button[type=submit]').getBoundingClientRect().height};
""")
        check(layout["width"] <= 390, f"the phone view is {layout['width']} px wide")
        lefts = {round(t[0]) for t in layout["tiles"]}
        tops = [t[1] for t in layout["tiles"]]
        check(len(lefts) == 1 and tops == sorted(tops) and len(set(tops)) == len(tops),
              f"the phone's tiles are not stacked: {layout['tiles']}")
        check(all(t[2] <= 390 for t in layout["tiles"]) and layout["search"] <= 390,
              f"something runs off the phone's screen: {layout}")
        check(layout["button"] >= 44, f"the search button is {layout['button']} px high")
        browser.screenshot(os.path.join(out_dir, "dashboard-phone.png"))
        browser.js("document.getElementById('search-title').scrollIntoView()")
        browser.screenshot(os.path.join(out_dir, "dashboard-phone-search.png"))
        programs.stop(station, signal.SIGINT)
    finally:
        browser.close()


def case_token(bin_dir, out_dir, programs):
    hub = start_hub(programs, bin_dir, "hub", read_tokens=True)
    check(http("GET", hub + "/api/v1/stations")[0] == 401, "the hub reads without a token")
    lines = Lines(hub, "line3-a", STATION_TOKEN)
    now = datetime.datetime.now(datetime.timezone.utc)
    lines.start(["COM3"], now - datetime.timedelta(minutes=5))

    browser = Browser(programs, 1280, 800)
    try:
        browser.go(hub + "/")
        dialog_open = "return document.getElementById('token-dialog').open"
        wait_for(lambda: browser.js(dialog_open), "the page did not ask for a token")
        check(browser.js("return document.body.dataset.ready") == "no", "the page is up without a token")
        check(browser.js("return document.querySelectorAll('#tiles .tile').length") == 0,
              "tiles shown without a token")
        browser.screenshot(os.path.join(out_dir, "dashboard-token.png"))

        # A wrong token: asked again, saying so.
        browser.type("#token-input", "not-the-token")
        browser.click("#token-form button[type=submit]")
        wait_for(lambda: browser.js(dialog_open) and "refused" in browser.js(
            "return document.getElementById('token-reason').textContent"),
            "a refused token was not asked for again")

        browser.type("#token-input", READ_TOKEN)
        browser.click("#token-form button[type=submit]")
        wait_for(lambda: browser.js("return document.body.dataset.ready") == "yes",
                 "the page did not come up with the token")
        check(not browser.js(dialog_open), "the dialog is still open")
        wait_for(lambda: tile(browser, "line3-a COM3"), "the station's port is not shown")
        kept = browser.js("return [Object.keys(sessionStorage).map(k => sessionStorage.getItem(k)),"
                          " localStorage.length, document.cookie, location.href]")
        check(kept[0] == [READ_TOKEN] and kept[1] == 0 and kept[2] == "",
              f"the token is kept elsewhere than sessionStorage: {kept}")
        check(READ_TOKEN not in kept[3], "the token is in the page's address")

        # The feed, read with the token: a station's line arrives; what it holds shows as text.
        hostile = '<img src=x id=injected onerror="window.injected=1">'
        run = lines.unit_start("COM3", hostile, datetime.datetime.now(datetime.timezone.utc))
        shown = wait_for(lambda: (tile(browser, "line3-a COM3") or {}).get("state") == "loading"
                         and tile(browser, "line3-a COM3"), "the feed did not bring the unit_start")
        check(shown["unit"] == hostile and shown["run"] == run, f"the tile shows {shown}")
        lines.finish(run, "COM3", "upload failed", datetime.datetime.now(datetime.timezone.utc))
        failed = wait_for(lambda: (tile(browser, "line3-a COM3") or {}).get("state") == "failed"
                          and tile(browser, "line3-a COM3"), "the feed did not bring the end")
        check("✖" in failed["word"] and "FAILED" in failed["word"], f"the verdict: {failed}")
        browser.type("#search-form input[name=run]", run)
        browser.click("#search-form button[type=submit]")
        wait_for(lambda: browser.js("return document.getElementById('search-status').textContent")
                 .startswith("1 run"), "the search with the token")
        check(browser.js("return [document.querySelectorAll('#injected, main img').length,"
                         " window.injected === undefined]") == [0, True],
              "a station's text became markup")
        row = browser.js("return document.querySelector('#results tbody tr').innerText")
        check(hostile in row and "✖ failed (upload failed)" in row, f"the row: {row}")

        # An export with the token: fetched by the page and saved, the token in no address.
        browser.cdp("Browser.setDownloadBehavior",
                    {"behavior": "allow", "downloadPath": browser.downloads})
        browser.click("#export-csv")
        saved = os.path.join(browser.downloads, "units.csv")
        wait_for(lambda: os.path.exists(saved) and os.path.getsize(saved) > 0,
                 "the CSV export was not saved", timeout=15)
        with open(saved, newline="") as f:
            text = f.read()
        check(text.startswith("run,unit_id") and run in text, f"the saved CSV: {text!r}")
    finally:
        browser.close()
    log = programs.errors("hub") + programs.errors("chromedriver")
    check(READ_TOKEN not in log and STATION_TOKEN not in log, "a token in a log")


CASES = {"live": case_live, "token": case_token}


def main(argv):
    if len(argv) != 4 or argv[3] not in CASES:
        print(__doc__, file=sys.stderr)
        return 2
    bin_dir, out_dir, case = os.path.abspath(argv[1]), os.path.abspath(argv[2]), argv[3]
    missing = [p for p in (CHROMIUM, CHROMEDRIVER) if not os.access(p, os.X_OK)]
    if missing:
        print(f"SKIP: {', '.join(missing)} not installed (Debian's chromium and chromium-driver;"
              " scripts/ensure-packages.sh chromium chromium-driver)")
        return SKIP
    os.makedirs(out_dir, exist_ok=True)
    folder = tempfile.mkdtemp(prefix=f"dashboard-{case}-")
    programs = Programs(folder)
    try:
        CASES[case](bin_dir, out_dir, programs)
    except (Failure, WebDriverError) as fault:
        traceback.print_exc()
        for name, _ in programs.children:
            if name in ("hub", "station"):
                print(f"--- {name}'s standard error:\n{programs.errors(name)[-3000:]}", file=sys.stderr)
        print(f"FAILED: {fault}", file=sys.stderr)
        return 1
    finally:
        programs.stop_all()
    shutil.rmtree(folder, ignore_errors=True)
    print(f"{case}: passed; screenshots in {out_dir}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
