"""The live map in a real browser: headless Chromium, driven over the
DevTools protocol (a pipe, no port), shows what posbeam-monitor --connect
hears from a TNC of the test's own.

Nothing leaves the machine: the tiles come from a loopback server of the
test's own, every other name resolves to nothing, and background
networking is off. Three stations give three markers titled with their
callsigns at their positions (read from the page's own state); a fourth
frame moves a marker without a reload; a callsign "<b>X" from the air is
shown as text, its '>' as the monitor prints it. The list beside the map keeps the station heard last at
the top, its ages tick, and a click on a row centres the map on it; APRS
stations show their symbols and a moving one an arrow along its course,
Velmora stations a mark of their own; the symbols are drawn as
xastir-data's pictures, pixel for pixel in a screenshot (a car, an
overlay digit on a diamond, a weather station); a popup holds what the
list knows, an object's name and sender too; the labels of four close
stations do not cover each other; a killed object leaves the map and the
list; an object named like a station is a marker of its own, and its kill
leaves the station; the characters that turn text's direction are shown
as marks; a station not heard for --fade minutes fades (the page's clock
set by the test); the operator's zoom is kept through new positions until
"show all"; on a phone the list folds away behind a button; after a burst
of 1,000 frames the page has the whole map. With no tile server the grid,
the markers and the list are still there, and the status bar names the
list's top; without xastir-data a symbol is its characters. Screenshots
go to BUILD_DIR/artifacts/ and are checked not blank (map.png is the
README's).

The tests of this file are one browser session, in order.

    python3 -B -m pytest tests/monitor/browser_test.py --build BUILD_DIR
"""
import base64
import http.server
import json
import os
import re
import struct
import threading
import time
import zlib

import pytest

from chromium import BROWSER, Browser
from support import (PID_NO_LAYER3, WAIT, Background, Tnc, element, frame, http_get, kiss,
                     map_port, needed_file, needed_program, png_pixels, png_rows, units,
                     wait_until)



def position(source, lat, lon):
    return kiss(frame(source, ("APZ001", 0), [], element(units(lat), units(lon))))


def aprs(source, information, digis=()):
    """An APRS frame: a UI frame to APRS under PID 0xF0."""
    return kiss(frame(source, ("APRS", 0), list(digis), information.encode("latin-1"),
                      pid=PID_NO_LAYER3))


# ---------------------------------------------------------------- symbols

# Debian's xastir-data: the pictures the monitor draws the symbols from.
XASTIR_SYMBOLS = "/usr/share/xastir/symbols/symbols.dat"


def xastir_picture(table, code):
    """A symbol's picture in symbols.dat: its 20 rows of 20 letters."""
    lines = open(XASTIR_SYMBOLS, encoding="latin-1").read().split("\n")
    current = None
    for i, line in enumerate(lines):
        if line.startswith("TABLE "):
            current = line[6:7]
        elif line.startswith("APRS ") and current == table and line[5:6] == code:
            return [row[:20].ljust(20, ".") for row in lines[i + 1:i + 21]]
    raise AssertionError("symbols.dat has no picture of %s%s" % (table, code))


def symbol_picture(symbol, turned=False):
    """What the map should draw of a symbol: its table's picture (the
    alternate table's for an overlay), the overlay character's drawn over
    it, turned to face east when asked."""
    table, code = symbol
    overlay = table not in "/\\"
    rows = xastir_picture("\\" if overlay else table, code)
    if turned:
        rows = [row[::-1] for row in rows]
    if overlay:
        over = xastir_picture("#", table)
        rows = ["".join(o if o not in ".~ " else b for b, o in zip(row, top))
                for row, top in zip(rows, over)]
    return rows


def picture_fault(pixels, rows):
    """Why a screenshot's 20 by 20 pixels are not the picture of `rows` of
    letters, or None: each letter one colour everywhere, no two letters one
    colour, 'q' black and 'm' white, as Xastir draws them. (Its '.' is
    transparent: the map shows through.)"""
    colours = {}
    for y, row in enumerate(rows):
        for x, letter in enumerate(row):
            if letter not in ".~ ":
                colours.setdefault(letter, set()).add(pixels[y][x][:3])
    for letter, seen in colours.items():
        if len(seen) != 1:
            return "letter %r is drawn in %d colours: %r" % (letter, len(seen), sorted(seen)[:4])
    drawn = {letter: seen.pop() for letter, seen in colours.items()}
    if len(set(drawn.values())) != len(drawn):
        return "two letters in one colour: %r" % drawn
    for letter, colour in (("q", (0, 0, 0)), ("m", (255, 255, 255))):
        if drawn.get(letter, colour) != colour:
            return "letter %r is %r, not %r" % (letter, drawn[letter], colour)
    return None


