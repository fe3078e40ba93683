#!/usr/bin/env python3
"""The tests stage of `make test`: ctest with all it prints in <log>, and a JUnit file beside it.
Says one line, then ctest's summary (how many passed, which did not run, which failed); for each
test that failed, its own output. The status is ctest's.

    tools/ctest_run.py <log> <ctest argument>...
"""
import os
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

# A failing test's output is shown whole up to this many lines, else its first and last lines.
HEAD, TAIL = 100, 200


def summary(lines):
    """ctest's closing lines, from "N% tests passed" on, without the time per label."""
    for start, line in enumerate(lines):
        if "% tests passed, " in line:
            break
    else:
        return None
    shown, in_labels = [], False
    for line in lines[start:]:
        if line.startswith("Label Time Summary:"):
            in_labels = True
        elif in_labels and not line.strip():
            in_labels = False
        elif not in_labels:
            shown.append(line)
    while shown and not shown[-1].strip():
        shown.pop()
    return shown


def failed_outputs(junit):
    """(name, output) of each test the JUnit file says failed."""
    for case in ElementTree.parse(junit).getroot().iter("testcase"):
        if case.get("status") == "fail":
            out = case.find("system-out")
            yield case.get("name"), (out.text or "") if out is not None else ""


def show(name, output, log):
    lines = output.rstrip("\n").split("\n") if output.strip() else []
    print(f"---- {name}: its output" + ("" if lines else " (none)"))
    if len(lines) > HEAD + TAIL:
        left = len(lines) - HEAD - TAIL
        lines = lines[:HEAD] + [f"... {left} lines left out here (all of them in {log}) ..."] + \
            lines[-TAIL:]
    for line in lines:
        print(line)


def main():
    log, args = sys.argv[1], sys.argv[2:]
    os.makedirs(os.path.dirname(log) or ".", exist_ok=True)
    junit = os.path.abspath(os.path.splitext(log)[0] + ".xml")
    if os.path.exists(junit):
        os.remove(junit)
    print(f"tests: ctest {' '.join(args)}; all it printed is in {log}", flush=True)
    with open(log, "wb") as out:
        try:
            status = subprocess.call(["ctest", *args, "--output-junit", junit], stdout=out,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        except KeyboardInterrupt:
            # Ctrl+C reached ctest too, which has ended its tests by now.
            print(f"tests: stopped; what ctest printed until then is in {log}")
            return 130
    with open(log, encoding="utf-8", errors="replace") as f:
        lines = f.read().split("\n")
    closing = summary(lines)
    if closing is None:
        # ctest stopped before it ran the tests (no tests, a broken tree): its last words.
        print("\n".join(lines[-40:]).rstrip("\n"))
        print(f"tests: ctest FAILED with status {status} before its summary; see {log}")
        return status or 1
    print("\n".join(closing))
    if status != 0 and os.path.exists(junit):
        for name, output in failed_outputs(junit):
            show(name, output, log)
    if status != 0:
        print(f"tests: FAILED (ctest's status {status}); all it printed is in {log}")
    return status


if __name__ == "__main__":
    sys.exit(main())
