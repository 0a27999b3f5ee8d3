"""posbeam-monitor as a receiving station: the client of a TNC's KISS TCP
port (a TNC of the test's own, which goes away and comes back), the live
map's HTTP server (its paths, its limits, its escaping, its state against
the printed lines), and map files that go on across runs.

    python3 -B -m pytest tests/monitor/receive_test.py --build BUILD_DIR
"""
import calendar
import http.client
import json
import os
import re
import select
import shutil
import socket
import subprocess
import time
import xml.etree.ElementTree as ET

import pytest

from support import (PID_NO_LAYER3, http_get, read_until, WAIT, Background, connecting_to, element,
                     frame, kiss, map_port, png_pixels, read_by_peer, units, unused_port,
                     wait_until)

# Where Debian's libjs-leaflet puts Leaflet, the monitor's default.
LEAFLET_DIR = "/usr/share/javascript/leaflet"


def position_frame(source, lat, lon, digis=()):
    return frame(source, ("APZ001", 0), list(digis), element(units(lat), units(lon)))


def raw_request(port, data, timeout=WAIT):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.sendall(data)
    out = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        out += chunk
    s.close()
    return out


def frame_lines(m):
    return [l for l in m.output() if ": position " in l]


def wait_lines(m, count):
    wait_until(lambda: len(frame_lines(m)) >= count, WAIT, 0.02)
    return frame_lines(m)


def count_exact(m, line):
    return sum(1 for l in m.output() if l == line)


# ---------------------------------------------------------------- --connect

SENT = [(("N0CALL", 0), 49.05, -72.02, [("WIDE1", 1, True)]),
        (("N1ABC", 7), -33.5, 151.25, []),
        (("N0CALL", 0), 49.1, -72.1, [])]


@pytest.fixture
def connected(start_monitor, tnc):
    """posbeam-monitor --http 0 --connect to the test's TNC, which has sent
    three positions (one split across two sends, two in one send): the
    monitor, its map's port, the TNC."""
    m = start_monitor(["--http", "0", "--connect", "127.0.0.1:%d" % tnc.port])
    port = map_port(m)
    m.expect(r"^connected to 127\.0\.0\.1:%d$" % tnc.port, "--connect says it is connected")
    # One frame split across two sends, two in one: the decoder sees a stream.
    stream = b"".join(kiss(position_frame(s, la, lo, d)) for s, la, lo, d in SENT)
    tnc.send(stream[:9])
    assert wait_until(lambda: read_by_peer(tnc.wait_client())), "the first part is read alone"
    tnc.send(stream[9:])
    return m, port, tnc


def test_http_port_0_serves_the_map_on_the_port_named(connected):
    _, port, _ = connected
    assert port != 0
    status, _, _ = http_get(port, "/")
    assert status == 200, "the port in \"map at\" serves the map"


def test_connect_prints_every_frame_exactly(connected):
    m, _, _ = connected
    assert wait_lines(m, 3) == [
        "N0CALL>APZ001,WIDE1-1*: position 49.050000 -72.020000 altitude 1000000",
        "N1ABC-7>APZ001: position -33.500000 151.250000 altitude 1000000",
        "N0CALL>APZ001: position 49.100000 -72.100000 altitude 1000000"]


def test_the_maps_state_is_the_printed_lines_state(connected):
    m, port, _ = connected
    assert len(wait_lines(m, 3)) == 3, m.describe()
    status, headers, body = http_get(port, "/positions.geojson")
    assert (status, headers.get("content-type")) == (200, "application/geo+json")
    doc = json.loads(body)
    points = {f["properties"]["source"]: f for f in doc["features"]
              if f["geometry"]["type"] == "Point"}
    tracks = {f["properties"]["source"]: f for f in doc["features"]
              if f["geometry"]["type"] == "LineString"}
    assert sorted(points) == ["N0CALL", "N1ABC-7"], "one Point per station"
    n0 = points["N0CALL"]
    assert n0["geometry"].get("coordinates") == [-72.1, 49.1], \
        "a station's Point is its last position"
    assert (n0["properties"].get("frames"), n0["properties"].get("header")) == \
        (2, "N0CALL>APZ001"), "frames and header of the last frame"
    assert re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$", n0["properties"].get("received", "")), \
        "received is ISO 8601 UTC: %r" % n0["properties"].get("received")
    assert sorted(tracks) == ["N0CALL"], "a LineString only for a station with two positions"
    assert tracks["N0CALL"]["properties"].get("track") is True
    assert tracks["N0CALL"]["geometry"]["coordinates"] == [[-72.02, 49.05], [-72.1, 49.1]], \
        "the track, oldest first"


