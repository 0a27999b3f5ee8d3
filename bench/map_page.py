#!/usr/bin/env python3
"""The live map's page in headless Chromium:

- a page load on a full map (256 stations replayed): how long from the
  navigation until the list holds every station and every label is
  placed, and the CPU time (user + system) the browser's processes spent
  on it, the median of five loads; beside the same for a minimal Leaflet
  page that shows the same 256 stations as markers and rows (Debian's
  Leaflet, a divIcon and a row each, nothing else), and their ratio;
- the browser's CPU per event, with 32 and with 256 stations on the map:
  positions sent at 20 a second for 10 s (each moving one station, in
  turn), the CPU of the browser's processes then, less that of as long a
  time with the page open and no events, per event.

    python3 -B bench/map_page.py BUILD_DIR

posbeam-monitor is the client of a KISS TCP TNC of the bench's own, and
serves its map; nothing leaves the machine: its tiles are asked of a
closed loopback port, and the browser resolves only loopback.
"""
import http.server
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "tests"), os.path.join(HERE, "..", "tests", "monitor")]
from support import PID_NO_LAYER3, Tnc, frame, http_get, kiss, wait_until  # noqa: E402
from browser_test import Browser  # noqa: E402

LOADS = 5
EVENT_RATE = 20  # a second
EVENT_SECONDS = 10
LEAFLET = "/usr/share/javascript/leaflet"


def cpu_seconds(root):
    """User and system time of `root` and every process below it."""
    ticks = os.sysconf("SC_CLK_TCK")
    parents = {}
    times = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        parents[int(pid)] = int(fields[1])
        times[int(pid)] = int(fields[11]) + int(fields[12])
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        total += times.get(pid, 0)
        todo.extend(p for p, parent in parents.items() if parent == pid)
    return total / ticks


def report(call, n, moved=0, course=90):
    """An APRS position of station `n` (a car, with its course and speed),
    `moved` steps along its way."""
    lat = 4500 + n % 16 * 0.6 + moved % 50 * 0.01
    lon = 7300 + n // 16 * 0.6
    information = "!%07.2fN/%08.2fW>%03d/030car %d" % (lat, lon, course, n)
    return kiss(frame((call, 0), ("APRS", 0), [("WIDE1", 1, True)], information.encode(),
                      pid=PID_NO_LAYER3))


def name(n):
    return "S%03d" % n


class Monitor:
    """posbeam-monitor --connect to a TNC of the bench's own, --http."""

    def __init__(self, build, stations):
        self.tnc = Tnc()
        self.process = subprocess.Popen(
            [os.path.join(build, "posbeam-monitor"), "--tiles",
             "http://127.0.0.1:9/{z}/{x}/{y}.png", "--http", "0",
             "--connect", "127.0.0.1:%d" % self.tnc.port],
            stdout=subprocess.PIPE, text=True)
        self.port = None
        for line in self.process.stdout:
            found = re.search(r"^map at http://127\.0\.0\.1:(\d+)/$", line)
            if found:
                self.port = int(found.group(1))
                break
        assert self.port, "the monitor names its map's address"
        threading.Thread(target=lambda: [None for _ in self.process.stdout], daemon=True).start()
        self.tnc.send(b"".join(report(name(n), n) for n in range(stations)))

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.tnc.stop()


class MinimalPage:
    """The least page that shows the stations on a Leaflet map with a list:
    Debian's Leaflet, the stations' JSON, a divIcon and a row each."""

    def __init__(self, stations):
        body = ("<!DOCTYPE html><html><head><meta charset='utf-8'>"
                "<link rel='stylesheet' href='/leaflet/leaflet.css'>"
                "<style>#map{position:absolute;top:0;bottom:0;left:0;right:320px}"
                "#list{position:absolute;top:0;bottom:0;right:0;width:320px;overflow-y:auto}"
                ".m{width:20px;height:20px;border-radius:50%;background:#fff;"
                "border:1px solid #1f4e79}</style></head><body><div id='map'></div>"
                "<div id='list'></div><script src='/leaflet/leaflet.js'></script><script>"
                "const map = L.map('map').setView([20, 0], 2);"
                "fetch('/stations.json').then(r => r.json()).then(function (s) {"
                " const list = document.getElementById('list'); const all = [];"
                " s.forEach(function (st) { const at = st.track[st.track.length - 1];"
                "  all.push(at); L.marker(at, {title: st.source, icon: L.divIcon({"
                "  className: 'm', iconSize: [22, 22]})}).addTo(map);"
                "  const r = document.createElement('div'); r.textContent = st.source + ' ' +"
                "  at[0] + ' ' + at[1]; r.className = 'row'; list.appendChild(r); });"
                " map.fitBounds(all); window.shown = s.length; });"
                "</script></body></html>").encode()
        files = {"/": (body, "text/html"), "/stations.json": (stations, "application/json")}
        for f, kind in (("leaflet.js", "application/javascript"), ("leaflet.css", "text/css")):
            files["/leaflet/" + f] = (open(os.path.join(LEAFLET, f), "rb").read(), kind)

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body, kind = files.get(self.path, (None, None))
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def loads(work, url, shown):
    """The median seconds and browser CPU of LOADS page loads of `url`,
    each until `shown` (an expression) is true, each in a new browser."""
    seconds, cpu = [], []
    for load in range(LOADS):
        folder = tempfile.mkdtemp(dir=work)
        browser = Browser(folder)
        try:
            browser.navigate("about:blank")
            before = cpu_seconds(browser.process.pid)
            start = time.monotonic()
            browser.navigate(url)
            done = browser.wait_for(shown, timeout=120)
            seconds.append(time.monotonic() - start)
            cpu.append(cpu_seconds(browser.process.pid) - before)
            assert done, "%s: the page shows every station" % url
        finally:
            browser.process.kill()
            browser.process.wait()
    return statistics.median(seconds), statistics.median(cpu)


