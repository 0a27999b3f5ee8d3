"""The tracker's tests' fixtures (their helpers are in gps_support.py)."""
import subprocess

import pytest

from gps_support import Lines


@pytest.fixture
def run_posbeam(posbeam):
    """Starts posbeam with these arguments: the process and its Lines; a
    run still going at the test's end is killed."""
    started = []

    def start(args):
        p = subprocess.Popen([posbeam] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
        started.append(p)
        return p, Lines(p)
    yield start
    for p in started:
        if p.poll() is None:
            p.kill()
        p.wait()
