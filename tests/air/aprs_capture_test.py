"""A receiving station on the air with ordinary APRS traffic: a capture of
the APRS protocol reference's own examples of each kind of report, each an
AX.25 UI frame under PID 0xF0, sent to Dire Wolf's KISS TCP port, modulated
to 1200 baud AFSK, and demodulated by a second Dire Wolf whose KISS client
is posbeam-monitor --connect --http --geojson --gpx.

Every frame must be printed, in order; each position as Dire Wolf's own
decode_aprs reads the same bytes (latitude and longitude within the
rounding of the two printed forms, course and speed, the Mic-E message,
an object's or item's name and whether it is killed), or, where
decode_aprs reads the form otherwise (position ambiguity, whose box it
gives the corner of), at the protocol reference's figures; and each other
report by its kind and text. The positions must be on the running
monitor's map, under the name of the station, object or item, and in its
GeoJSON and GPX files.

    python3 -B -m pytest tests/air/aprs_capture_test.py --build BUILD_DIR
"""
import collections
import json
import re
import socket
import xml.etree.ElementTree as ET

import pytest

from support import (MONITOR_POSITION, PID_NO_LAYER3, WAIT, Background, decode_aprs,
                     decode_aprs_disagrees, frame, heard, http_get, kiss, map_port, needed_program,
                     wait_until)

# `symbol` is the table and code the report shows ("" for a position
# without one, None for a report without a position); `reference` the
# latitude and longitude the protocol reference gives where decode_aprs
# reads the form otherwise.
Case = collections.namedtuple("Case", "what header information symbol reference",
                              defaults=(None,))