def screenshot_of(browser, box, size=20):
    """The page's pixels from the box's top left corner: size by size."""
    data = browser.call("Page.captureScreenshot", {"format": "png", "clip": {
        "x": box["left"], "y": box["top"], "width": size, "height": size, "scale": 1}},
        session=True)["data"]
    return png_pixels(base64.b64decode(data))[2]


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
    screenshots are), of every fourth pixel of every fourth row."""
    width, _, step, rows, _ = png_rows(data)
    colours = set()
    for line in rows[::4]:
        for x in range(0, width * step, step * 4):
            colours.add(bytes(line[x:x + 3]))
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
    s.monitor = Background([monitor_program, "--http", "0", "--fade", "2", "--tiles",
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


# Every tile the map asked for has been tried and is shown as it will
# stay: Leaflet fades each tile in (a failed one too) over 200 ms, and no
# transition (a zoom, a popup) is still running.
TILES_SETTLED = ("(function(){ const t = Array.from(document.querySelectorAll('.leaflet-tile'));"
                 " return t.length > 0 && t.every(e => e.style.opacity === '1') &&"
                 " document.getAnimations().length === 0; })()")


def screenshot(s, name):
    assert s.browser.wait_for(TILES_SETTLED), "%s: the map's tiles settle" % name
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


# The callsign <b>X as the monitor prints it: its '>' escaped.
ODD_CALL = "<b\\x3EX"


def test_a_callsign_that_is_html_is_shown_as_text(scene):
    browser = scene.browser
    scene.tnc.send(position(("<b>X", 0), 45.0, -73.0))
    odd = browser.wait_for("window.posbeam.markers().find(m => m.source === %s)"
                           % json.dumps(ODD_CALL))
    assert odd and odd["title"] == ODD_CALL and odd["label"] == ODD_CALL, \
        "<b>X is the marker's title and label, as text: %r" % odd
    assert browser.evaluate("document.querySelectorAll('#map b').length") == 0, \
        "no <b> element was made from the air's bytes"
    assert "&lt;b\\x3EX" in browser.evaluate(
        "Array.from(document.querySelectorAll('.station-label')).map(e => e.innerHTML).join()"), \
        "the label holds the text <b>X as printed"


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
    browser.evaluate("window.posbeam.map.closePopup() && true")


ROWS = "window.posbeam.rows()"


def rows(browser):
    return browser.evaluate(ROWS) or []


def test_the_list_keeps_the_station_heard_last_at_the_top_and_ages_tick(scene):
    browser = scene.browser
    listed = browser.wait_for("%s.length === 4 && %s" % (ROWS, ROWS))
    assert [r["source"] for r in listed or []][:2] == [ODD_CALL, "N0CALL"], \
        "the station heard last first: %r" % [r["source"] for r in listed or []]
    w1aw = next(r for r in listed if r["source"] == "W1AW")
    assert w1aw["symbol"] == "Velmora" and w1aw["position"] == "41.714775 -72.727260" and \
        w1aw["element"] == " ".join("%02x" % b for b in element(units(41.714775),
                                                               units(-72.727260))), \
        "a Velmora row: its mark, position and element: %r" % w1aw
    scene.tnc.send(position(("W1AW", 0), 41.8, -72.6))
    top = browser.wait_for("%s[0].source === 'W1AW' && %s[0]" % (ROWS, ROWS))
    assert top and top["position"] == "41.800000 -72.600000", \
        "a new frame puts its row at the top, live: %r" % top
    first = top["age"]
    ticked = browser.wait_for("(function(){ const r = %s.find(r => r.source === 'W1AW');"
                              " return r.age !== %s && r.age; })()" % (ROWS, json.dumps(first)))
    assert ticked and re.match(r"^\d+ s$", ticked), "the age ticks: %r then %r" % (first, ticked)


CAR = ("VA2CAR", 9)
HOUSE = ("VE2HSE", 0)


def test_aprs_stations_show_their_symbols_and_a_moving_one_its_course(scene):
    browser = scene.browser
    scene.tnc.send(aprs(CAR, "!4530.00N/07330.00W>045/030<b>X</b> & co") +
                   aprs(HOUSE, "=4531.20N\\07331.00W-QTH"))
    found = browser.wait_for("(function(){ const m = window.posbeam.markers();"
                             " return m.find(m => m.source === 'VE2HSE') &&"
                             " m.find(m => m.source === 'VA2CAR-9') && m; })()")
    got = {m["source"]: m for m in found or []}
    car, house, velmora = got.get("VA2CAR-9", {}), got.get("VE2HSE", {}), got.get("N0CALL", {})
    assert (car.get("symbol"), car.get("arrow"), car.get("arrowShown"), car.get("velmora")) == \
        ("/>", 45, True, False), "the car: its symbol and an arrow at 45 degrees: %r" % car
    assert (house.get("symbol"), house.get("arrowShown"), house.get("velmora")) == \
        ("\\-", False, False), "the house: its alternate table's symbol, no arrow: %r" % house
    assert (velmora.get("velmora"), velmora.get("symbol")) == (True, "V"), \
        "a Velmora station has its own mark: %r" % velmora
    # The list is made when the page next draws, after the markers.
    row = browser.wait_for("%s.find(r => r.source === 'VA2CAR-9')" % ROWS) or {}
    assert (row.get("symbol"), row.get("motion"), row.get("comment")) == \
        ("/>", "45\u00b0 30 kn", "<b>X</b> & co"), "the car's row: %r" % row
    assert browser.evaluate("document.querySelectorAll('#list b, #map b').length") == 0, \
        "the comment is text: no <b> element was made of it"


GATEWAY = ("VE2GW", 0)
WEATHER = ("VE2WX", 0)


def test_the_symbols_are_drawn_as_xastirs_pictures(scene):
    """With Debian's xastir-data, each symbol is drawn as its picture:
    the screenshot shows a car (turned to face its course east), a house
    of the alternate table, a gateway's diamond with an overlay digit on
    it, and a weather station, each pixel as symbols.dat has it."""
    needed_file(XASTIR_SYMBOLS, "browser")
    browser = scene.browser
    scene.tnc.send(aprs(GATEWAY, "!4529.00N307333.00W&gateway", [("WIDE1", 1, True)]) +
                   aprs(WEATHER, "!4532.00N/07333.00W_wx"))
    assert browser.wait_for("(function(){ const m = window.posbeam.markers();"
                            " return m.filter(m => ['VE2GW', 'VE2WX'].includes(m.source) &&"
                            " m.picture).length === 2; })()"), "the two are drawn as pictures"
    browser.evaluate("void window.posbeam.map.setView([45.508, -73.53], 13, { animate: false })")
    assert browser.wait_for(TILES_SETTLED), "the tiles settle"
    # The labels are placed when the page next draws.
    assert browser.wait_for("window.posbeam.labels().every(l => l.placed)")
    shown = markers_by_source(browser)
    for source, symbol, turned in (("VA2CAR-9", "/>", True), ("VE2HSE", "\\-", False),
                                   ("VE2GW", "3&", False), ("VE2WX", "/_", False)):
        m = shown[source]
        assert m["picture"] and m["turned"] == turned, "%s: %r" % (source, m)
        assert (m["overlay"] is not None) == (symbol[0] not in "/\\"), m
        fault = picture_fault(screenshot_of(browser, m["pictureBox"]),
                              symbol_picture(symbol, turned))
        assert fault is None, "%s's %s in the screenshot: %s" % (source, symbol, fault)
    screenshot(scene, "map-symbols.png")


def click_marker(browser, source):
    """A click on a station's marker: its popup opens."""
    browser.evaluate("window.posbeam.map.closePopup() && true")
    assert browser.wait_for("window.posbeam.popup() === null")
    m = markers_by_source(browser)[source]
    browser.evaluate("void window.posbeam.map.setView([%f, %f], window.posbeam.map.getZoom(),"
                     " { animate: false })" % (m["lat"], m["lon"]))
    m = markers_by_source(browser)[source]
    click(browser, m["pictureBox"] if m["picture"] else m["box"])
    return browser.wait_for("window.posbeam.popup()")


