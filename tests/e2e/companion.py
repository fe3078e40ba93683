#!/usr/bin/env python3
"""End-to-end runs of raw2ppm.exe under Wine next to a stand-in build that imports a companion DLL
by name, the way the vendor library imports the DLLs it ships with. The companion in turn loads a
plug-in DLL by name at run time, by the process's default search; the plug-in leaves a mark file
in the current directory when it is loaded.

Each case lays out app\\ (the tool and the library), work\\ (the current directory, with the clip)
and path\\ (on Wine's PATH, WINEPATH), puts the companion and the plug-in where it says, runs the
tool from work\\ and checks the exit status, the exact standard error, the files it wrote (exact
bytes from the stand-in's pixel rule, and netpbm's pamfile) and whether the plug-in was loaded.

    companion.py --list              names of all cases
    companion.py --tool EXE --standin DLL --companion DLL --plugin DLL --work DIR [--wine LOADER]
                 [CASE...]
"""

import argparse
import dataclasses
import os
import shutil
import subprocess
import sys
import types

from e2e import Failure, check, ppm, run_cases, run_to_end, windows_path  # the same checks

WINE = "/usr/lib/wine/wine64"
RUN_TIMEOUT = 120  # seconds for one run of the tool
NO_FACTORY = b"no factory (DLLs not found next to exe?)\r\n"
COMPANION = "raw2ppm_companion.dll"
PLUGIN = "raw2ppm_plugin.dll"
PLUGIN_MARK = "plugin-was-loaded"
SIZE = (61, 45)  # eighth scale: 8 x 6
FRAMES = 10
ARGS = ["--clip", "clip.braw", "frames", "10", "1"]  # every frame of a 10 fps clip of 10


@dataclasses.dataclass
class Case:
    name: str
    companion: object  # "app", "work", "path" or None
    plugin: object = None  # the same places
    written: bool = False  # all frames written (status 0), or none ("no factory", status 1)
    plugin_loaded: bool = False


CASES = {c.name: c for c in [
    Case("companion-beside-exe", companion="app", written=True),
    Case("companion-only-in-current-directory", companion="work"),
    Case("companion-only-on-path", companion="path"),
    Case("companion-missing", companion=None),
    # The library loads; what it loads later by name must not come from the current directory
    # or PATH either.
    Case("plugin-beside-exe", companion="app", plugin="app", written=True, plugin_loaded=True),
    Case("plugin-only-in-current-directory", companion="app", plugin="work", written=True),
    Case("plugin-only-on-path", companion="app", plugin="path", written=True),
]}


def prepare(c, folder, opts):
    shutil.rmtree(folder, ignore_errors=True)
    dirs = {place: os.path.join(folder, place) for place in ("app", "work", "path")}
    for path in dirs.values():
        os.makedirs(path)
    shutil.copy(opts.tool, os.path.join(dirs["app"], "raw2ppm.exe"))
    shutil.copy(opts.standin, os.path.join(dirs["app"], "BlackmagicRawAPI.dll"))
    if c.companion:
        shutil.copy(opts.companion, os.path.join(dirs[c.companion], COMPANION))
    if c.plugin:
        shutil.copy(opts.plugin, os.path.join(dirs[c.plugin], PLUGIN))
    with open(os.path.join(dirs["work"], "clip.braw"), "w", encoding="utf-8") as f:
        f.write("RAW2PPM STANDIN CLIP 1\nframes %d\nrate 10\nsize %d %d\n" % ((FRAMES,) + SIZE))
    os.makedirs(os.path.join(dirs["work"], "frames"))
    return dirs


def run_tool(dirs, opts):
    env = dict(os.environ, WINEDEBUG="-all", LC_ALL="C.UTF-8", WINEPATH=windows_path(dirs["path"]),
               RAW2PPM_STANDIN_LEDGER="ledger.txt")
    env.pop("RAW2PPM_STANDIN_FAULT", None)
    argv = [opts.wine, os.path.join(dirs["app"], "raw2ppm.exe")] + ARGS
    try:
        return run_to_end(types.SimpleNamespace(name="companion"), dirs["work"], argv, env=env,
                          capture_output=True, timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure("raw2ppm.exe did not finish within %d s" % RUN_TIMEOUT)


def check_frames(c, work):
    names = sorted(os.listdir(os.path.join(work, "frames")))
    expected = ["f_%05d.ppm" % n for n in range(1, FRAMES + 1)] if c.written else []
    check(names == expected, "frames written: %s" % names)
    width, height = ((n + 7) // 8 for n in SIZE)
    for frame, name in enumerate(names):
        with open(os.path.join(work, "frames", name), "rb") as f:
            check(f.read() == ppm(frame, width, height), "%s is not source frame %d" % (name, frame))
    if names:
        result = subprocess.run(["pamfile"] + names, cwd=os.path.join(work, "frames"),
                                capture_output=True, timeout=RUN_TIMEOUT)
        lines = result.stdout.decode(errors="replace").splitlines()
        check(result.returncode == 0 and len(lines) == len(names), "pamfile: %s" % result.stderr)
        for line in lines:
            check(line.endswith("PPM raw, %d by %d  maxval 255" % (width, height)),
                  "pamfile: %s" % line)


def run_case(c, opts):
    dirs = prepare(c, os.path.join(opts.work, c.name), opts)
    result = run_tool(dirs, opts)
    status, stderr = (0, b"") if c.written else (1, NO_FACTORY)
    check(result.returncode == status, "exit status %d, not %d; standard error %r"
          % (result.returncode, status, result.stderr[:300]))
    check(result.stderr == stderr, "standard error %r, not %r" % (result.stderr[:300], stderr))
    check(result.stdout == b"", "standard output %r" % result.stdout[:200])
    check_frames(c, dirs["work"])
    # The stand-in writes its ledger only when it was loaded.
    ledger = os.path.exists(os.path.join(dirs["work"], "ledger.txt"))
    check(ledger == c.written, "the library was %sloaded" % ("" if ledger else "not "))
    mark = os.path.exists(os.path.join(dirs["work"], PLUGIN_MARK))
    check(mark == c.plugin_loaded, "the plug-in was %sloaded" % ("" if mark else "not "))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    for option in ("--tool", "--standin", "--companion", "--plugin", "--work"):
        parser.add_argument(option)
    parser.add_argument("--wine", default=WINE)
    parser.add_argument("cases", nargs="*")
    opts = parser.parse_args()
    if opts.list:
        print(";".join(CASES))
        return 0
    return run_cases(opts.cases or list(CASES), lambda name: run_case(CASES[name], opts),
                     folder_of=lambda name: os.path.join(opts.work, name))


if __name__ == "__main__":
    sys.exit(main())
