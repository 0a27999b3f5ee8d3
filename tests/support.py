"""What the Python tests share: checks that count their failures, free TCP
ports, the master side of a pseudo-terminal that collects what a program
under test sends to it, AX.25 and KISS frames of the tests' own, and a
program run in the background with its lines collected.

A test script does `sys.path.insert(0, <the tests folder>)` and then
`import support`.
"""
import os
import pty
import re
import select
import signal
import socket
import subprocess
import threading
import time

FAILURES = []


def check(condition, what):
    """Records a failure (and prints it) unless `condition` holds."""
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what)
    return condition


def finish():
    """The status a test script ends with: 1 when a check failed."""
    print("%d failed" % len(FAILURES))
    return 1 if FAILURES else 0


def free_port(below=None):
    """A TCP port free on 127.0.0.1. With `below`, one under that number
    (Dire Wolf refuses KISS ports above 32767)."""
    if below is None:
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            return s.getsockname()[1]
    for port in range(20000 + os.getpid() % 5000, below):
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise RuntimeError("no free port below %d" % below)


class PtyTnc:
    """A pseudo-terminal whose slave a program under test opens as its
    serial port; everything it writes is collected from the master."""

    def __init__(self):
        self.master, slave = pty.openpty()
        self.device = os.ttyname(slave)
        os.close(slave)
        self.received = b""

    def collect(self, timeout=0.05):
        """Takes what arrives until nothing more comes for `timeout` s."""
        while select.select([self.master], [], [], timeout)[0]:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                time.sleep(0.02)  # no side open yet
                return
            if not data:
                return
            self.received += data

    def collect_while(self, running, deadline):
        """Collects while `running()` is true, until `deadline`, then what
        is still on its way."""
        while time.time() < deadline and running():
            self.collect()
        self.collect(0.2)
        return self.received

    def close(self):
        os.close(self.master)


# AX.25 frames built here, with an encoder of the tests' own, so that
# what a program decodes is checked against something it did not make.

def address(call, ssid=0, last=False, high=False):
    body = bytes((ord(c) & 0x7F) << 1 for c in call.ljust(6))
    return body + bytes([0x60 | (ssid << 1) | (0x80 if high else 0) | (1 if last else 0)])


def element(lat_units, lon_units):
    return (bytes([0x0C, 0x10]) + lat_units.to_bytes(4, "big", signed=True) +
            lon_units.to_bytes(4, "big", signed=True) + (1000000).to_bytes(3, "big"))


def frame(source, destination, digis, info, port=0):
    """The KISS command byte and the AX.25 UI frame, unescaped."""
    image = bytes([port << 4]) + address(destination[0], destination[1], high=True)
    image += address(source[0], source[1], last=not digis)
    for i, (call, ssid, repeated) in enumerate(digis):
        image += address(call, ssid, last=i == len(digis) - 1, high=repeated)
    return image + b"\x03\x77" + info


def kiss(image):
    return (b"\xc0" + image.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc") +
            b"\xc0")


def degrees(units):
    return "%.6f" % (units * (180.0 / 2147483648.0))


def call_text(call, ssid):
    return call + ("-%d" % ssid if ssid else "")


class Background:
    """A program under test in the background, its output lines collected."""

    def __init__(self, command, stdout=subprocess.PIPE, **popen):
        self.process = subprocess.Popen(command, stdout=stdout,
                                        stderr=subprocess.PIPE, text=True, **popen)
        self.lines = []
        self.lock = threading.Lock()
        if stdout == subprocess.PIPE:
            self.reader = threading.Thread(target=self._read)
            self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def wait_for(self, pattern, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            with self.lock:
                for line in self.lines:
                    if re.search(pattern, line):
                        return line
            time.sleep(0.05)
        return None

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(timeout=10)
        if hasattr(self, "reader"):
            self.reader.join()
        return status, self.process.stderr.read()
