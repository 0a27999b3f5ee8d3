#!/usr/bin/env python3
"""CPU time (user + system) of posbeam's console path against cat's.

usage: console_cpu.py POSBEAM INPUT [RUNS]

Runs `posbeam INPUT 1 9600 1` and `cat INPUT` in turn, each once writing
through a pipe to a reading process and once to /dev/null, and takes the
CPU time of the writing process alone from wait4(). Prints, for each way of
writing, the best of RUNS runs of each and their ratio, as
"pipe POSBEAM_S CAT_S RATIO" and "null POSBEAM_S CAT_S RATIO".
"""
import os
import subprocess
import sys


def cpu_seconds(command, to_pipe):
    if to_pipe:
        writer = subprocess.Popen(command, stdout=subprocess.PIPE)
        reader = subprocess.Popen(["cat"], stdin=writer.stdout, stdout=subprocess.DEVNULL)
        writer.stdout.close()
    else:
        with open(os.devnull, "wb") as null:
            writer = subprocess.Popen(command, stdout=null)
        reader = None
    _, status, usage = os.wait4(writer.pid, 0)
    writer.returncode = os.waitstatus_to_exitcode(status)
    if reader is not None:
        reader.wait()
    if writer.returncode != 0:
        sys.exit("%s exited with %d" % (command[0], writer.returncode))
    return usage.ru_utime + usage.ru_stime


def main():
    posbeam, data = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    for name, to_pipe in (("pipe", True), ("null", False)):
        best = {"posbeam": float("inf"), "cat": float("inf")}
        for _ in range(runs):  # side by side, so both see the same machine
            best["posbeam"] = min(best["posbeam"],
                                  cpu_seconds([posbeam, data, "1", "9600", "1"], to_pipe))
            best["cat"] = min(best["cat"], cpu_seconds(["cat", data], to_pipe))
        print("%s %.4f %.4f %.2f" % (name, best["posbeam"], best["cat"],
                                     best["posbeam"] / best["cat"]))


if __name__ == "__main__":
    main()
