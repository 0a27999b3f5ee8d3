#!/usr/bin/env python3
"""The live map's page opened on a full map: how long headless Chromium
takes from the navigation until the list holds all 256 stations, and the
CPU time (user + system) its processes spent on it, the median of five
page loads.

    python3 -B bench/map_page.py BUILD_DIR

posbeam-monitor reads a capture of 256 stations from a file and then serves
its map; every page load replays them all as station events. Nothing leaves
the machine: its tiles are asked of a closed loopback port, and the browser resolves only loopback.
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "tests"), os.path.join(HERE, "..", "tests", "monitor")]
from support import element, frame, kiss, units  # noqa: E402
from browser_test import Browser  # noqa: E402

STATIONS = 256
LOADS = 5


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


def main():
    build = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        capture = os.path.join(work, "full.kiss")
        with open(capture, "wb") as f:
            for i in range(STATIONS):
                f.write(kiss(frame(("S%03d" % i, 0), ("APZ001", 0), [],
                                   element(units(45 + i % 16 * 0.01),
                                           units(-73 + i // 16 * 0.01)))))
        monitor = subprocess.Popen([os.path.join(build, "posbeam-monitor"), "--tiles",
                                    "http://127.0.0.1:9/{z}/{x}/{y}.png",
                                    "--http", "0", capture],
                                   stdout=subprocess.PIPE, text=True)
        try:
            port = None
            for line in monitor.stdout:
                found = re.search(r"^map at http://127\.0\.0\.1:(\d+)/$", line)
                if found:
                    port = int(found.group(1))
                    break
            assert port, "the monitor names its map's address"
            seconds, cpu = [], []
            for load in range(LOADS):
                folder = os.path.join(work, "load%d" % load)
                os.makedirs(folder)
                browser = Browser(folder)
                try:
                    browser.navigate("about:blank")
                    before = cpu_seconds(browser.process.pid)
                    start = time.monotonic()
                    browser.navigate("http://127.0.0.1:%d/" % port)
                    shown = browser.wait_for("window.posbeam !== undefined && "
                                             "window.posbeam.rows().length === %d" % STATIONS,
                                             timeout=120)
                    seconds.append(time.monotonic() - start)
                    cpu.append(cpu_seconds(browser.process.pid) - before)
                    assert shown, "the page lists every station"
                finally:
                    browser.process.kill()
                    browser.process.wait()
            print("%d stations listed: %.2f s from the navigation, %.2f s of the browser's CPU "
                  "(medians of %d loads)" % (STATIONS, statistics.median(seconds),
                                             statistics.median(cpu), LOADS))
        finally:
            monitor.kill()
            monitor.wait()


if __name__ == "__main__":
    main()