def test_a_lost_tnc_is_waited_for_and_connected_again(connected):
    m, port, tnc = connected
    where = re.escape("127.0.0.1:%d" % tnc.port)
    assert len(wait_lines(m, 3)) == 3, m.describe()
    tnc.stop()
    m.expect(r"^lost %s \(closed by the TNC\); trying again in 1 s$" % where,
             "a lost TNC is said, with the first delay")
    m.expect(r"^cannot connect to %s \(connect: Connection refused\); trying again in 2 s$"
             % where, "a refused connect is said, and the delay grows")
    status, _, _ = http_get(port, "/positions.geojson")
    assert status == 200, "the map is served while the TNC is away"
    back = tnc.again(tnc.port)  # on the same port
    assert wait_until(lambda: count_exact(m, "connected to 127.0.0.1:%d" % tnc.port) == 2), \
        "connected again when the TNC is back: %s" % m.describe()
    back.send(kiss(position_frame(("N2XYZ", 0), 10.0, 20.0)))
    m.expect(r"^N2XYZ>APZ001: position 10\.000000 20\.000000 ",
             "frames after the reconnect are decoded")
    status, stderr = m.stop()
    assert (status, stderr) == (0, ""), "a stop ends it cleanly"
    assert tnc.from_clients == b"" and back.from_clients == b"", \
        "the monitor never sends to the TNC"


def test_a_silent_tnc_is_waited_for_until_a_signal(start_monitor, tnc):
    m = start_monitor(["--connect", "127.0.0.1:%d" % tnc.port])
    m.expect(r"^connected to ", "connects to a silent TNC")
    time.sleep(0.5)  # a while of silence, which is what is checked
    assert m.process.poll() is None, "a silent TNC does not end the monitor"
    started = time.monotonic()
    status, _ = m.stop()
    took = time.monotonic() - started
    assert status == 0 and took < 2, "SIGTERM ends the wait at once (status %d, %.2f s)" % (
        status, took)


def test_a_tnc_that_answers_no_connect(start_monitor):
    """A TNC whose queue is full answers no connect: the try is bounded, the
    map is served meanwhile, and a signal ends the wait at once."""
    full = socket.socket()
    full.bind(("127.0.0.1", 0))
    full.listen(0)
    queued = []
    try:
        for _ in range(3):
            c = socket.socket()
            c.setblocking(False)
            try:
                c.connect(full.getsockname())
            except BlockingIOError:
                pass
            queued.append(c)
        # Full once one of them is connected: a queue of length 0 holds
        # one connection, and the system drops the others' tries.
        assert select.select([], queued, [], WAIT)[1], "the listen queue fills"
        full_port = full.getsockname()[1]
        unanswered = connecting_to(full_port)  # the tries the queue dropped
        where = "127.0.0.1:%d" % full_port
        m = start_monitor(["--http", "0", "--connect", where])
        port = map_port(m)
        # The map is asked for while the monitor's connect waits.
        assert wait_until(lambda: connecting_to(full_port) > unanswered), \
            "the monitor's connect waits: %s" % m.describe()
        started = time.monotonic()
        status, _, _ = http_get(port, "/positions.geojson")
        took = time.monotonic() - started
        assert status == 200 and took < 1, \
            "the map is served while a connect waits (%d, %.2f s)" % (status, took)
        m.expect(r"^cannot connect to %s \(connect: timed out after 5 s\); trying again in 1 s$"
                 % re.escape(where),
                 "a connect that is not answered gives up after 5 s and is tried again")
        m.expect(r"^cannot connect to %s \(connect: timed out after 5 s\); trying again in 2 s$"
                 % re.escape(where), "... again, and the delay grows")
        # Into the third connect: the second one's try gone, a new one
        # waiting.
        assert wait_until(lambda: connecting_to(full_port) == unanswered)
        assert wait_until(lambda: connecting_to(full_port) > unanswered), \
            "the third connect waits: %s" % m.describe()
        started = time.monotonic()
        status, _ = m.stop()
        took = time.monotonic() - started
        assert status == 0 and took < 1.5, \
            "SIGTERM ends a connect under way at once (%d, %.2f s)" % (status, took)
    finally:
        for c in queued:
            c.close()
        full.close()


def test_a_tnc_not_up_yet_is_waited_for(start_monitor):
    nobody = unused_port()  # bound, never listening: a connect is refused
    try:
        port = nobody.getsockname()[1]
        m = start_monitor(["--connect", "127.0.0.1:%d" % port])
        m.expect(r"^cannot connect to 127\.0\.0\.1:%d \(connect: Connection refused\); "
                 r"trying again in 1 s$" % port, "a TNC not up yet is waited for")
    finally:
        nobody.close()


