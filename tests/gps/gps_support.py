"""What the tracker's tests share: NMEA sentences as a receiver writes
them, posbeam's console read line by line with the time each came, and
its stop."""
import math
import re
import signal
import socket
import subprocess
import threading
import time

import pytest

from support import WAIT, wait_until


def nmea(body):
    """A sentence with its checksum and line end."""
    check = 0
    for c in body:
        check ^= ord(c)
    return "$%s*%02X\r\n" % (body, check)


def nmea_angle(value, digits):
    """ddmm.mmmm (dddmm.mmmm), without the hemisphere."""
    value = abs(value)
    d = int(value)
    return "%0*d%07.4f" % (digits, d, (value - d) * 60.0)


def as_logged(value, digits):
    """The degrees the NMEA text says, as gpsd reads them."""
    text = nmea_angle(value, digits)
    return math.copysign(int(text[:digits]) + float(text[digits:]) / 60.0, value)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


STAMP = r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ "


def element_units(element_line):
    """The coordinates of an element as the console shows it ("c 10 ...")."""
    data = bytes(int(b, 16) for b in re.sub(STAMP, "", element_line).split())
    assert len(data) == 13 and data[:2] == b"\x0c\x10" and data[10:] == b"\x0f\x42\x40", data
    return (int.from_bytes(data[2:6], "big", signed=True),
            int.from_bytes(data[6:10], "big", signed=True))


class Lines:
    """A program's standard output, each line with the time it came."""

    def __init__(self, process):
        self.lines = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, args=(process,), daemon=True)
        self.thread.start()

    def _read(self, process):
        for line in process.stdout:
            with self.lock:
                self.lines.append((time.monotonic(), line.rstrip("\n")))

    def texts(self):
        with self.lock:
            return [text for _, text in self.lines]

    def wait_for(self, pattern, count=1, timeout=WAIT, after=None):
        """Until `count` lines match `pattern` (after the first line that
        matches `after`, when given)."""
        def enough():
            texts = self.texts()
            if after is not None:
                first = next((i for i, t in enumerate(texts) if re.search(after, t)), None)
                if first is None:
                    return False
                texts = texts[first + 1:]
            return sum(1 for t in texts if re.search(pattern, t)) >= count
        return wait_until(enough, timeout)

    def frames(self):
        """(time, index of the header's line, header, element line) of each
        frame announced with its element."""
        with self.lock:
            lines = list(self.lines)
        out = []
        for i, (when, text) in enumerate(lines):
            if text.endswith("Attempting frame:") and i + 4 < len(lines) and \
                    lines[i + 3][1].endswith("Velmora element:"):
                out.append((when, i + 1, lines[i + 1][1], lines[i + 4][1]))
        return out


def stop(p, within=WAIT):
    """SIGTERM, which must end the run within `within` seconds: its status
    and how long it took."""
    p.send_signal(signal.SIGTERM)
    sent = time.monotonic()
    try:
        status = p.wait(timeout=within)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        pytest.fail("posbeam --gps did not end within %d s of SIGTERM" % within)
    return status, time.monotonic() - sent
