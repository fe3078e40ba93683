#!/usr/bin/env python3
"""make demo's run, as it runs: standin/demo.sh over a build tree, in a fresh folder. It must say
exactly its two lines, leave the twelve frames it names (every 8th source frame of the synthetic
clip, exact bytes from the stand-in's pixel rule) and a contact sheet of them in rows of four.

    demo.py --build BUILD_DIR --work DIR
"""

import argparse
import os
import shutil
import subprocess
import sys

from e2e import check, eighth, ppm, run_cases, sheet

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "standin", "demo.sh")
TIMEOUT = 240
WIDTH, HEIGHT = eighth((1920, 1080))
FRAMES = [8 * n for n in range(12)]  # 3 a second of a 24 fps clip, for 4 seconds


def run_demo(opts):
    shutil.rmtree(opts.work, ignore_errors=True)
    os.makedirs(opts.work)
    done = subprocess.run(["sh", SCRIPT, opts.build], cwd=opts.work, capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=TIMEOUT)
    check(done.returncode == 0, "demo.sh ended with %d: %r" % (done.returncode, done.stderr[:300]))
    check(done.stderr == b"", "demo.sh said on standard error: %r" % done.stderr[:300])
    demo = os.path.join(os.path.realpath(opts.work), "demo")
    said = ("raw2ppm.exe wrote 12 frames to %s/frames\ncontact sheet: %s/contact-sheet.png\n"
            % (demo, demo)).encode()
    check(done.stdout == said, "demo.sh said %r, not %r" % (done.stdout, said))
    names = sorted(os.listdir(os.path.join(demo, "frames")))
    check(names == ["f_%05d.ppm" % n for n in range(1, 13)], "the frames folder holds %s" % names)
    for name, frame in zip(names, FRAMES):
        with open(os.path.join(demo, "frames", name), "rb") as f:
            check(f.read() == ppm(frame, WIDTH, HEIGHT), "%s is not source frame %d" % (name, frame))
    png = subprocess.run(["pngtopam", "contact-sheet.png"], cwd=demo, capture_output=True,
                           timeout=TIMEOUT)
    check(png.returncode == 0, "pngtopam: %r" % png.stderr[:300])
    check(png.stdout == sheet(FRAMES, 4, WIDTH, HEIGHT),
          "the contact sheet is not the frames in rows of four")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    opts = parser.parse_args()
    return run_cases(["demo"], lambda name: run_demo(opts))


if __name__ == "__main__":
    sys.exit(main())
