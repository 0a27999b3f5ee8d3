#!/usr/bin/env python3
"""What posbeam-monitor's record files cost: the monitor decoding a file of
frames with --pcap, --geojson and --gpx against the same monitor without
them, in CPU time (user + system, from wait4) and in system calls.

usage: record_files.py MONITOR FRAMES COUNT WORK [RUNS]

FRAMES is a KISS stream of at least COUNT frames, each with a position;
WORK a folder for the output and the record files (removed before each
run, so that every run begins its files). Prints

    plain RATE
    files RATE RATIO
    calls PLAIN_PER_FRAME FILES_PER_FRAME

RATE in frames per second of CPU time, the median of RUNS runs of each,
interleaved so that both see the same machine; RATIO the files' CPU time
over the plain run's; the system calls per frame of one run of each under
`strace -c -f` (what they are is in WORK/strace-*.txt).
"""
import os
import re
import statistics
import subprocess
import sys


def record_options(work):
    return ["--pcap", os.path.join(work, "heard.pcap"),
            "--geojson", os.path.join(work, "heard.geojson"),
            "--gpx", os.path.join(work, "heard.gpx")]


def clear(work):
    for name in ("heard.pcap", "heard.geojson", "heard.gpx"):
        path = os.path.join(work, name)
        if os.path.exists(path):
            os.unlink(path)


def command(monitor, frames, count, extra):
    return [monitor, "--count", str(count)] + extra + [frames]


def cpu_seconds(monitor, frames, count, work, extra):
    clear(work)
    out = os.path.join(work, "frames.txt")
    with open(out, "wb") as f:
        p = subprocess.Popen(command(monitor, frames, count, extra), stdout=f)
        _, status, usage = os.wait4(p.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("posbeam-monitor exited with status %d" % os.waitstatus_to_exitcode(status))
    return usage.ru_utime + usage.ru_stime


def calls_per_frame(monitor, frames, count, work, extra, name):
    """System calls per frame of one run, from strace's summary."""
    clear(work)
    summary = os.path.join(work, "strace-%s.txt" % name)
    with open(os.path.join(work, "frames.txt"), "wb") as f:
        subprocess.run(["strace", "-c", "-f", "-o", summary] +
                       command(monitor, frames, count, extra), stdout=f, check=True)
    text = open(summary).read()
    total = re.search(r"^100\.00\s+\S+\s+\S+\s+(\d+)\s+(?:\d+\s+)?total$", text, re.M)
    if total is None:
        sys.exit("no total in strace's summary: %s" % text)
    return int(total.group(1)) / count


def main():
    monitor, frames, count, work = sys.argv[1:5]
    count = int(count)
    runs = int(sys.argv[5]) if len(sys.argv) > 5 else 5
    plain, files = [], []
    for _ in range(runs):
        plain.append(cpu_seconds(monitor, frames, count, work, []))
        files.append(cpu_seconds(monitor, frames, count, work, record_options(work)))
    plain_s, files_s = statistics.median(plain), statistics.median(files)
    print("plain %.0f" % (count / plain_s))
    print("files %.0f %.2f" % (count / files_s, files_s / plain_s))
    print("calls %.3f %.3f" % (calls_per_frame(monitor, frames, count, work, [], "plain"),
                               calls_per_frame(monitor, frames, count, work,
                                               record_options(work), "files")))
    clear(work)


if __name__ == "__main__":
    main()
