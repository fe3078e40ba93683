#!/usr/bin/env python3
"""Runs a Windows program under Wine for CTest: wine_run.py LOADER PROGRAM [ARG...].

On a loaded machine a Wine process now and then ends at once with status 1 and nothing on any
output, before the program's own code has run (it never reaches the program's first line). Such a
start, under 0.05 s, is made once more, and the retry is said on standard error so that the test
log counts it. Anything else, a status 1 with output included, is the program's own outcome.

The outputs go through files, not pipes: Wine's background processes, started by a process that
had to start the wineserver, inherit the program's standard streams and would hold pipes open.
"""

import os
import subprocess
import sys
import tempfile
import time

# Seconds: no program of the suite ends this fast under Wine. The harness's own test, whose stand-in
# loader is a shell that a loaded machine may start slowly, sets a longer one.
INSTANT = float(os.environ.get("WINE_RUN_INSTANT", "0.05"))


def run_once(argv):
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        started = time.monotonic()
        status = subprocess.call(argv, stdout=out, stderr=err)
        took = time.monotonic() - started
        out.seek(0)
        err.seek(0)
        return status, took, out.read(), err.read()


def instant_empty_exit(status, took, out, err, instant=INSTANT):
    """Whether a run ended as Wine's failed starts do; the e2e runner asks too."""
    return status == 1 and took < instant and not out and not err


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    argv = sys.argv[1:]
    os.environ.setdefault("WINEDEBUG", "-all")
    status, took, out, err = run_once(argv)
    if instant_empty_exit(status, took, out, err):
        sys.stderr.write("wine_run: %s ended at once (status 1, no output, %.3f s): "
                         "started once more (retries 1)\n" % (os.path.basename(argv[1]), took))
        sys.stderr.flush()
        status, took, out, err = run_once(argv)
    sys.stdout.buffer.write(out)
    sys.stdout.flush()
    sys.stderr.buffer.write(err)
    sys.stderr.flush()
    return status


if __name__ == "__main__":
    sys.exit(main())