# The capture: the reference's examples, most at its 49 03.50 N 072 01.75 W
# (compressed: 49 30 N 072 45 W), and real-shaped reports in the southern
# and eastern hemispheres.
CAPTURE = [
    Case("no timestamp, no messaging", "N0AAA>APRS,WIDE2-1",
         "!4903.50N/07201.75W-Test 001234", "/-"),
    Case("altitude in the comment", "N0AAB>APRS", "!4903.50N/07201.75W-Test /A=001234", "/-"),
    Case("messaging, PHG", "N0AAC>APRS,WIDE1-1,WIDE2-1", "=4903.50N/07201.75W#PHG5132", "/#"),
    # The middle of the box ambiguity leaves, the latitude's level applied
    # to the longitude: 49-50 N 072-073 W, and 49 10-20 N 072 00-10 W.
    Case("position ambiguity", "N0AAD>APRS", "!49  .  N/072  .  W-", "/-", (49.5, -72.5)),
    Case("position ambiguity, 3 digits", "N0AAD-1>APRS", "!491 .  N/07201.75W-", "/-",
         (49.25, -72.0 - 5 / 60)),
    Case("DAO, a third digit of the minutes", "N0AAV>APRS",
         "/102033h4133.03NX09029.49Wv204/000!W33!", "Xv"),
    Case("NMEA $GPRMC", "N0AAW>APRS",
         "$GPRMC,063909,A,3349.4302,N,11700.3721,W,43.022,89.3,291099,13.6,E*52", ""),
    Case("timestamp DHM zulu", "N0AAE>APRS", "/092345z4903.50N/07201.75W>Test1234", "/>"),
    Case("timestamp DHM local, messaging", "N0AAF>APRS", "@092345/4903.50N/07201.75W>Test1234",
         "/>"),
    Case("timestamp HMS, course and speed", "N0AAG>APRS", "/234517h4903.50N/07201.75W>088/036",
         "/>"),
    Case("weather with a position", "N0AAH>APRS",
         "@092345z4903.50N/07201.75W_090/000g000t066r000p000dUII", "/_"),
    Case("alternate table, south and east", "VK2AAA>APRS", "=3351.55S\\15112.45Ek", "\\k"),
    Case("overlay", "VK2AAB>APRS,WIDE2-2", "!3351.55SD15112.45E#", "D#"),
    Case("compressed, course and speed", "N0AAI>APRS", "=/5L!!<*e7>7P[", "/>"),
    Case("compressed, radio range", "N0AAJ>APRS", "=/5L!!<*e7>{?!", "/>"),
    Case("compressed, altitude", "N0AAK>APRS", "!/5L!!<*e7OS]S", "/O"),
    Case("compressed, timestamp", "N0AAL>APRS", "@092345z/5L!!<*e7>7P[", "/>"),
    Case("compressed, overlay a: the digit 0", "N0AAM>APRS", "=a5L!!<*e7#  T", "0#"),
    Case("compressed, alternate table, south and east", "VK2AAD>APRS", "=\\_XPLtag<k78G",
         "\\k"),
    Case("relayed", "N0GATE>APRS,WIDE2-1",
         "}W1ABC>APRS,TCPIP,N0GATE*:!4903.50N/07201.75W-Test", "/-"),
    Case("relayed Mic-E", "N0GATE-1>APRS", "}W1ABD-9>S32U6T,TCPIP,N0GATE*:`(_fn\"Oj/", "/j"),
    Case("Mic-E", "N0AAO-9>S32U6T,WIDE1-1", "`(_fn\"Oj/", "/j"),
    Case("Mic-E old, south and east", "VK2AAC-9>SSU1U5", "'O(IlNv>/]Sydney", "/>"),
    Case("Mic-E, under 10 degrees and minutes, alternate table", "G0AAA-9>UQ3PQR",
         "`v_Jm2hk\\London", "\\k"),
    Case("Mic-E, 100 to 109 degrees east", "HS0AAA-7>Q3TUQ2", "`l:!nQI>/Bangkok", "/>"),
    Case("object", "N0AAP>APRS", ";LEADER   *092345z4903.50N/07201.75W>088/036", "/>"),
    Case("object, compressed", "N0AAP>APRS", ";MARATHON *092345z\\5L!!<*e7N7P[", "\\N"),
    Case("item", "N0AAQ>APRS", ")AID #2!4903.50N/07201.75WA", "/A"),
    Case("item, compressed", "N0AAQ>APRS", ")MOBIL!\\5L!!<*e79 sT", "\\9"),
    Case("status", "N0AAR>APRS", ">Net Control Center", None),
    Case("status with a timestamp", "N0AAR>APRS", ">092345zNet Control Center", None),
    Case("message", "N0AAS>APRS", ":WU2Z     :Testing{003", None),
    Case("message acknowledged", "WU2Z>APRS", ":N0AAS    :ack003", None),
    Case("telemetry", "N0AAT>APRS", "T#005,199,000,255,073,123,01101001", None),
    Case("weather without a position", "N0AAU>APRS",
         "_10090556c220s004g005t077r000p000P000h50b09900wRSW", None),
    Case("object killed", "N0AAP>APRS", ";LEADER   _092345z4903.50N/07201.75W>088/036", "/>"),
    Case("item killed", "N0AAQ>APRS", ")AID #2_4903.50N/07201.75WA", "/A"),
]


def address(text):
    call, _, ssid = text.rstrip("*").partition("-")
    return call, int(ssid or 0)


def image(case):
    """The KISS command byte and the AX.25 frame of a case."""
    addresses = case.header.split(",")
    source, destination = addresses[0].split(">")
    digis = [address(d) + (d.endswith("*"),) for d in addresses[1:]]
    return frame(address(source), address(destination), digis,
                 case.information.encode("latin-1"), pid=PID_NO_LAYER3)


def carried(case):
    """The header and information of the report a case carries: a relayed
    one's, else its own."""
    if case.information.startswith("}"):
        header, information = case.information[1:].split(":", 1)
        return header, information
    return case.header, case.information


def named(case):
    """The name a case's position is known by on the maps, and whether the
    report kills it: an object's or item's name, else the station's."""
    header, information = carried(case)
    if information.startswith(";"):
        return information[1:10].rstrip(), information[10] == "_"
    found = re.match(r"^\)([^!_]{3,9})([!_])", information)
    if found:
        return found.group(1), found.group(2) == "_"
    return header.split(">")[0], False