def cpu_per_event(work, build, stations):
    """The browser's CPU (ms) per position on a page of `stations`."""
    monitor = Monitor(build, stations)
    browser = Browser(tempfile.mkdtemp(dir=work))
    try:
        browser.navigate("http://127.0.0.1:%d/" % monitor.port)
        assert browser.wait_for("window.posbeam !== undefined && window.posbeam.rows().length"
                                " === %d" % stations, timeout=120), "the page lists them"
        time.sleep(2)  # the page's start is over
        before = cpu_seconds(browser.process.pid)
        time.sleep(EVENT_SECONDS)
        idle = cpu_seconds(browser.process.pid) - before
        events = EVENT_RATE * EVENT_SECONDS
        seen = browser.evaluate("window.posbeam.events()")
        before = cpu_seconds(browser.process.pid)
        start = time.monotonic()
        for k in range(events):
            n = k % stations
            monitor.tnc.send(report(name(n), n, k // stations + 1, (k * 7) % 360 + 1))
            time.sleep(max(0.0, start + (k + 1) / EVENT_RATE - time.monotonic()))
        assert wait_until(lambda: browser.evaluate("window.posbeam.events()") >= seen + events), \
            "the page takes every event"
        busy = cpu_seconds(browser.process.pid) - before
        return (busy - idle) / events * 1000, busy, idle
    finally:
        browser.process.kill()
        browser.process.wait()
        monitor.stop()


def main():
    build = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        monitor = Monitor(build, 256)
        try:
            page = "http://127.0.0.1:%d/" % monitor.port

            def points():
                return [f for f in json.loads(http_get(monitor.port, "/positions.geojson")[2])
                        ["features"] if f["geometry"]["type"] == "Point"]
            assert wait_until(lambda: len(points()) == 256), "the monitor has the 256 stations"
            # The stations as the page's events carry them, for the minimal page.
            stations = json.dumps([{"source": f["properties"]["source"],
                                    "track": [f["geometry"]["coordinates"][::-1]]}
                                   for f in points()]).encode()
            ours = loads(work, page, "window.posbeam !== undefined && window.posbeam.rows()"
                         ".length === 256 && window.posbeam.labels().every(l => l.placed)")
        finally:
            monitor.stop()
        minimal = MinimalPage(stations)
        try:
            least = loads(work, "http://127.0.0.1:%d/" % minimal.port,
                          "window.shown === 256 && document.querySelectorAll('.row').length"
                          " === 256")
        finally:
            minimal.stop()
        print("page load, 256 stations: %.3f s and %.2f s of the browser's CPU; a minimal "
              "Leaflet page: %.3f s and %.2f s; ratio %.2f (time), %.2f (CPU) (medians of %d)"
              % (ours[0], ours[1], least[0], least[1], ours[0] / least[0], ours[1] / least[1],
                 LOADS))
        per = {}
        for stations in (32, 256):
            per[stations], busy, idle = cpu_per_event(work, build, stations)
            print("CPU per event, %d stations: %.2f ms (%d events at %d/s: %.2f s of CPU, "
                  "%.2f s idle)" % (stations, per[stations], EVENT_RATE * EVENT_SECONDS,
                                   EVENT_RATE, busy, idle))
        print("CPU per event, 256 stations against 32: %.2f" % (per[256] / per[32]))


if __name__ == "__main__":
    main()