def test_the_popup_holds_what_the_list_knows(scene):
    """A station's popup: its symbol (with its picture and name), course
    and speed with their units, comment, header and the path it came by,
    position, time and frames."""
    browser = scene.browser
    car = click_marker(scene.browser, "VA2CAR-9")
    assert car and {k: car.get(k) for k in ("symbol", "course", "speed", "comment", "header")} == {
        "symbol": "/> Car (SSID -9)", "course": "45\u00b0", "speed": "30 kn (56 km/h)",
        "comment": "<b>X</b> & co", "header": "VA2CAR-9>APRS"}, car
    assert car["position"] == "45.500000 -73.500000" and car["received"].endswith(" UTC") and \
        car["frames"] == "1" and "path" not in car and "object" not in car, car
    assert browser.evaluate("document.querySelectorAll('.leaflet-popup b').length") == 0
    gateway = click_marker(browser, "VE2GW")
    assert gateway and gateway.get("path") == "WIDE1-1*" and \
        gateway.get("symbol", "").startswith("3& ") and "course" not in gateway, gateway
    assert browser.evaluate("(function(){ const p = document.querySelector("
                            "'.leaflet-popup .popup-picture .pic'); return p &&"
                            " p.style.display !== 'none' && p.style.backgroundPosition; })()") == \
        markers_by_source(browser)["VE2GW"]["picture"], "the popup shows the marker's picture"
    browser.evaluate("window.posbeam.map.closePopup() && true")