def decode_aprs_of(case):
    """What Dire Wolf's decode_aprs says of a case: its description line
    and the lines after it. It is given the bytes sent (as hexadecimal KISS)
    and, for a relayed report, whose contents it does not decode, the report
    it carries."""
    if case.information.startswith("}"):
        return decode_aprs("%s:%s" % carried(case))
    return decode_aprs(" ".join("%02x" % b for b in image(case)))


def printed_symbol(symbol):
    """A symbol as the monitor prints air text: a backslash as \\x5C."""
    return symbol.replace("\\", "\\x5C")


@pytest.fixture(scope="module")
def station(air, monitor_program, tmp_path_factory):
    """The capture through Dire Wolf's audio to posbeam-monitor: the lines
    it printed for frames, its map's GeoJSON once every frame is in, its
    status and standard error, its GeoJSON and GPX files, and how many
    frames Dire Wolf B demodulated."""
    needed_program("decode_aprs", "air")
    work = tmp_path_factory.mktemp("aprs")
    images = [image(c) for c in CAPTURE]

    def send(kiss_port):
        with socket.create_connection(("127.0.0.1", kiss_port), timeout=WAIT) as s:
            s.sendall(b"".join(kiss(i) for i in images))
        return images
    _, audio = air.transmit("aprs", work, send)
    receiver, kiss_port, log_path = air.receiver("aprs", work)
    files = {"geojson": str(work / "heard.geojson"), "gpx": str(work / "heard.gpx")}
    monitor = Background([monitor_program, "--connect", "127.0.0.1:%d" % kiss_port,
                          "--http", "127.0.0.1:0", "--geojson", files["geojson"],
                          "--gpx", files["gpx"]])
    try:
        http_port = map_port(monitor)
        monitor.expect(r"^connected to 127\.0\.0\.1:%d$" % kiss_port,
                       "the monitor connects to Dire Wolf B")
        air.play(receiver, log_path, audio)
        wait_until(lambda: len(heard(monitor)) >= len(CAPTURE), 2 * WAIT, 0.1)
        # Once Dire Wolf B has ended, and the monitor has seen it, the
        # monitor has read everything it sent.
        air.end(receiver)
        monitor.expect(r"^lost 127\.0\.0\.1:%d " % kiss_port, "Dire Wolf B's end is seen")
        status, _, body = http_get(http_port, "/positions.geojson")
        assert status == 200, "the map serves its positions"
        lines = heard(monitor)
    finally:
        ended = monitor.stop()
    # What Dire Wolf B demodulated, one line "[0.N] SOURCE>..." each: where
    # a frame that is not printed was lost.
    demodulated = len(re.findall(r"^\[0\.\d+\] ", open(log_path, errors="replace").read(),
                                 re.M))
    return lines, json.loads(body), ended, files, demodulated


def test_every_frame_is_heard_in_order(station):
    lines, _, (status, stderr), _, demodulated = station
    headers = [l.split(": ", 1)[0] for l in lines]
    assert headers == [c.header for c in CAPTURE], \
        "posbeam-monitor prints one line for every frame, in order (Dire Wolf B demodulated " \
        "%d of %d):\n%s" % (demodulated, len(CAPTURE), "\n".join(lines))
    assert status == 0, "the monitor ends cleanly (%d %r)" % (status, stderr)


def line_of(lines, index):
    """The line printed for CAPTURE[index], once every frame was heard in
    order."""
    case = CAPTURE[index]
    assert len(lines) == len(CAPTURE) and lines[index].startswith(case.header + ": "), \
        "%s: its line, in order among the others: %r" % (case.what, lines)
    return lines[index]


# What the monitor prints for a report without a position, by the report's
# type character.
KINDS = {">": "status", ":": "message", "T": "telemetry", "_": "weather"}


