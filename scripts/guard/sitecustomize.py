"""Records the files of the modules a Python program of the test run
imports, for scripts/check-deps-used: the test run puts this folder first on
PYTHONPATH and names a folder in POSBEAM_PYTHON_MODULES, into which every
Python program of the project writes one file at its end. Nothing else
changes.

Only the project's own programs are recorded (a script of the source
tree, such as a script of scripts/, or pytest run on test files of the
source tree), and of them only what they import themselves, pytest's
modules among them: not
what the interpreter loaded before the program began (what the .pth files
of whatever else is installed import, among them), and not what other
Python programs do (the probes CMake runs, say, which try modules that
may or may not be there)."""
import atexit
import os
import sys

_AT_START = set(sys.modules)
_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def _in_tree(argument):
    path = os.path.abspath(argument) if argument else ""
    return path.startswith(_ROOT + os.sep) and os.path.isfile(path)


def _record():
    folder = os.environ.get("POSBEAM_PYTHON_MODULES")
    # A script file of the source tree ("-c" and "-" name no file), or
    # "python3 -m pytest" on one: its arguments name test files of the tree.
    if not folder or not any(_in_tree(a) for a in sys.argv[:1] + (
            sys.argv[1:] if "pytest" in sys.modules else [])):
        return
    files = sorted({m.__file__ for name, m in list(sys.modules.items())
                    if name not in _AT_START and isinstance(getattr(m, "__file__", None), str)})
    try:
        with open(os.path.join(folder, "%d.txt" % os.getpid()), "w") as f:
            f.write("".join(path + "\n" for path in files))
    except OSError:
        pass


atexit.register(_record)
