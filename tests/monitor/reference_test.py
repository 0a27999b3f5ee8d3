"""posbeam-monitor reads APRS as the protocol reference defines it: each
case of the table in tests/aprs_cases.txt is sent to the monitor as a
frame, and its line must be the case's report; each case the table checks
against Dire Wolf's decode_aprs is given to decode_aprs too, whose reading
must be the same (the position, course and speed, the Mic-E message, an
object's or item's name, or its refusal). The cases checked against the
reference's own figures are the monitor's alone: decode_aprs reads those
otherwise, as the table says.

    python3 -B -m pytest tests/monitor/reference_test.py --build BUILD_DIR
"""
import os
import re
import subprocess

import pytest

from support import (PID_NO_LAYER3, SOURCE, WAIT, decode_aprs, decode_aprs_disagrees, frame, kiss,
                     needed_program)

CASES_FILE = os.path.join(SOURCE, "tests", "aprs_cases.txt")
FIELDS = ("what", "against", "header", "information", "report")


def load_cases(path):
    """The table's cases, each a dict of FIELDS, the information as bytes."""
    cases, case = [], {}
    for line in open(path, encoding="utf-8").read().splitlines() + [""]:
        if line.startswith("#"):
            continue
        if not line.strip():
            if case:
                assert set(case) == set(FIELDS), "a case has every field: %r" % case
                cases.append(case)
            case = {}
            continue
        key, _, value = line.partition(": ")
        assert key in FIELDS and key not in case, "%s: a field of its own: %r" % (path, line)
        case[key] = value
    for c in cases:
        assert c["against"] in ("decode_aprs", "reference"), c
        c["information"] = re.sub(rb"\\x([0-9A-Fa-f]{2})", lambda m: bytes([int(m.group(1), 16)]),
                                  c["information"].encode("latin-1"))
    return cases


CASES = load_cases(CASES_FILE)


def address(text):
    call, _, ssid = text.rstrip("*").partition("-")
    return call, int(ssid or 0)


def image(case):
    """The KISS command byte and the AX.25 frame of a case."""
    addresses = case["header"].split(",")
    source, destination = addresses[0].split(">")
    digis = [address(d) + (d.endswith("*"),) for d in addresses[1:]]
    return frame(address(source), address(destination), digis, case["information"],
                 pid=PID_NO_LAYER3)


@pytest.fixture(scope="module")
def printed(monitor_program):
    """The monitor's line for each case, the table sent as one stream."""
    r = subprocess.run([monitor_program, "-"], input=b"".join(kiss(image(c)) for c in CASES),
                       capture_output=True, timeout=WAIT)
    assert r.returncode == 0 and r.stderr == b"", r.stderr
    lines = r.stdout.decode("utf-8").splitlines()
    assert len(lines) == len(CASES), "a line a case"
    return lines


@pytest.mark.parametrize("index", range(len(CASES)), ids=[c["what"] for c in CASES])
def test_each_report_is_read_as_the_table_says(printed, index):
    case = CASES[index]
    assert printed[index] == case["header"] + ": " + case["report"], case["what"]


DECODE_APRS_CASES = [c for c in CASES if c["against"] == "decode_aprs"]


@pytest.mark.parametrize("case", DECODE_APRS_CASES, ids=[c["what"] for c in DECODE_APRS_CASES])
def test_decode_aprs_reads_its_cases_as_the_table_does(case):
    needed_program("decode_aprs", "air")
    information = case["information"]
    if information.startswith(b"}"):
        # decode_aprs does not read what a relayed report carries: it is
        # given the line the report carries.
        text, report = information[1:].decode("latin-1"), case["report"].split(": ", 1)[1]
    else:
        text, report = " ".join("%02x" % b for b in image(case)), case["report"]
    description, decoded = decode_aprs(text)
    why = decode_aprs_disagrees(report, description, decoded)
    assert why is None, "%s: %s (the table: %s)" % (case["what"], why, case["report"])
