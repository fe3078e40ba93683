#!/usr/bin/env python3
"""tools/lint.sh --layers on a tree of its own: each folder of the tool gets a header and a source
file of includes from the table below, some that point down and some that point up or across, and
the check must name exactly the ones that point the wrong way, each as file:line: the include, and
fail; on the same tree without them it must pass.

    layers_test.py <tools/lint.sh>
"""
import os
import subprocess
import sys
import tempfile

FOLDERS = ["win", "decoder", "output", "run", "driver", "standin"]

# (folder, include line, allowed): what a file in that folder may include.
CASES = [
    ("win", '#include "win/Utf16.h"', True),
    ("win", "#include <windows.h>", True),
    ("win", "#include <sys/stat.h>", True),
    ("win", '#include "Local.h"', True),
    ("win", '#include "decoder/Loader.h"', False),
    ("win", '#include "output/PpmWriter.h"', False),
    ("win", '#include "run/Report.h"', False),
    ("win", '#include "driver/Fail.h"', False),
    ("win", "#include <run/Report.h>", False),
    ("win", '#include "standin/Tables.h"', False),
    ("win", '#include "../decoder/Loader.h"', False),
    ("win", '  #  include "output/FrameName.h"  // spaced out', False),
    ("decoder", '#include "win/LongPath.h"', True),
    ("decoder", '#include "decoder/ComRef.h"', True),
    ("decoder", '#include "../win/Utf16.h"', True),
    ("decoder", '#include "./Bstr.h"', True),
    ("decoder", '#include "output/PpmWriter.h"', False),
    ("decoder", '#include "run/Report.h"', False),
    ("decoder", '#include "driver/Fail.h"', False),
    ("decoder", '#include "../output/PpmWriter.h"', False),
    ("output", '#include "win/SameFile.h"', True),
    ("output", '#include "output/FrameName.h"', True),
    ("output", '#include "decoder/Loader.h"', False),
    ("output", '#include "run/Report.h"', False),
    ("output", '#include "driver/Fail.h"', False),
    ("run", '#include "win/WriteText.h"', True),
    ("run", '#include "decoder/RawApi.h"', True),
    ("run", '#include "output/PpmTarget.h"', True),
    ("run", '#include "run/SlimLock.h"', True),
    ("run", '#include "driver/ExitStatus.h"', False),
    ("run", "#include <driver/ExitStatus.h>", False),
    ("driver", '#include "win/Utf16.h"', True),
    ("driver", '#include "decoder/Loader.h"', True),
    ("driver", '#include "output/PpmWriter.h"', True),
    ("driver", '#include "run/Report.h"', True),
    ("driver", '#include "driver/Fail.h"', True),
    ("driver", '#include "raw2ppm_version.h"', True),
    ("driver", '#include "tests/TestSupport.h"', False),
    ("standin", '#include "standin/Tables.h"', True),
    ("standin", '#include "decoder/RawApi.h"', False),
    ("standin", '#include "win/Utf16.h"', False),
    ("standin", '#include "run/FrameSink.h"', False),
]


def write_tree(root, with_wrong):
    """Each folder's cases, alternately into its .h and its .cpp; returns the expected lines."""
    expected = set()
    files = {}
    for index, (folder, line, allowed) in enumerate(CASES):
        if not allowed and not with_wrong:
            continue
        name = "%s/%s" % (folder, "Cases.h" if index % 2 else "Cases.cpp")
        lines = files.setdefault(name, ["// cases"])
        lines.append(line)
        if not allowed:
            expected.add("%s:%d: %s" % (name, len(lines), line))
    for folder in FOLDERS:
        os.makedirs(os.path.join(root, folder))
        # Not a C++ file: never read.
        with open(os.path.join(root, folder, "notes.txt"), "w") as f:
            f.write('#include "driver/Fail.h"\n')
    for name, lines in files.items():
        with open(os.path.join(root, name), "w") as f:
            f.write("\n".join(lines) + "\n")
    return expected


def run(lint, root):
    done = subprocess.run(["sh", lint, "--layers", root], capture_output=True, text=True,
                          timeout=60)
    return done.returncode, done.stdout.splitlines(), done.stderr


def main():
    lint = os.path.abspath(sys.argv[1])
    faults = []
    with tempfile.TemporaryDirectory() as scratch:
        wrong, right = os.path.join(scratch, "wrong"), os.path.join(scratch, "right")
        expected = write_tree(wrong, with_wrong=True)
        write_tree(right, with_wrong=False)

        status, lines, err = run(lint, wrong)
        named = {line for line in lines if not line.startswith("layers:")}
        if status == 0:
            faults.append("passed a tree with %d includes the wrong way" % len(expected))
        for line in sorted(expected - named):
            faults.append("did not name " + line)
        for line in sorted(named - expected):
            faults.append("named an allowed include or a wrong place: " + line)

        status, lines, err = run(lint, right)
        if status != 0:
            faults.append("failed a tree of allowed includes (status %d): %s" % (status,
                                                                                  lines + [err]))
    for fault in faults:
        print("lint.sh --layers " + fault)
    if not faults:
        print("lint.sh --layers named all %d wrong includes, and only those" % len(expected))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
