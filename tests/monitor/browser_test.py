"""The live map in a real browser: headless Chromium, driven over the
DevTools protocol (a pipe, no port), shows what posbeam-monitor --connect
hears from a TNC of the test's own.

Nothing leaves the machine: the tiles come from a loopback server of the
test's own, every other name resolves to nothing, and background
networking is off. Three stations give three markers titled with their
callsigns at their positions (read from the page's own state); a fourth
frame moves a marker without a reload; a callsign "<b>X" from the air is
shown as text; with no tile server the grid and the markers are still
there. Screenshots go to BUILD_DIR/artifacts/ and are checked not blank.

The tests of this file are one browser session, in order.

    python3 -B -m pytest tests/monitor/browser_test.py --build BUILD_DIR
"""
import base64
import http.server
import json
import os
import re
import select
import struct
import subprocess
import threading
import time
import zlib

import pytest

from support import (WAIT, Background, Tnc, element, frame, kiss, map_port, needed_program,
                     units)

BROWSER = "chromium-headless-shell"


def position(source, lat, lon):
    return kiss(frame(source, ("APZ001", 0), [], element(units(lat), units(lon))))


# ---------------------------------------------------------------- PNG

def png(width, height, pixel):
    """An RGB PNG whose pixel (x, y) is pixel(x, y)."""
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width))
                    for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def png_colours(data):
    """The distinct colours of an 8-bit RGB or RGBA PNG (what Chromium's
    screenshots are), decoded here with zlib and the five filters."""
    at = 8
    width = height = kind = 0
    idat = b""
    while at < len(data):
        length, = struct.unpack(">I", data[at:at + 4])
        name = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        if name == b"IHDR":
            width, height, depth, kind = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and kind in (2, 6), (depth, kind)
        elif name == b"IDAT":
            idat += body
        at += 12 + length
    step = 3 if kind == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * step
    previous = bytearray(stride)
    colours = set()
    for y in range(height):
        filter_type = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b = previous[i]
            c = previous[i - step] if i >= step else 0
            if filter_type == 1:
                line[i] = (line[i] + a) & 0xFF
            elif filter_type == 2:
                line[i] = (line[i] + b) & 0xFF
            elif filter_type == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif filter_type == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        if y % 4 == 0:
            for x in range(0, stride, step * 4):
                colours.add(bytes(line[x:x + 3]))
        previous = line
    return colours


# ---------------------------------------------------------------- servers

TILE = png(256, 256, lambda x, y: (150, 200, 150) if x in (0, 255) or y in (0, 255)
           else (232, 240, 224))


class Tiles:
    """A tile server on the loopback address that counts its requests."""

    def __init__(self):
        outer = self
        self.requests = 0

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if re.match(r"^/\d+/\d+/\d+\.png$", self.path):
                    outer.requests += 1
                    self.send_response(200)
                    self.send_header("Content-Type", "image/png")
                    self.send_header("Content-Length", str(len(TILE)))
                    self.end_headers()
                    self.wfile.write(TILE)
                else:
                    self.send_error(404)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


# ---------------------------------------------------------------- the browser

