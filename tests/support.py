"""What the Python tests share: checks that count their failures, free TCP
ports, and the master side of a pseudo-terminal that collects what a
program under test sends to it.

A test script does `sys.path.insert(0, <the tests folder>)` and then
`import support`.
"""
import os
import pty
import select
import socket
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