@pytest.mark.parametrize("args, status, message", [
    (["--connect", "127.0.0.1:0"], 2, "--connect: port must be 1-65535"),
    (["--connect", "127.0.0.1:65536"], 2, "--connect: port must be 1-65535"),
    (["--connect", "8001"], 2, "--connect: expected HOST:PORT"),
    (["--connect", ":8001"], 2, "--connect: expected HOST:PORT"),
    (["--device", "tcp:127.0.0.1:x"], 2, "--device: port must be 1-65535"),
    (["--device", "tcp:127.0.0.1:0"], 2, "--device: port must be 1-65535"),
    (["--connect", "127.0.0.1:1", "--listen", "8001"], 2, "--listen: one source only"),
    (["--tiles", "http://127.0.0.1/{z}/{x}/{y}.png", "-"], 2, "--tiles: only with --http"),
    (["--http", "1", "--tiles", "file:///etc/{z}/{x}/{y}", "-"], 2,
     "--tiles: expected an http:// or https:// URL"),
    (["--http", "1", "--tiles", "http://127.0.0.1/tile.png", "-"], 2,
     "--tiles: the URL needs {z}, {x} and {y}"),
    (["--http", "1", "--tiles-attribution", "Tiles & co", "-"], 2,
     "--tiles-attribution: only with --tiles"),
    (["--http", "1", "--tiles", "http://127.0.0.1/{z}/{x}/{y}.png", "--tiles-attribution",
      "two\nlines", "-"], 2, "--tiles-attribution: no control characters"),
    (["--http", "1", "--tiles", "http://127.0.0.1/{z}/{x}/{y}.png", "--tiles-attribution",
      "x" * 1024, "-"], 2, "--tiles-attribution: longer than 1023 bytes"),
    (["--symbols", "/usr/share/xastir/symbols", "-"], 2, "--symbols: only with --http"),
    (["--leaflet", "/usr/share/javascript/leaflet", "-"], 2, "--leaflet: only with --http"),
    (["--http", "70000", "-"], 2, "--http: port must be 0-65535"),
    # A name the resolver refuses at once (no lookup leaves the machine).
    (["--connect", "no_such_host!:8001"], 1,
     "--connect no_such_host!:8001: getaddrinfo: Name or service not known"),
], ids=lambda v: " ".join(v)[:60] if isinstance(v, list) else None)
def test_bad_addresses_are_refused(monitor_program, args, status, message):
    run = subprocess.run([monitor_program] + args, capture_output=True, text=True, timeout=WAIT,
                         stdin=subprocess.DEVNULL)
    assert run.returncode == status and run.stderr.startswith("posbeam-monitor: " + message), \
        "status %d, %r" % (run.returncode, run.stderr[:120])


def test_device_tcp_is_connect(start_monitor, tnc):
    m = start_monitor(["--device", "tcp:127.0.0.1:%d" % tnc.port])
    m.expect(r"^connected to 127\.0\.0\.1:%d$" % tnc.port,
             "--device tcp:HOST:PORT connects as --connect does")
    tnc.stop()
    m.expect(r"^lost 127\.0\.0\.1:%d " % tnc.port, "and connects again when the TNC goes away")


def test_connect_with_every_output(start_monitor, tnc, tmp_path):
    pcap, geojson, gpx = (str(tmp_path / ("c." + e)) for e in ("pcap", "geojson", "gpx"))
    m = start_monitor(["--count", "2", "--pcap", pcap, "--geojson", geojson, "--gpx", gpx,
                       "--connect", "127.0.0.1:%d" % tnc.port])
    tnc.send(kiss(position_frame(("N0CALL", 0), 1.0, 2.0)) + b"\xc0\x00\x01\xc0" +
             kiss(position_frame(("N1ABC", 0), 3.0, 4.0)))
    status = m.process.wait(timeout=WAIT)
    assert status == 0, "--count ends a --connect run: %s" % m.describe()
    m.stop()
    with open(pcap, "rb") as f:
        assert len(f.read()) > 24, "--pcap records the frames"
    assert len(json.load(open(geojson))["features"]) == 2, "--geojson has both positions"
    assert len(ET.parse(gpx).getroot()) == 2, "--gpx has both positions"


# ---------------------------------------------------------------- --http

@pytest.fixture(scope="module")
def served(monitor_program, tmp_path_factory):
    """posbeam-monitor --http 127.0.0.1:0 on a capture with a callsign that
    is HTML and a path with '&' and '"': the monitor and its map's port."""
    capture = tmp_path_factory.mktemp("served") / "air.kiss"
    with open(capture, "wb") as f:
        f.write(kiss(position_frame(("<b>X", 0), 48.0, -71.0, [("W&\"1", 1, True)])))
        f.write(kiss(position_frame(("N0CALL", 0), 49.0, -72.0)))
    m = Background([monitor_program, "--http", "127.0.0.1:0", str(capture)])
    try:
        port = map_port(m)
        m.expect(r"^end of input; the map is served until the monitor is stopped$",
                 "a file source that ends leaves the map up")
        yield m, port
    finally:
        m.stop()


def test_the_map_stays_up_after_the_files_end(served):
    m, port = served
    time.sleep(0.3)  # a while after the end, in which it must not end
    assert m.process.poll() is None, "the monitor keeps serving after the file's end"
    assert http_get(port, "/")[0] == 200


def test_the_page_runs_only_its_own_scripts_and_holds_nothing_from_the_air(served):
    _, port = served
    status, headers, page = http_get(port, "/")
    assert status == 200 and headers.get("content-type", "").startswith("text/html"), \
        "/ is the page"
    assert "script-src 'self'" in headers.get("content-security-policy", ""), \
        "the page may run only its own scripts"
    assert b"<b>" not in page and b"\\u003cb\\u003eX" not in page and b"W&" not in page, \
        "no text from the air is in the page itself"
    assert b"https://tile.openstreetmap.org/{z}/{x}/{y}.png" in page and \
        b"OpenStreetMap" in page, "the default tiles are OpenStreetMap's, with their attribution"


