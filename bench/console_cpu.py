#!/usr/bin/env python3
"""CPU time (user + system) of posbeam's console path against a lean
reference that prints the same (bench/console_reference.cpp), with cat's
for scale.

usage: console_cpu.py POSBEAM REFERENCE INPUT [RUNS]

Runs `posbeam INPUT 1 9600 1`, `REFERENCE INPUT` and `cat INPUT` in turn,
each once writing through a pipe to a reading process and once to
/dev/null, and takes the CPU time of the writing process alone from
wait4(). Prints, for each way of writing, the best of RUNS runs of each, as
"pipe POSBEAM_S REFERENCE_S CAT_S RATIO" and "null ...", RATIO being
posbeam's time over the reference's.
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
    posbeam, reference, data = sys.argv[1:4]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    commands = {"posbeam": [posbeam, data, "1", "9600", "1"], "reference": [reference, data],
                "cat": ["cat", data]}
    for name, to_pipe in (("pipe", True), ("null", False)):
        best = dict.fromkeys(commands, float("inf"))
        for _ in range(runs):  # side by side, so all see the same machine
            for who, command in commands.items():
                best[who] = min(best[who], cpu_seconds(command, to_pipe))
        print("%s %.4f %.4f %.4f %.2f" % (name, best["posbeam"], best["reference"], best["cat"],
                                          best["posbeam"] / best["reference"]))


if __name__ == "__main__":
    main()