def click(browser, box):
    x, y = (box["left"] + box["right"]) / 2, (box["top"] + box["bottom"]) / 2
    for kind in ("mousePressed", "mouseReleased"):
        browser.call("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": "left",
                                                  "clickCount": 1}, session=True)


def test_a_click_on_a_row_centres_the_map_on_its_station(scene):
    browser = scene.browser
    for source, lat, lon in (("VE2ABC-5", 46.8, -71.2), ("VA2CAR-9", 45.5, -73.5)):
        row = next(r for r in rows(browser) if r["source"] == source)
        click(browser, row["box"])
        # At the centre of the map's view, to the pixel Leaflet rounds it to.
        centre = browser.wait_for(
            "(function(){ const m = window.posbeam.map, p = m.latLngToContainerPoint([%f, %f]),"
            " c = m.getSize().divideBy(2); return Math.abs(p.x - c.x) <= 1 &&"
            " Math.abs(p.y - c.y) <= 1 && [p.x, p.y]; })()" % (lat, lon))
        assert centre, "a click on %s's row centres the map on it: %r" % (
            source, browser.evaluate("window.posbeam.map.getCenter()"))
        selected = [r["source"] for r in rows(browser) if r["selected"]]
        assert selected == [source], "its row is the one selected: %r" % selected


def overlap(a, b):
    return a["left"] < b["right"] and b["left"] < a["right"] and \
        a["top"] < b["bottom"] and b["top"] < a["bottom"]


CLOSE = [("VE2AAA", 0), ("VE2BBB", 7), ("VE2CCC", 0), ("VE2DDD", 12)]


def test_the_labels_of_four_close_stations_do_not_overlap(scene):
    browser = scene.browser
    # Four stations a few hundred metres apart, east of the car and the house.
    reports = ["!4530.60N/07326.00W#digi", "!4530.50N/07325.80W_WX",
               "!4530.40N/07326.10W&igate", "!4530.50N/07326.20Wk047/012truck"]
    scene.tnc.send(b"".join(aprs(c, r) for c, r in zip(CLOSE, reports)) +
                   position(("VE2VEL", 0), 45.49, -73.425))
    names = [c + ("-%d" % n if n else "") for c, n in CLOSE]
    assert browser.wait_for("(function(){ const l = window.posbeam.labels();"
                            " return %s.every(n => l.some(x => x.source === n)); })()"
                            % json.dumps(names + ["VE2VEL"])), "the five are on the map"
    # Zoomed out, the four markers are closer than a label is wide; nearer,
    # the view of the README's screenshot, with the car and the house.
    for centre, zoom, closest in (([45.5, -73.45], 12, True), ([45.506, -73.468], 13, False)):
        browser.evaluate("void window.posbeam.map.setView(%s, %d, { animate: false })"
                         % (json.dumps(centre), zoom))
        labels = browser.wait_for("(function(){ const l = window.posbeam.labels()"
                                  ".filter(x => %s.includes(x.source));"
                                  " return l.length === 4 && l.every(x => x.shown) && l; })()"
                                  % json.dumps(names))
        assert labels, "zoom %d: all four labels are shown: %r" % (
            zoom, browser.evaluate("window.posbeam.labels()"))
        if closest:
            points = browser.evaluate(
                "window.posbeam.markers().filter(m => %s.includes(m.source)).map(m =>"
                " window.posbeam.map.latLngToContainerPoint([m.lat, m.lon]))" % json.dumps(names))
            spread = max(max(p["x"] for p in points) - min(p["x"] for p in points),
                         max(p["y"] for p in points) - min(p["y"] for p in points))
            assert spread < 30, "the four markers are closer than a label is wide (%d px)" % spread
        for i, a in enumerate(labels):
            for b in labels[i + 1:]:
                assert not overlap(a, b), "zoom %d: the labels of %s and %s overlap: %r %r" % (
                    zoom, a["source"], b["source"], a, b)
    screenshot(scene, "map.png")