def test_the_page_its_style_and_script_are_the_files_of_the_tree(served, source):
    """What the browser gets is page/'s files byte for byte, the page with
    its configuration where the placeholder stands."""
    _, port = served
    page_dir = os.path.join(source, "src", "monitor", "page")

    def read(name):
        with open(os.path.join(page_dir, name), "rb") as f:
            return f.read()
    before, after = read("map.html").split(b"@CONFIG@")
    page = http_get(port, "/")[2]
    assert page.startswith(before) and page.endswith(after), page[:200]
    config = json.loads(page[len(before):len(page) - len(after)])
    assert set(config) == {"tiles", "attribution", "fade", "symbols"}, config
    assert http_get(port, "/map.js")[2] == read("map.js")
    assert http_get(port, "/map.css")[2] == read("map.css")


def page_config(page):
    """The configuration the monitor put into its page."""
    return json.loads(page.split(b'<script id="config" type="application/json">', 1)[1]
                      .split(b"</script>", 1)[0])


def picture(rows):
    """A symbol's picture of 20 rows, the first ones given, the rest '.'."""
    return "\n".join(rows + ["." * 20] * (20 - len(rows))) + "\n"


# A symbols.dat of the test's own, in Xastir's form: a car that faces left
# (its second row cut short, as one in Debian's file is, and a letter that
# is no colour), a gateway given twice, an overlay character, and a table
# the map does not draw from.
CAR = ["qqmmjj..............", "qm", "Zqmj................"]
SYMBOLS = ("# comment lines, and a description after the code\n"
           "TABLE /\n" "APRS >             l Car (SSID -9)\n" + picture(CAR) +
           "TABLE \\\n" "APRS &               Gateway\n" + picture(["mmmm"]) +
           "#\nAPRS &               a second picture, not the one kept\n" + picture(["qqqq"]) +
           "TABLE #\n" "APRS 3\n" + picture(["..q."]) +
           "TABLE ~\n" "APRS 0\n" + picture(["jjjj"]))
# The colours Xastir gives these letters: black, white, red2.
COLOURS = {"q": (0, 0, 0, 255), "m": (255, 255, 255, 255), "j": (0xEE, 0, 0, 255)}


def test_the_symbols_are_a_sheet_of_the_files_pictures(start_monitor, tmp_path):
    """--symbols DIR: the page's index names each picture's cell, and
    /symbols.png has each one's pixels in its cell, each letter in its
    colour and the rest transparent."""
    (tmp_path / "symbols.dat").write_text(SYMBOLS)
    m = start_monitor(["--http", "0", "--symbols", str(tmp_path), "-"], stdin=subprocess.DEVNULL)
    port = map_port(m)
    index = page_config(http_get(port, "/")[2])["symbols"]
    assert index == {"size": 20, "columns": 16, "cells": {
        "/>": [0, "Car (SSID -9)", 1], "\\&": [1, "Gateway", 0], "#3": [2, "", 0]}}, index
    status, headers, sheet = http_get(port, "/symbols.png")
    assert status == 200 and headers["content-type"] == "image/png"
    width, height, pixels = png_pixels(sheet)
    assert (width, height) == (320, 20), "one row of 16 cells of 20 by 20"
    for cell, rows in ((0, CAR), (1, ["mmmm"]), (2, ["..q."])):
        for y in range(20):
            letters = (rows[y] if y < len(rows) else "").ljust(20, ".")
            for x, letter in enumerate(letters):
                got = pixels[y][cell * 20 + x]
                want = COLOURS.get(letter)
                assert got == want if want else got[3] == 0, \
                    "cell %d, pixel %d,%d (%r): %r" % (cell, x, y, letter, got)
    assert all(p[3] == 0 for row in pixels for p in row[60:]), "the cells past the third are empty"
    assert http_get(port, "/symbols.png", method="HEAD")[2] == b""
    m.stop()


@pytest.mark.parametrize("text, why", [
    (None, "No such file or directory"),
    ("TABLE /\nAPRS >             l Car\n" + "." * 20 + "\n", "line 2: the file ends in this "
     "symbol's picture"),
    ("TABLE #\nAPRS 3\n" + picture([]), "no APRS symbol of the / or \\ table")],
    ids=["no-file", "cut-picture", "no-symbol"])
def test_symbols_that_cannot_be_read_are_refused(monitor_program, tmp_path, text, why):
    """--symbols names a folder: a symbols.dat that is not there or not of
    Xastir's form ends the monitor, saying why (status 1)."""
    if text is not None:
        (tmp_path / "symbols.dat").write_text(text)
    run = subprocess.run([monitor_program, "--http", "0", "--symbols", str(tmp_path), "-"],
                         capture_output=True, text=True, timeout=WAIT, stdin=subprocess.DEVNULL)
    assert (run.returncode, run.stderr) == (1, "posbeam-monitor: cannot serve the map: %s: %s\n"
                                            % (tmp_path / "symbols.dat", why)), run


