"""posbeam-monitor's record files (--pcap, --geojson, --gpx) through what
goes wrong on a station that runs for months: a file cut off by a full
disk or a power cut, a write that fails while frames keep coming, a second
monitor given the same files, and files named by the date.

    python3 -B -m pytest tests/monitor/records_test.py --build BUILD_DIR
"""
import json
import struct
import subprocess
import xml.etree.ElementTree as ET

import pytest

from support import WAIT, element, frame, kiss, needed_program, units

GPX = {"g": "http://www.topografix.com/GPX/1/1"}


def position_frame(source, lat, lon):
    return frame((source, 0), ("APZ001", 0), [], element(units(lat), units(lon)))


def stream(*sources):
    return b"".join(kiss(position_frame(s, 10.0 + i, 20.0 + i)) for i, s in enumerate(sources))


def run_monitor(monitor_program, args, data):
    return subprocess.run([monitor_program] + list(args) + ["-"], input=data,
                          capture_output=True, timeout=WAIT)


def pcap_record_ends(data):
    """Where each whole record of a pcap file ends."""
    ends, at = [], 24
    while at + 16 <= len(data):
        length = struct.unpack("<I", data[at + 8:at + 12])[0]
        if at + 16 + length > len(data):
            break
        at += 16 + length
        ends.append(at)
    return ends


# ---------------------------------------------------------------- pcap

@pytest.mark.parametrize("into", [1, 8, 16, 20], ids=lambda n: "%d-bytes-into-the-last-record" % n)
def test_a_cut_pcap_goes_on_after_its_last_whole_record(monitor_program, tmp_path, into):
    needed_program("tshark", "station")
    capture = str(tmp_path / "cut.pcap")
    r = run_monitor(monitor_program, ["--pcap", capture], stream("N0CALL", "N1ABC", "N2DEF"))
    assert r.returncode == 0, r.stderr
    data = open(capture, "rb").read()
    ends = pcap_record_ends(data)
    assert len(ends) == 3 and ends[-1] == len(data)
    with open(capture, "r+b") as f:
        f.truncate(ends[1] + into)  # the third record cut off `into` bytes in
    r = run_monitor(monitor_program, ["--pcap", capture], stream("N3GHI", "N4JKL"))
    assert r.returncode == 0, r.stderr
    assert r.stderr.decode().count("its last record was cut off") == 1, \
        "the cut record is said once: %r" % r.stderr
    t = subprocess.run(["tshark", "-r", capture, "-T", "fields", "-e", "_ws.col.Source"],
                       capture_output=True, text=True, timeout=WAIT)
    assert t.returncode == 0 and t.stdout.split() == ["N0CALL", "N1ABC", "N3GHI", "N4JKL"], \
        "tshark reads every record after the cut one was dropped: %r %r" % (t.stdout, t.stderr)
    assert pcap_record_ends(open(capture, "rb").read())[-1] == len(open(capture, "rb").read())