def test_a_killed_object_leaves_the_map_and_the_list(scene):
    browser = scene.browser
    scene.tnc.send(aprs(("VE2OBJ", 0), ";BBQ      *092345z4529.00N/07328.00W;Saturday") +
                   aprs(("VE2OBJ", 0), ")AID1!4529.50N/07329.00W+first aid"))
    row = browser.wait_for("(function(){ const r = %s; return r.some(r => r.source === 'AID1')"
                           " && r.find(r => r.source === 'BBQ'); })()" % ROWS)
    assert row and row["sender"] == "object of VE2OBJ" and row["symbol"] == "/;", \
        "the object is listed under its name, with its sender: %r" % row
    popup = click_marker(browser, "BBQ")
    assert popup and (popup.get("object"), popup.get("sender"), popup.get("comment")) == \
        ("BBQ", "VE2OBJ", "Saturday"), "the object's popup: its name and sender: %r" % popup
    browser.evaluate("window.posbeam.map.closePopup() && true")
    _, _, body = http_get(scene.http_port, "/positions.geojson")
    bbq = next(f["properties"] for f in json.loads(body)["features"]
               if f["properties"]["source"] == "BBQ")
    assert (bbq["kind"], bbq["sender"]) == ("object", "VE2OBJ"), bbq
    scene.tnc.send(aprs(("VE2OBJ", 0), ";BBQ      _092345z4529.00N/07328.00W;"))
    assert browser.wait_for("!window.posbeam.markers().some(m => m.source === 'BBQ') &&"
                            " !%s.some(r => r.source === 'BBQ') &&"
                            " !window.posbeam.labels().some(l => l.source === 'BBQ')" % ROWS), \
        "the killed object leaves the map, its label and the list"
    status, _, body = http_get(scene.http_port, "/positions.geojson")
    sources = [f["properties"]["source"] for f in json.loads(body)["features"]]
    assert status == 200 and "BBQ" not in sources and "AID1" in sources, sources
    # A new station takes the place the object left, and shows at once.
    scene.tnc.send(aprs(("VA2NEW", 0), "!4528.00N/07327.00W-"))
    assert browser.wait_for("window.posbeam.markers().some(m => m.source === 'VA2NEW')"), \
        "a new station in the place the object left is on the map"
    # The item is killed too: its place stays free for the replay below.
    scene.tnc.send(aprs(("VE2OBJ", 0), ")AID1_4529.50N/07329.00W+"))
    assert browser.wait_for("!window.posbeam.markers().some(m => m.source === 'AID1')"), \
        "the killed item leaves the map"


# Four stations far from the others and from each other, each heading
# along one of the label's first places; their comments in UTF-8, and one
# with a byte that is no UTF-8.
HEADINGS = [(("VE3EST", 0), "!4400.00N/07800.00W>090/030Montr\xc3\xa9al", 90, "Montr\u00e9al"),
            (("VE3WST", 0), "!4400.00N/08000.00W>270/030\xce\xb1\xce\xb2", 270, "\u03b1\u03b2"),
            (("VE3NTH", 0), "!4600.00N/07800.00W>360/030", 360, ""),
            (("VE3STH", 0), "!4600.00N/08000.00W>180/030caf\xff", 180, "caf\ufffd")]


def test_a_moving_stations_arrow_is_not_under_a_label(scene):
    browser = scene.browser
    scene.tnc.send(b"".join(aprs(c, r) for c, r, _, _ in HEADINGS))
    names = [c for (c, _), _, _, _ in HEADINGS]
    found = browser.wait_for("(function(){ const m = window.posbeam.markers()"
                             ".filter(m => %s.includes(m.source));"
                             " return m.length === 4 && m; })()" % json.dumps(names))
    assert found, "the four are on the map"
    # Their labels are placed when the page next draws, after the markers.
    placed = browser.wait_for("(function(){ const l = window.posbeam.labels();"
                              " return %s.every(n => l.some(x => x.source === n && x.placed)) &&"
                              " l; })()" % json.dumps(names))
    assert placed, "the four labels are placed"
    labels = [x for x in placed if x["shown"]]
    for m in found:
        course = next(c for (call, _), _, c, _ in HEADINGS if call == m["source"])
        assert (m["arrow"], m["arrowShown"]) == (course, True), m
        covered = [x["source"] for x in labels if overlap(m["arrowBox"], x)]
        assert not covered, "%s heading %d: its arrow is under the label of %r" % (
            m["source"], course, covered)
    listed = {r["source"]: r["comment"] for r in browser.wait_for(
        "(function(){ const r = %s; return %s.every(n => r.some(x => x.source === n)) && r; })()"
        % (ROWS, json.dumps(names))) or []}
    for (call, _), _, _, comment in HEADINGS:
        assert listed.get(call) == comment, "%s's comment, as UTF-8: %r" % (call, listed.get(call))