@pytest.mark.parametrize("index", range(len(CAPTURE)), ids=[c.what for c in CAPTURE])
def test_each_frame_is_printed_as_decode_aprs_reads_it(station, index):
    case = CAPTURE[index]
    line = line_of(station[0], index)
    report = line[len(case.header) + 2:]
    description, decoded = decode_aprs_of(case)
    header, information = carried(case)
    if case.information.startswith("}"):
        relay = "relayed %s: " % header
        assert report.startswith(relay), "%s: the relay is printed: %s" % (case.what, line)
        report = report[len(relay):]
    if case.symbol is None:
        assert report == '%s "%s"' % (KINDS[information[0]], information[1:]), \
            "%s: its kind and text: %s" % (case.what, line)
    found = MONITOR_POSITION.match(report)
    assert (found is not None) == (case.symbol is not None), \
        "%s: a position in the monitor's form: %s" % (case.what, line)
    if found:
        assert (found.group("symbol") or "") == printed_symbol(case.symbol), \
            "%s: the symbol: %s" % (case.what, line)
        assert (found.group("mic_e") is not None) == (information[0] in "`'"), \
            "%s: Mic-E is named: %s" % (case.what, line)
    if case.reference is not None:
        lat, lon = (float(found.group(k)) for k in ("lat", "lon"))
        assert abs(lat - case.reference[0]) <= 0.5e-6 and abs(lon - case.reference[1]) <= 0.5e-6, \
            "%s: at the reference's %.6f %.6f: %s" % (case.what, *case.reference, line)
        return
    why = decode_aprs_disagrees(report, description, decoded)
    assert why is None, "%s: %s: %s" % (case.what, why, line)


def printed_positions(lines):
    """Each printed position that stays on the maps, in order: its name,
    the destination and path of its report (a relayed one's own) and its
    printed coordinates."""
    out = []
    for index, case in enumerate(CAPTURE):
        name, killed = named(case)
        found = re.search(r" position (\S+) (\S+)", line_of(lines, index))
        if found and not killed:
            destination, _, path = carried(case)[0].split(">")[1].partition(",")
            out.append((name, destination, path, found.group(1), found.group(2)))
    return out


def map_points(doc):
    return {f["properties"]["source"]: ["%.6f" % c for c in f["geometry"]["coordinates"]]
            for f in doc["features"] if f["geometry"]["type"] == "Point"}


KILLED = [named(c)[0] for c in CAPTURE if named(c)[1]]


def test_every_position_is_on_the_map_under_its_name(station):
    lines, doc = station[:2]
    # Where a killed object or item is, is the next test's.
    want = {name: [lon, lat] for name, _, _, lat, lon in printed_positions(lines)
            if name not in KILLED}
    assert "MARATHON" in want and "MOBIL" in want and "W1ABC" in want, \
        "objects, items and relayed stations have names of their own"
    got = {name: point for name, point in map_points(doc).items() if name not in KILLED}
    assert got == want, "every station, object and item is on the map at its last position"


def test_killed_objects_and_items_leave_the_map(station):
    points = map_points(station[1])
    assert KILLED and not [name for name in KILLED if name in points], \
        "a killed object or item after a live report of it is not on the map: %r" % KILLED


def test_the_record_files_hold_every_position(station):
    """A killed report is no position of its object's: the files hold
    the others, in order, as printed."""
    lines, files = station[0], station[3]
    want = printed_positions(lines)
    doc = json.load(open(files["geojson"]))
    got = [(f["properties"]["source"], f["properties"]["destination"], f["properties"]["path"])
           + tuple("%.6f" % c for c in reversed(f["geometry"]["coordinates"]))
           for f in doc["features"]]
    assert got == want, "the GeoJSON file has every position under its name, as printed"
    gpx = ET.parse(files["gpx"]).getroot()
    ns = {"g": "http://www.topografix.com/GPX/1/1"}
    points = [(w.find("g:name", ns).text, w.get("lat"), w.get("lon"))
              for w in gpx.findall("g:wpt", ns)]
    assert points == [(name, lat, lon) for name, _, _, lat, lon in want], \
        "the GPX file has every position under its name, as printed"