def test_leaflet_from_a_folder_of_the_operators(start_monitor, monitor_program, tmp_path):
    """--leaflet DIR: the map serves that copy of Leaflet's files byte for
    byte, not the system's; a folder without them ends the monitor, saying
    which file (status 1)."""
    copy = tmp_path / "leaflet"
    shutil.copytree(LEAFLET_DIR, copy)
    (copy / "leaflet.js").write_bytes((copy / "leaflet.js").read_bytes() + b"\n// the copy\n")
    m = start_monitor(["--http", "0", "--leaflet", str(copy), "-"], stdin=subprocess.DEVNULL)
    port = map_port(m)
    for name in ("leaflet.js", "leaflet.css", "images/marker-icon.png"):
        status, _, body = http_get(port, "/leaflet/" + name)
        assert (status, body) == (200, (copy / name).read_bytes()), name
    m.stop()
    empty = tmp_path / "empty"
    empty.mkdir()
    run = subprocess.run([monitor_program, "--http", "0", "--leaflet", str(empty), "-"],
                         capture_output=True, text=True, timeout=WAIT, stdin=subprocess.DEVNULL)
    assert (run.returncode, run.stderr) == (1, "posbeam-monitor: cannot serve the map: "
                                            "%s/leaflet.js: No such file or directory\n" % empty)


def test_the_tiles_attribution_is_shown_as_text(start_monitor):
    """--tiles-attribution: the operator's text goes into the page
    HTML-escaped, its UTF-8 as it is; the page holds no markup of it."""
    text = '<b>Tiles</b> & "co" \u00a9 2026'
    m = start_monitor(["--http", "0", "--tiles", "http://127.0.0.1:9/{z}/{x}/{y}.png",
                       "--tiles-attribution", text, "-"], stdin=subprocess.DEVNULL)
    page = http_get(map_port(m), "/")[2]
    attribution = page_config(page)["attribution"]
    assert attribution == "&lt;b&gt;Tiles&lt;/b&gt; &amp; &quot;co&quot; \u00a9 2026", attribution
    assert b"<b>" not in page
    m.stop()


@pytest.mark.parametrize("path, kind", [
    ("/map.js", "application/javascript"),
    ("/map.css", "text/css"),
    ("/leaflet/leaflet.js", "application/javascript"),
    ("/leaflet/leaflet.css", "text/css"),
    ("/leaflet/images/marker-icon.png", "image/png"),
    ("/leaflet/images/marker-shadow.png", "image/png")])
def test_the_maps_files_are_served_with_their_types(served, path, kind):
    _, port = served
    status, headers, body = http_get(port, path)
    assert status == 200 and headers.get("content-type", "").startswith(kind) and body, \
        "%d %s" % (status, headers.get("content-type"))
    assert headers.get("x-content-type-options") == "nosniff"


def test_leaflet_is_debians_file(served):
    _, port = served
    leaflet = open(LEAFLET_DIR + "/leaflet.js", "rb").read()
    assert http_get(port, "/leaflet/leaflet.js")[2] == leaflet, \
        "/leaflet/leaflet.js is Debian's file, byte for byte"


@pytest.mark.parametrize("path", [
    "/nope", "/leaflet/", "/leaflet/../leaflet.js", "/leaflet/leaflet.js.map",
    "/leaflet/leaflet.min.js", "/leaflet//etc/passwd", "/%2e%2e/etc/passwd",
    "/positions.geojson/x", "/" + "a" * 200, "/events.x", "/index.html"],
    ids=lambda p: p[:40])
def test_other_paths_are_not_found(served, path):
    _, port = served
    assert http_get(port, path)[0] == 404


def test_a_query_is_not_part_of_the_path(served):
    assert http_get(served[1], "/?x=1")[0] == 200


@pytest.mark.parametrize("method", ["POST", "PUT", "DELETE", "OPTIONS"])
def test_other_methods_are_not_allowed(served, method):
    status, headers, _ = http_get(served[1], "/", method=method)
    assert (status, headers.get("allow")) == (405, "GET, HEAD")


def test_head_is_the_head_only_with_the_bodys_length(served):
    status, headers, body = http_get(served[1], "/positions.geojson", method="HEAD")
    assert status == 200 and body == b"" and int(headers.get("content-length", 0)) > 100


@pytest.mark.parametrize("request_bytes, code", [
    (b"GET / HTTP/2.0\r\n\r\n", b"400"), (b"GET nope HTTP/1.1\r\n\r\n", b"400"),
    (b"GET / HTTP/1.1\r\nBad\x01: x\r\n\r\n", b"400"),
    (b"GET / HTTP/1.1\r\nX: " + b"y" * 5000 + b"\r\n\r\n", b"431"),
    (b"GET / HTTP/1.0\n\n", b"200")], ids=lambda v: repr(v[:30]) if isinstance(v, bytes) else None)
def test_requests_are_answered_by_their_form(served, request_bytes, code):
    out = raw_request(served[1], request_bytes)
    assert out.startswith(b"HTTP/1.1 " + code), out[:20]


def test_the_airs_bytes_are_escaped_in_the_json_and_are_the_printed_lines(served):
    m, port = served
    status, _, body = http_get(port, "/positions.geojson")
    doc = json.loads(body)
    sources = [f["properties"]["source"] for f in doc["features"]]
    assert sources == ["<b\\x3EX", "N0CALL"], \
        "the air's bytes arrive as they were, the '>' TNC2 separates by escaped as printed"
    assert doc["features"][0]["properties"]["header"] == "<b\\x3EX>APZ001,W&\"1-1*", "the header too"
    assert b"<" not in body and b">" not in body and b"&" not in body, \
        "'<', '>' and '&' are escaped in the JSON"
    printed = frame_lines(m)
    for f in doc["features"]:
        lon, lat = f["geometry"]["coordinates"]
        p = f["properties"]
        want = "%s: position %.6f %.6f altitude 1000000" % (p["header"], lat, lon)
        assert want in printed, "the geojson station is a printed line"