def test_an_object_named_like_a_station_is_a_marker_of_its_own(scene):
    """The object neither takes the house's marker nor moves it; its kill
    takes off the object and leaves the house."""
    browser = scene.browser
    scene.tnc.send(aprs(("VE2OBJ", 0), ";VE2HSE   *092345z4529.00N/07331.00W;fake"))
    named = "window.posbeam.markers().filter(m => m.source === 'VE2HSE')"
    both = browser.wait_for("%s.length === 2 && %s" % (named, named))
    assert both and sorted(m["kind"] for m in both) == ["object", "position"], \
        "the house and the object of its name: %r" % both
    house = next(m for m in both if m["kind"] == "position")
    assert near(house["lat"], 45.52) and near(house["lon"], -73.516667) and house["track"] == 1, \
        "the house is where it was, its track not run to the object: %r" % house
    rows_of = "%s.filter(r => r.source === 'VE2HSE').map(r => r.sender)" % ROWS
    assert sorted(browser.wait_for("%s.length === 2 && %s" % (rows_of, rows_of)) or []) == \
        ["", "object of VE2OBJ"], "two rows, the object's with its sender"
    scene.tnc.send(aprs(("VE2OBJ", 0), ";VE2HSE   _092345z4529.00N/07331.00W;"))
    left = browser.wait_for("%s.length === 1 && %s" % (named, named))
    assert left and left[0]["kind"] == "position" and near(left[0]["lat"], 45.52), \
        "the kill leaves the house: %r" % left


def test_characters_that_turn_the_direction_are_shown_as_marks(scene):
    """A right-to-left override and an isolate in a comment are shown as
    visible marks and turn nothing round; each text from the air is laid
    out on its own."""
    browser = scene.browser
    scene.tnc.send(aprs(("VE3RTL", 0), "!4700.00N/07900.00W-abc\xe2\x80\xaedef\xe2\x81\xa6g"))
    row = browser.wait_for("%s.find(r => r.source === 'VE3RTL')" % ROWS) or {}
    assert row.get("comment") == "abc[U+202E]def[U+2066]g", \
        "the controls are marks, the text as it came: %r" % row
    assert browser.evaluate(
        "Array.from(document.querySelectorAll('.row-comment, .row-call, .station-label'))"
        ".every(e => getComputedStyle(e).unicodeBidi === 'isolate')"), \
        "comments, names and labels are each laid out on their own"


def faded(browser, source):
    m = next(m for m in browser.evaluate(MARKERS) if m["source"] == source)
    r = next(r for r in rows(browser) if r["source"] == source)
    label = next(x for x in browser.evaluate("window.posbeam.labels()") if x["source"] == source)
    return m["faded"], label["faded"], r["faded"]


def test_a_station_not_heard_for_fade_minutes_fades(scene):
    browser = scene.browser
    assert browser.evaluate("window.posbeam.fadeMinutes()") == 2, "--fade 2 reaches the page"
    heard = browser.evaluate("Date.parse(window.posbeam.markers()"
                             ".find(m => m.source === 'VE2HSE').received)")
    # The car is heard again at least a second after the house.
    assert browser.wait_for("Date.now() >= %d" % (heard + 1000))
    scene.tnc.send(aprs(CAR, "!4530.10N/07330.00W>045/030"))
    assert browser.wait_for("Date.parse(window.posbeam.markers()"
                            ".find(m => m.source === 'VA2CAR-9').received) >= %d"
                            % (heard + 1000)), "the car is heard again"
    browser.evaluate("window.posbeam.setTime(%d)" % (heard + 119500))
    assert faded(browser, "VE2HSE") == (False, False, False), "not faded before two minutes"
    browser.evaluate("window.posbeam.setTime(%d)" % (heard + 120500))
    assert faded(browser, "VE2HSE") == (True, True, True), \
        "two minutes after: the house's marker, label and row are faded"
    assert faded(browser, "VA2CAR-9") == (False, False, False), "the car, heard since, is not"
    row = next(r for r in rows(browser) if r["source"] == "VE2HSE")
    assert row["age"] == "2 min 0 s", "the age by the page's clock: %r" % row["age"]
    browser.evaluate("window.posbeam.setTime(null)")
    assert faded(browser, "VE2HSE") == (False, False, False), "back on the clock"


def view(browser):
    return browser.evaluate("window.posbeam.view()")


def control(browser, selector):
    """A click on one of the map's controls."""
    click(browser, browser.evaluate("(function(){ const r = document.querySelector(%s)"
                                    ".getBoundingClientRect(); return { left: r.left, top: r.top,"
                                    " right: r.right, bottom: r.bottom }; })()"
                                    % json.dumps(selector)))


ALL_IN_VIEW = ("(function(){ const b = window.posbeam.map.getBounds();"
               " return window.posbeam.markers().every(m => b.contains([m.lat, m.lon])); })()")


