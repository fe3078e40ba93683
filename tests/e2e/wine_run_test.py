#!/usr/bin/env python3
"""tools/wine_run.py, and the e2e runner's own start of the tool, with a stand-in loader (a shell
script): a start that ends at once with status 1 and nothing said (for an e2e case also no ledger)
is made once more, and said; nothing else is."""

import contextlib
import io
import os
import signal
import stat
import subprocess
import sys
import tempfile
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402

WINE_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                        "wine_run.py")


def run(script, state):
    """wine_run.py over `sh -c script`, the state file's path in $1; (status, stdout, stderr)."""
    done = subprocess.run([sys.executable, WINE_RUN, "/bin/sh", "-c", script, "loader", state],
                          capture_output=True, timeout=60,
                          env=dict(os.environ, WINE_RUN_INSTANT=str(INSTANT)))
    return done.returncode, done.stdout.decode(), done.stderr.decode()


INSTANT = 1.5  # seconds: what counts as at once here, well past a shell's start on a busy machine

# script: the loader's behaviour, given a fresh state file that it may use to count its starts.
CASES = [
    ("instant-empty-exit-started-once-more",
     
     'if [ -e "$1" ]; then echo x >> "$1"; echo ran; exit 0; fi; echo x > "$1"; exit 1',
     0, "ran\n", True, 2),
    ("twice-instant-is-the-outcome", 'echo x >> "$1"; exit 1', 1, "", True, 2),
    ("status-1-with-output-is-not-retried", 'echo x >> "$1"; echo said >&2; exit 1',
     1, "", False, 1),
    ("slow-status-1-is-not-retried", 'echo x >> "$1"; sleep 2; exit 1', 1, "", False, 1),
    ("other-status-is-not-retried", 'echo x >> "$1"; exit 3', 3, "", False, 1),
]


# The e2e runner: the loader's script, given the case's folder as its working directory; and the
# runner a case starts the tool with, None for the plain one. Every way of starting it retries.
SECOND_START_STOPPED = ('if [ -e starts ]; then echo x >> starts; mkdir -p frames; '
                        ': > frames/f_00005.ppm; trap "exit 58" INT; while :; do sleep 0.05; done; '
                        'fi; echo x > starts; exit 1')
E2E_CASES = [
    ("e2e-instant-empty-exit-started-once-more",
     'if [ -e starts ]; then echo x >> starts; echo ran >&2; exit 0; fi; echo x > starts; exit 1',
     None, 0, True, 2),
    ("e2e-instant-exit-with-a-ledger-is-the-outcome",
     'echo x >> starts; : > ledger.txt; exit 1', None, 1, False, 1),
    ("e2e-ctrl-c-case-instant-empty-exit-started-once-more", SECOND_START_STOPPED,
     e2e.run_until_frames_then(signal.SIGINT), 58, True, 2),
    ("e2e-closed-pipe-case-instant-empty-exit-started-once-more",
     'if [ -e starts ]; then echo x >> starts; echo said >&2; exit 1; fi; echo x > starts; exit 1',
     e2e.run_into_closed_pipe, 1, True, 2),
    ("e2e-terminal-case-silent-exit-started-once-more",
     'if [ -e starts ]; then echo x >> starts; echo said; exit 2; fi; echo x > starts; exit 1',
     e2e.run_on_a_terminal, 2, True, 2),
    ("e2e-terminal-case-status-1-with-output-is-the-outcome",
     'echo x >> starts; echo said; exit 1', e2e.run_on_a_terminal, 1, False, 1),
    ("e2e-earlier-run-instant-empty-exit-started-once-more",
     'if [ -e starts ]; then echo x >> starts; exit 0; fi; echo x > starts; exit 1',
     e2e.run_after(["earlier"]), 0, True, 3),
]


def check_e2e(name, script, runner, status, retried, starts):
    """The runner's run_tool over the loader script; a list of what went wrong."""
    with tempfile.TemporaryDirectory() as folder:
        loader = os.path.join(folder, "loader.sh")
        with open(loader, "w") as f:
            f.write("#!/bin/sh\n" + script + "\n")
        os.chmod(loader, stat.S_IRWXU)
        case = e2e.Case(name=name, args=[], run=runner)
        said = io.StringIO()
        with contextlib.redirect_stdout(said):
            result = e2e.run_tool(case, folder, types.SimpleNamespace(wine=loader),
                                  instant=INSTANT)
        with open(os.path.join(folder, "starts")) as f:
            got_starts = len(f.read().splitlines())
    problems = []
    if result.returncode != status:
        problems.append("status %d, not %d" % (result.returncode, status))
    if ("retries 1" in said.getvalue()) != retried:
        problems.append("the retry was%s said: %r" % (" not" if retried else "", said.getvalue()))
    if got_starts != starts:
        problems.append("%d starts, not %d" % (got_starts, starts))
    return problems


def main():
    failed = 0
    e2e.INSTANT = INSTANT  # for the cases' own runners too
    for name, script, runner, status, retried, starts in E2E_CASES:
        problems = check_e2e(name, script, runner, status, retried, starts)
        print("%s %s%s" % ("FAIL" if problems else "ok  ", name,
                           ": " + "; ".join(problems) if problems else ""))
        failed += bool(problems)
    for name, script, status, out, retried, starts in CASES:
        with tempfile.TemporaryDirectory() as folder:
            state = os.path.join(folder, "starts")
            got_status, got_out, got_err = run(script, state)
            with open(state) as f:
                got_starts = len(f.read().splitlines())
        said = "started once more (retries 1)" in got_err
        problems = []
        if got_status != status:
            problems.append("status %d, not %d" % (got_status, status))
        if got_out != out:
            problems.append("standard output %r, not %r" % (got_out, out))
        if said != retried:
            problems.append("the retry was%s said: %r" % ("" if said else " not", got_err))
        if got_starts != starts:
            problems.append("%d starts, not %d" % (got_starts, starts))
        print("%s %s%s" % ("FAIL" if problems else "ok  ", name,
                           ": " + "; ".join(problems) if problems else ""))
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