def test_a_stop_after_serving_all_of_that_is_a_clean_end(served):
    """Last of the tests of `served`: the monitor that answered them all."""
    status, stderr = served[0].stop()
    assert (status, stderr) == (0, ""), "a stop while serving is a clean end"


@pytest.fixture
def live(start_monitor, tnc):
    """A monitor --connect --http 0 that has heard N0CALL once, and a client
    of its /events with the head and first event read."""
    m = start_monitor(["--http", "0", "--connect", "127.0.0.1:%d" % tnc.port])
    port = map_port(m)
    m.expect(r"^connected to ", "connected")
    tnc.send(kiss(position_frame(("N0CALL", 0), 1.0, 2.0)))
    m.expect(r"^N0CALL>", "the first frame")
    events = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
    events.sendall(b"GET /events HTTP/1.1\r\nHost: x\r\n\r\n")
    got = read_until(events, lambda g: b"\n\n" in g.partition(b"\r\n\r\n")[2])
    yield m, port, tnc, events, got
    events.close()


def test_events_are_live(live):
    _, _, tnc, events, got = live
    head, _, stream = got.partition(b"\r\n\r\n")
    assert b"Content-Type: text/event-stream" in head, "/events is an event stream"
    assert stream.startswith(b"event: replay\ndata: {}\n\nevent: station\ndata: "
                             b"{\"source\":\"N0CALL\""), \
        "a new stream is sent the whole map: each station as it is"
    if b"event: replayed\n" not in stream:
        stream += read_until(events, lambda g: b"event: replayed\n" in g)
    assert stream.endswith(b"event: replayed\ndata: {}\n\n"), \
        "and then that the map was whole: %r" % stream[-60:]
    tnc.send(kiss(position_frame(("N0CALL", 0), 1.5, 2.5)))
    more = read_until(events, lambda g: b"\n\n" in g)
    data = json.loads(more.split(b"data: ", 1)[1].split(b"\n", 1)[0])
    assert (data["frames"], data["track"]) == (2, [[1.0, 2.0], [1.5, 2.5]]), \
        "one event per position, as it comes"


def test_a_station_first_heard_reaches_an_open_map_at_once(live):
    """A station new to the map is sent to a stream that has had every
    station, at once: not with the next comment, 15 s on."""
    _, _, tnc, events, _ = live
    events.settimeout(5)
    tnc.send(kiss(position_frame(("N9NEW", 0), 3.0, 4.0)))
    try:
        more = read_until(events, lambda g: b"\n\n" in g)
    except socket.timeout:
        pytest.fail("a new station is not sent within 5 s")
    assert more.startswith(b"event: station\ndata: {\"source\":\"N9NEW\""), more[:80]


# ---------------------------------------------------------------- objects apart

def aprs_frame(source, information):
    return frame(source, ("APRS", 0), [], information.encode("latin-1"), pid=PID_NO_LAYER3)


def stream_events(got):
    """The whole events in what a stream sent after its head: (name, data),
    without the brackets of a replay of the whole map ("replay" and
    "replayed")."""
    out = []
    for event in got.partition(b"\r\n\r\n")[2].split(b"\n\n")[:-1]:
        fields = dict(l.split(b": ", 1) for l in event.split(b"\n") if not l.startswith(b":"))
        if fields and fields[b"event"] not in (b"replay", b"replayed"):
            out.append((fields[b"event"].decode(), json.loads(fields[b"data"])))
    return out


# An object named like a station, sent by another; two objects whose names
# need seven escapes each when printed; a relayed object; then a kill of
# the object named like the station.
APART = [(("N0OPR", 7), "!4903.50N/07201.75W-home"),
         (("N0EVL", 0), ";N0OPR-7  *092345z4500.00N/07300.00W>fake"),
         (("N0EVL", 0), ';"""""""A1*092345z4600.00N/07300.00W>'),
         (("N0EVL", 0), ';"""""""B2*092345z4700.00N/07300.00W>'),
         (("N0IGT", 0), "}N0RLY>APRS,TCPIP,N0IGT*:;RELAYED  *092345z4800.00N/07300.00W>"),
         (("N0EVL", 0), ";N0OPR-7  _092345z4500.00N/07300.00W>")]