def test_the_operators_zoom_is_kept_and_show_all_brings_the_view_back(scene):
    """After the + button, a new position moves its marker and leaves the
    view as the operator made it, after the map's whole work has run;
    "show all" brings every station into view again."""
    browser = scene.browser
    control(browser, ".show-all a")
    assert browser.wait_for("window.posbeam.view().auto") and browser.wait_for(ALL_IN_VIEW), \
        "show all: every station in view"
    zoom = view(browser)["zoom"]
    control(browser, ".leaflet-control-zoom-in")
    assert browser.wait_for("window.posbeam.view().zoom === %d &&"
                            " document.getAnimations().length === 0" % (zoom + 1)), \
        "the + button zooms in: %r" % view(browser)
    kept = view(browser)
    assert not kept["auto"], "the operator's zoom ends the automatic view"
    passes = browser.evaluate("window.posbeam.passes()")
    scene.tnc.send(position(("N0CALL", 0), 30.0, -90.0))
    assert browser.wait_for("(function(){ const m = window.posbeam.markers()"
                            ".find(m => m.source === 'N0CALL'); return m.lat === 30 &&"
                            " window.posbeam.passes() > %d; })()" % passes), \
        "the new position is shown, and the map's whole work has run since"
    assert view(browser) == kept, "the view stays as the operator made it"
    control(browser, ".show-all a")
    assert browser.wait_for("window.posbeam.view().auto") and browser.wait_for(ALL_IN_VIEW), \
        "show all: every station in view again, N0CALL's new place too"


def test_on_a_phone_the_list_folds_away_behind_a_button(scene):
    """Below 700 px wide the map takes the whole width and the list opens
    over it from a button (390 px: a phone; 500 px)."""
    browser = scene.browser
    try:
        for width in (390, 500):
            browser.call("Emulation.setDeviceMetricsOverride", {
                "width": width, "height": 700, "deviceScaleFactor": 1, "mobile": True},
                session=True)
            layout = browser.wait_for(
                "(function(){ const m = document.getElementById('map').getBoundingClientRect(),"
                " l = document.getElementById('list'), b = document.getElementById('list-button');"
                " return m.width === window.innerWidth && window.innerWidth === %d &&"
                " l.offsetParent === null && b.offsetParent !== null &&"
                " window.posbeam.map.getSize().x === %d && { button: b.textContent }; })()"
                % (width, width))
            assert layout, "%d px: the map is the whole width, the list folded" % width
            assert layout["button"] == "stations (%d)" % len(markers_by_source(browser)), layout
            control(browser, "#list-button")
            listed = browser.wait_for("document.getElementById('list').offsetParent !== null &&"
                                      " %s.length" % ROWS)
            assert listed == len(markers_by_source(browser)), "the button opens the list"
            if width == 390:
                screenshot(scene, "map-phone.png")
            control(browser, "#list-button")
            assert browser.wait_for("document.getElementById('list').offsetParent === null"), \
                "and folds it again"
    finally:
        browser.call("Emulation.clearDeviceMetricsOverride", session=True)
    assert browser.wait_for("document.getElementById('list').offsetParent !== null &&"
                            " document.getElementById('list-button').offsetParent === null"), \
        "wide again: the list beside the map"


def test_offline_the_grid_every_marker_and_the_list_stay(scene):
    browser = scene.browser
    scene.tiles.stop()
    before = scene.tiles.requests
    heard = sorted(m["source"] for m in browser.evaluate(MARKERS))
    assert "AID1" not in heard and "BBQ" not in heard and len(heard) == 19, heard
    browser.navigate("about:blank")
    browser.navigate("http://127.0.0.1:%d/" % scene.http_port)
    offline = browser.wait_for("(%s || []).length === %d && %s" % (MARKERS, len(heard), MARKERS))
    assert sorted(m["source"] for m in offline or []) == heard, \
        "offline: every marker is there, the killed ones' places passed by: %r" % [
            m["source"] for m in offline or []]
    listed = browser.wait_for("(function(){ const r = %s.map(r => r.source).sort();"
                              " return r.length === %d && r; })()" % (ROWS, len(heard)))
    assert listed == heard, "offline: the list is there"
    newest = rows(browser)[0]["source"]
    want = "live: %d stations, last %s" % (len(heard), newest)
    assert browser.wait_for("document.getElementById('status').textContent === %s"
                            % json.dumps(want)), \
        "the status bar names the station the list has at its top: %r, not %r" % (
            browser.evaluate("document.getElementById('status').textContent"), want)
    assert browser.wait_for(TILES_SETTLED), "offline: every tile the map asked for was tried"
    assert browser.evaluate("window.posbeam.gridLines() > 0"), "offline: the grid is drawn"
    assert browser.evaluate("document.querySelectorAll('img.leaflet-tile-loaded').length") == 0, \
        "offline: no tile is loaded"
    assert scene.tiles.requests == before, "offline: no tile came"
    screenshot(scene, "map-offline.png")