class Browser:
    """Headless Chromium, its DevTools protocol on descriptors 3 and 4."""

    def __init__(self, work):
        commands_read, self.commands = os.pipe()
        self.replies, replies_write = os.pipe()
        # The browser takes its ends as descriptors 3 and 4.
        high_read = os.dup(commands_read) if commands_read < 5 else commands_read
        high_write = os.dup(replies_write) if replies_write < 5 else replies_write
        profile = os.path.join(work, "profile")
        args = [BROWSER, "--headless", "--disable-gpu", "--remote-debugging-pipe",
                "--disable-background-networking", "--disable-component-update",
                "--disable-default-apps", "--disable-sync", "--no-first-run",
                "--disable-extensions", "--metrics-recording-only", "--mute-audio",
                "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
                "--user-data-dir=" + profile, "--window-size=1000,700", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")

        def descriptors():
            os.dup2(high_read, 3)
            os.dup2(high_write, 4)
        env = dict(os.environ, TMPDIR=work, HOME=work)
        self.log = open(os.path.join(work, "browser.log"), "w")
        self.process = subprocess.Popen(args, preexec_fn=descriptors, close_fds=False,
                                        stdout=self.log, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, env=env)
        for fd in {commands_read, replies_write, high_read, high_write}:
            os.close(fd)
        self.buffer = b""
        self.next_id = 0
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})[
            "sessionId"]
        self.call("Page.enable", session=True)
        self.call("Runtime.enable", session=True)

    def call(self, method, params=None, session=False, timeout=WAIT):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = self.session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        deadline = time.time() + timeout
        while time.time() < deadline:
            while b"\0" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\0", 1)
                reply = json.loads(raw)
                if reply.get("id") == self.next_id:
                    if "error" in reply:
                        raise RuntimeError("%s: %s" % (method, reply["error"]))
                    return reply["result"]
            if select.select([self.replies], [], [], 0.5)[0]:
                data = os.read(self.replies, 1 << 20)
                if not data:
                    raise RuntimeError("the browser went away")
                self.buffer += data
        raise RuntimeError("%s: no reply in %d s" % (method, timeout))

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True}, session=True)
        if "exceptionDetails" in result:
            raise RuntimeError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def wait_for(self, expression, timeout=WAIT):
        deadline = time.time() + timeout
        value = None
        while time.time() < deadline:
            try:
                value = self.evaluate(expression)
            except RuntimeError:
                value = None
            if value:
                return value
            time.sleep(0.1)
        return value

    def navigate(self, url):
        self.call("Page.navigate", {"url": url}, session=True)

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", {"format": "png"}, session=True)["data"]
        raw = base64.b64decode(data)
        with open(path, "wb") as f:
            f.write(raw)
        return raw

    def close(self):
        try:
            self.call("Browser.close", timeout=5)
        except (RuntimeError, OSError):
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.commands)
        os.close(self.replies)
        self.log.close()


MARKERS = "window.posbeam && window.posbeam.markers()"
STATIONS = [(("N0CALL", 0), 49.058333, -72.029167), (("VE2ABC", 5), 46.8, -71.2),
            (("W1AW", 0), 41.714775, -72.727260)]


def markers_by_source(browser):
    return {m["source"]: m for m in (browser.evaluate(MARKERS) or [])}


def near(a, b):
    return abs(a - b) < 1e-6


class Scene:
    """The tile server, the TNC, the monitor and the browser of this file's
    tests, on the map's page once the monitor has heard the three stations."""


@pytest.fixture(scope="module")
def scene(monitor_program, build, tmp_path_factory):
    needed_program(BROWSER, "browser")
    s = Scene()
    s.artifacts = os.path.join(build, "artifacts")
    os.makedirs(s.artifacts, exist_ok=True)
    work = str(tmp_path_factory.mktemp("browser"))
    s.tiles = Tiles()
    s.tnc = Tnc()
    s.monitor = Background([monitor_program, "--http", "0", "--tiles",
                            "http://127.0.0.1:%d/{z}/{x}/{y}.png" % s.tiles.port,
                            "--connect", "127.0.0.1:%d" % s.tnc.port])
    s.browser = None
    try:
        s.http_port = map_port(s.monitor)
        s.tnc.send(b"".join(position(*st) for st in STATIONS))
        s.monitor.expect(r"^W1AW>APZ001: position ", "the monitor hears all three")
        s.browser = Browser(work)
        s.browser.navigate("http://127.0.0.1:%d/" % s.http_port)
        yield s
    finally:
        if s.browser is not None:
            s.browser.close()
        s.monitor.stop()
        s.tnc.stop()
        s.tiles.stop()


def screenshot(s, name):
    time.sleep(0.6)  # Leaflet's fades
    path = os.path.join(s.artifacts, name)
    colours = png_colours(s.browser.screenshot(path))
    assert len(colours) >= 8, "%s is blank (%d colours)" % (path, len(colours))