def test_an_object_named_like_a_station_neither_replaces_nor_removes_it(start_monitor, tnc,
                                                                       tmp_path):
    """On the map, in the event stream and in both record files the
    station stays as it was and the object named like it is apart, with
    its sender, until its kill takes it (and only it) off; names are their
    bytes; a relayed object's sender is the carried report's source."""
    geojson, gpx = str(tmp_path / "apart.geojson"), str(tmp_path / "apart.gpx")
    m = start_monitor(["--http", "0", "--geojson", geojson, "--gpx", gpx,
                       "--connect", "127.0.0.1:%d" % tnc.port])
    port = map_port(m)
    m.expect(r"^connected to ", "connected")
    events = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
    events.sendall(b"GET /events HTTP/1.1\r\nHost: x\r\n\r\n")
    got = read_until(events, lambda g: b"\r\n\r\n" in g)
    tnc.send(b"".join(kiss(aprs_frame(s, i)) for s, i in APART))
    got += read_until(events, lambda g: b"event: gone" in g and g.endswith(b"\n\n"))
    events.close()
    status, _, body = http_get(port, "/positions.geojson")
    assert status == 200
    m.stop()

    station = ("position", "N0OPR-7", None, "N0OPR-7>APRS")
    objects = [("object", "N0OPR-7", "N0EVL", "N0EVL>APRS"),
               ("object", '"""""""A1', "N0EVL", "N0EVL>APRS"),
               ("object", '"""""""B2', "N0EVL", "N0EVL>APRS"),
               ("object", "RELAYED", "N0RLY", "N0RLY>APRS,TCPIP,N0IGT*")]
    said = [(name, (d["kind"], d["source"], d.get("sender"), d.get("header")))
            for name, d in stream_events(got)]
    assert said == [("station", station)] + [("station", o) for o in objects] + [
        ("gone", ("object", "N0OPR-7", None, None))], \
        "the event stream: the station, each object apart, and the kill of the object alone"
    points = [(f["properties"]["kind"], f["properties"]["source"],
               f["properties"].get("sender"), f["properties"]["header"],
               f["geometry"]["coordinates"]) for f in json.loads(body)["features"]]
    assert points == [station + ([-72.029167, 49.058333],)] + [
        o + ([-73.0, 46.0 + k],) for k, o in enumerate(objects[1:])], \
        "the map: the station where it was, with no track to the fake point; the kill took " \
        "the object off and left the station"
    doc = json.load(open(geojson))
    entries = [(f["properties"]["kind"], f["properties"]["source"], f["properties"].get("sender"),
                f["properties"]["destination"], f["properties"]["path"]) for f in doc["features"]]
    assert entries == [("position", "N0OPR-7", None, "APRS", "")] + [
        ("object", name, sender, "APRS", path)
        for name, sender, path in [("N0OPR-7", "N0EVL", ""), ('"""""""A1', "N0EVL", ""),
                                   ('"""""""B2', "N0EVL", ""), ("RELAYED", "N0RLY", "TCPIP,N0IGT*")]], \
        "the GeoJSON file: each position with its kind, an object's with its sender"
    ns = {"g": "http://www.topografix.com/GPX/1/1"}
    waypoints = [(w.find("g:type", ns).text, w.find("g:name", ns).text,
                  getattr(w.find("g:src", ns), "text", None), w.find("g:desc", ns).text)
                 for w in ET.parse(gpx).getroot().findall("g:wpt", ns)]
    assert waypoints == [station] + objects, \
        "the GPX file: each waypoint's kind, an object's sender, the header it came under"


def station_event(got):
    """The source of the first whole station event in what a stream sent
    (after the head, if it is there; past its comments and the replay's
    beginning and end), or None."""
    stream = got.partition(b"\r\n\r\n")[2] if got.startswith(b"HTTP/") else got
    while True:
        event, ended, stream = stream.partition(b"\n\n")
        if not ended:
            return None
        if not event.startswith((b":", b"event: replay\n", b"event: replayed\n")):
            break
    assert event.startswith(b"event: station\ndata: "), event[:80]
    return json.loads(event.split(b"data: ", 1)[1])["source"]


def closed_by_peer(sock):
    """True once `sock`'s peer has closed it (what it sent before is read
    and dropped)."""
    sock.settimeout(WAIT)
    try:
        while sock.recv(65536):
            pass
    except ConnectionResetError:
        pass
    return True


