"""Records the files of the modules a Python program of the test run
imports, for scripts/check-deps-used: the test run puts this folder first on
PYTHONPATH and names a folder in POSBEAM_PYTHON_MODULES, into which every
Python process writes one file at its end. Nothing else changes.

What the interpreter loaded before the program began (what the .pth files
of whatever is installed on this machine import, among them) is not the
program's: only the modules imported after this point are recorded."""
import atexit
import os
import sys

_AT_START = set(sys.modules)


def _record():
    folder = os.environ.get("POSBEAM_PYTHON_MODULES")
    if not folder:
        return
    files = sorted({m.__file__ for name, m in list(sys.modules.items())
                    if name not in _AT_START and isinstance(getattr(m, "__file__", None), str)})
    try:
        with open(os.path.join(folder, "%d.txt" % os.getpid()), "w") as f:
            f.write("".join(path + "\n" for path in files))
    except OSError:
        pass


atexit.register(_record)