def test_after_a_burst_of_1000_frames_the_page_has_the_whole_map(scene):
    """1,000 positions of 300 stations in one go from the TNC (a TNC's
    buffer let go): the page then shows exactly the map's stations."""
    browser = scene.browser
    burst = b"".join(aprs(("B%03d" % (i % 300), 0), "!%07.2fN/%08.2fW-" % (
        4000 + i % 300 // 20 * 2, 7300 + i % 20 * 2)) for i in range(1000))
    before = sum(1 for l in scene.monitor.output() if l.startswith("B"))
    scene.tnc.send(burst)
    assert wait_until(lambda: sum(1 for l in scene.monitor.output() if l.startswith("B")) >=
                      before + 1000), "the monitor hears the burst"
    _, _, body = http_get(scene.http_port, "/positions.geojson")
    mapped = sorted(f["properties"]["source"] for f in json.loads(body)["features"]
                    if f["geometry"]["type"] == "Point")
    assert len(mapped) == 256, len(mapped)
    shown = browser.wait_for("(function(){ const m = window.posbeam.markers().map(m => m.source)"
                             ".sort(); return JSON.stringify(m) === %s && m; })()"
                             % json.dumps(json.dumps(mapped, separators=(",", ":"))))
    assert shown == mapped, "the page shows the map's 256 stations: %d shown, %r" % (
        len(browser.evaluate(MARKERS)), sorted(set(mapped) ^ set(
            m["source"] for m in browser.evaluate(MARKERS)))[:10])
    assert browser.wait_for("%s.length === 256" % ROWS), "and lists them"


def test_the_monitor_ends_cleanly(scene):
    status, stderr = scene.monitor.stop()
    assert (status, stderr) == (0, ""), "the monitor ends cleanly"


def test_a_page_whose_monitor_starts_again_shows_only_what_it_has(scene, monitor_program,
                                                                  tmp_path):
    """The page's stream opens again by itself, to a monitor started on the
    same port that has heard one station: the page shows that one alone,
    not the stations of the monitor before it."""
    browser = scene.browser
    assert len(browser.evaluate(MARKERS)) > 1, "the page still shows the stations it had"
    capture = tmp_path / "one.kiss"
    capture.write_bytes(position(("VE9NEW", 0), 47.0, -70.0))
    again = Background([monitor_program, "--http", "127.0.0.1:%d" % scene.http_port,
                        str(capture)])
    try:
        assert map_port(again) == scene.http_port, "the same port"
        shown = browser.wait_for("(function(){ const m = %s; return m.length === 1 &&"
                                 " m[0].source === 'VE9NEW' && %s.length === 1 && m; })()"
                                 % (MARKERS, ROWS))
        assert shown, "only the new monitor's station is on the page: %r" % [
            m["source"] for m in browser.evaluate(MARKERS)]
    finally:
        again.stop()


def test_without_xastir_data_a_symbol_is_its_characters(scene, monitor_program, tmp_path):
    """A system without xastir-data (its folder hidden here in a mount
    namespace of the monitor's own): the page has no pictures and shows
    each symbol's characters; and the automatic view zooms in as far as
    three stations 300 m apart need."""
    browser = scene.browser
    empty = tmp_path / "empty"
    empty.mkdir()
    capture = tmp_path / "three.kiss"
    capture.write_bytes(aprs(("VA2CAR", 9), "!4530.00N/07330.00W>045/030") +
                        aprs(("VE2HSE", 0), "!4530.10N\\07330.10W-") +
                        aprs(("VE2GW", 0), "!4530.20N307330.00W&"))
    command = [monitor_program, "--http", "0", str(capture)]
    if os.path.isdir("/usr/share/xastir"):
        command = (["unshare", "--mount", "--propagation", "private"] +
                   (["--map-root-user"] if os.geteuid() != 0 else []) +
                   ["sh", "-c", 'mount --bind "$0" /usr/share/xastir && exec "$@"', str(empty)] +
                   command)
    bare = Background(command)
    try:
        port = map_port(bare)
        assert http_get(port, "/symbols.png")[0] == 404, "no sheet without symbols.dat"
        browser.navigate("http://127.0.0.1:%d/" % port)
        shown = browser.wait_for("(function(){ const m = %s; return m.length === 3 &&"
                                 " window.posbeam.view().zoom > 10 && m; })()" % MARKERS)
        assert shown, "three stations, as close as they need: %r" % view(browser)
        for m in shown:
            assert m["picture"] is None and m["overlay"] is None, m
        assert sorted(m["symbol"] for m in shown) == ["/>", "3&", "\\-"], shown
        assert browser.evaluate("Array.from(document.querySelectorAll('.station-marker .sym'))"
                                ".every(e => e.offsetParent !== null)"), "their characters are shown"
        assert browser.wait_for(ALL_IN_VIEW), "all in view"
        status, stderr = bare.stop()
        assert (status, stderr) == (0, ""), (status, stderr)
    finally:
        bare.stop()