def test_64_streams_are_served_at_once_and_more_take_the_oldest_places(live):
    """64 event streams at once, each with its head and its replay, and each
    sent a station new to the map; a 65th client and more take the places
    of the streams that came first (all as far on as each other), which
    are closed, and are served; one that goes away frees its place, which
    the next client takes without closing another, and ends nothing."""
    m, port, tnc, events, got = live
    assert station_event(got) == "N0CALL"
    clients = [events]
    try:
        for _ in range(63):
            c = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
            clients.append(c)
            c.sendall(b"GET /events HTTP/1.1\r\nHost: x\r\n\r\n")
        for i, c in enumerate(clients[1:], 2):
            first = read_until(c, lambda g: station_event(g) is not None)
            assert first.startswith(b"HTTP/1.1 200 OK\r\n"), "stream %d: %r" % (i, first[:40])
            assert station_event(first) == "N0CALL", "stream %d is sent the map's station" % i
        # Beyond the 64: each takes the place of the oldest stream, one at a
        # time, and is served.
        for i in range(4):
            c = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
            c.sendall(b"GET /events HTTP/1.1\r\n\r\n")
            first = read_until(c, lambda g: station_event(g) is not None)
            assert first.startswith(b"HTTP/1.1 200 OK\r\n") and station_event(first) == "N0CALL", \
                "client %d is served: %r" % (65 + i, first[:30])
            assert closed_by_peer(clients[i]), "stream %d gave its place" % (i + 1)
            clients.append(c)
        for c in clients[:4]:
            c.close()
        clients = clients[4:]
        tnc.send(kiss(position_frame(("N9NEW", 0), 3.0, 4.0)))
        for i, c in enumerate(clients, 1):
            more = read_until(c, lambda g: station_event(g) is not None)
            assert station_event(more) == "N9NEW", "stream %d is sent the new station" % i
        gone = clients.pop()
        gone.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        gone.close()  # a reset, not a close
        freed = wait_until(lambda: raw_request(port, b"GET /positions.geojson HTTP/1.1\r\n\r\n")
                           .startswith(b"HTTP/1.1 200 "), WAIT, 0.1)
        assert freed, "a place freed is taken"
        # Clients that ask and leave before their reply is sent.
        for _ in range(20):
            c = socket.create_connection(("127.0.0.1", port))
            c.sendall(b"GET /leaflet/leaflet.js HTTP/1.1\r\n\r\n")
            c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            c.close()
        tnc.send(kiss(position_frame(("N9Q", 0), 5.0, 6.0)))
        m.expect(r"^N9Q>", "clients that vanish end nothing")
        assert m.process.poll() is None, "clients that vanish end nothing: %s" % m.describe()
        for i, c in enumerate(clients, 1):
            more = read_until(c, lambda g: station_event(g) is not None)
            assert station_event(more) == "N9Q", \
                "stream %d is still served, none closed for the freed place" % i
    finally:
        for c in clients[1:]:
            c.close()
    status, stderr = m.stop()
    assert (status, stderr) == (0, ""), "clean end"


def test_timestamps_begin_every_line_with_its_utc_time(start_monitor, tnc):
    """--timestamps: the monitor's own lines and each frame's begin with the
    UTC time, within the time the test ran."""
    first = int(time.time())
    m = start_monitor(["--timestamps", "--http", "0", "--connect", "127.0.0.1:%d" % tnc.port])
    stamp = r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ) "
    m.expect(stamp + r"map at http://127\.0\.0\.1:\d+/$", "the map's line is stamped")
    m.expect(stamp + r"connected to 127\.0\.0\.1:%d$" % tnc.port, "a status line is stamped")
    tnc.send(kiss(position_frame(("N0CALL", 0), 1.0, 2.0)) + b"\xc0\x00\x82\xdb\x41\xc0")
    m.expect(stamp + r"N0CALL>APZ001: position 1\.000000 2\.000000 ", "a frame's line is stamped")
    m.expect(stamp + r"bad frame: ", "a bad frame's too")
    last = time.time()
    lines = m.output()
    assert len(lines) == 4, lines
    for line in lines:
        found = re.match(stamp, line)
        assert found, "every line is stamped: %r" % line
        at = calendar.timegm(time.strptime(found.group(1), "%Y-%m-%dT%H:%M:%SZ"))
        assert first <= at <= last, "%r is stamped within the run" % line


# ---------------------------------------------------------------- files

@pytest.fixture
def two_positions(tmp_path):
    capture = tmp_path / "two.kiss"
    capture.write_bytes(kiss(position_frame(("N0CALL", 0), 1.0, 2.0)) +
                        kiss(position_frame(("N1ABC", 0), 3.0, 4.0)))
    return str(capture)


def test_map_files_go_on_across_runs(monitor_program, two_positions, tmp_path):
    geojson, gpx = str(tmp_path / "m.geojson"), str(tmp_path / "m.gpx")
    for run in range(3):
        r = subprocess.run([monitor_program, "--geojson", geojson, "--gpx", gpx, two_positions],
                           capture_output=True, timeout=WAIT)
        assert r.returncode == 0, "run %d: status %d %r" % (run, r.returncode, r.stderr)
    assert len(json.load(open(geojson))["features"]) == 6, \
        "--geojson keeps the entries of earlier runs"
    assert len(ET.parse(gpx).getroot()) == 6, "--gpx too"
    # A GPX file given to --geojson (each continues only its own kind).
    r = subprocess.run([monitor_program, "--geojson", gpx, two_positions], capture_output=True,
                       text=True, timeout=WAIT)
    assert r.returncode == 1 and len(ET.parse(gpx).getroot()) == 6, \
        "a GPX file is not taken as GeoJSON: %d %r" % (r.returncode, r.stderr)


@pytest.mark.parametrize("option, text", [
    ("--geojson", '{"type":"FeatureCollection","features":[]}\n'),
    ("--geojson", "<?xml version=\"1.0\"?>\n<gpx></gpx>\n"),
    ("--gpx", '{"type":"FeatureCollection","features":[\n]}\n')],
    ids=["geojson-not-ours", "geojson-gpx", "gpx-json"])
def test_a_map_file_of_another_kind_is_refused_and_left(monitor_program, two_positions,
                                                         tmp_path, option, text):
    path = tmp_path / "other"
    path.write_text(text)
    r = subprocess.run([monitor_program, option, str(path), two_positions], capture_output=True,
                       text=True, timeout=WAIT)
    assert r.returncode == 1 and "not a " in r.stderr, "%d %r" % (r.returncode, r.stderr)
    assert path.read_text() == text, "the file is left as it is"