def test_three_stations_are_three_markers_titled_at_their_positions(scene):
    found = scene.browser.wait_for("(%s || []).length === 3 && %s" % (MARKERS, MARKERS))
    got = {m["source"]: m for m in (found or [])}
    assert sorted(got) == ["N0CALL", "VE2ABC-5", "W1AW"], "three markers"
    for (call, ssid), lat, lon in STATIONS:
        name = call + ("-%d" % ssid if ssid else "")
        m = got[name]
        assert (m.get("title"), m.get("label")) == (name, name), \
            "%s: the marker is titled and labelled with its callsign: %r" % (name, m)
        assert near(m.get("lat", 0), lat) and near(m.get("lon", 0), lon), \
            "%s: at %.6f %.6f (%r %r)" % (name, lat, lon, m.get("lat"), m.get("lon"))


def test_the_tiles_of_tiles_and_the_grid_are_shown(scene):
    assert scene.browser.wait_for(
        "document.querySelectorAll('img.leaflet-tile-loaded').length > 0"), \
        "tiles from --tiles are shown"
    assert scene.tiles.requests > 0, "the tiles were fetched from the test's server"
    assert scene.browser.evaluate("window.posbeam.gridLines() > 0"), "the grid is drawn"


def test_a_fourth_frame_moves_a_marker_without_a_reload(scene):
    browser = scene.browser
    browser.evaluate("window.notReloaded = true")
    scene.tnc.send(position(("N0CALL", 0), 49.5, -71.5))
    moved = browser.wait_for("(function(){ const m = window.posbeam.markers()"
                             ".find(m => m.source === 'N0CALL');"
                             " return m.lat > 49.4 && m; })()")
    assert moved and near(moved["lat"], 49.5) and near(moved["lon"], -71.5) and \
        moved["track"] == 2, "the fourth frame moves the marker: %r" % moved
    assert browser.evaluate("window.notReloaded === true"), "without a reload"
    assert len(markers_by_source(browser)) == 3, "still three markers"


def test_a_callsign_that_is_html_is_shown_as_text(scene):
    browser = scene.browser
    scene.tnc.send(position(("<b>X", 0), 45.0, -73.0))
    odd = browser.wait_for("window.posbeam.markers().find(m => m.source === '<b>X')")
    assert odd and odd["title"] == "<b>X" and odd["label"] == "<b>X", \
        "<b>X is the marker's title and label, as text: %r" % odd
    assert browser.evaluate("document.querySelectorAll('#map b').length") == 0, \
        "no <b> element was made from the air's bytes"
    assert "&lt;b&gt;X" in browser.evaluate(
        "Array.from(document.querySelectorAll('.station-label')).map(e => e.innerHTML).join()"), \
        "the label holds the text <b>X"


def test_the_popup_holds_the_header_position_time_and_frames(scene):
    browser = scene.browser
    browser.evaluate("window.posbeam.markers().find(m => m.source === 'N0CALL') && "
                     "(function(){ const s = window.posbeam.map; s.eachLayer(l => {"
                     " if (l.getPopup && l.getPopup() && l.options.title === 'N0CALL')"
                     " l.openPopup(); }); })()")
    popup = browser.wait_for("document.querySelector('.station-popup') && "
                             "document.querySelector('.station-popup').textContent")
    assert popup and "N0CALL>APZ001" in popup and "49.500000 -71.500000" in popup and \
        "UTC" in popup and "frames2" in popup.replace(" ", ""), \
        "the popup holds the header, the position, the time and the frames: %r" % popup
    screenshot(scene, "map.png")


def test_offline_the_grid_and_every_marker_stay(scene):
    browser = scene.browser
    scene.tiles.stop()
    before = scene.tiles.requests
    browser.navigate("about:blank")
    browser.navigate("http://127.0.0.1:%d/" % scene.http_port)
    offline = browser.wait_for("(%s || []).length === 4 && %s" % (MARKERS, MARKERS))
    assert len(offline or []) == 4, "offline: every marker is there: %r" % [
        m["source"] for m in offline or []]
    time.sleep(1)
    assert browser.evaluate("window.posbeam.gridLines() > 0"), "offline: the grid is drawn"
    assert browser.evaluate("document.querySelectorAll('img.leaflet-tile-loaded').length") == 0, \
        "offline: no tile is loaded"
    assert scene.tiles.requests == before, "offline: no tile came"
    screenshot(scene, "map-offline.png")


def test_the_monitor_ends_cleanly(scene):
    status, stderr = scene.monitor.stop()
    assert (status, stderr) == (0, ""), "the monitor ends cleanly"
