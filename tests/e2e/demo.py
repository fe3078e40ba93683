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

from e2e import check, contact, eighth, ppm, run_cases

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "standin", "demo.sh")
TIMEOUT = 240
WIDTH, HEIGHT = eighth((1920, 1080))
FRAMES = [8 * n for n in range(12)]  # 3 a second of a 24 fps clip, for 4 seconds
# The stand-in's 3 x 5 digits ("numbers large", standin/README.md): rows from the top, bit 2 left.
DIGITS = [[7, 5, 5, 5, 7], [2, 6, 2, 2, 7], [7, 1, 7, 4, 7], [7, 1, 7, 1, 7], [5, 5, 7, 1, 1],
          [7, 4, 7, 1, 7], [7, 4, 7, 5, 7], [7, 1, 1, 1, 1], [7, 5, 7, 5, 7], [7, 5, 7, 1, 7]]


def numbered_ppm(frame, width, height):
    """The stand-in's image of the frame with its number drawn large and white on it."""
    image = bytearray(ppm(frame, width, height))
    header = len(image) - 3 * width * height
    digits = str(frame)
    columns = 4 * len(digits) - 1
    side = max(1, min(height // 10, width // (columns + 1)))
    left, top = (width - columns * side) // 2, (height - 5 * side) // 2
    for y in range(5 * side):
        for x in range(columns * side):
            column = x // side
            if column % 4 == 3 or not DIGITS[int(digits[column // 4])][y // side] & (4 >> column % 4):
                continue
            at = header + 3 * ((top + y) * width + left + x)
            image[at:at + 3] = b"\xff\xff\xff"
    return bytes(image)


def run_demo(opts):
    shutil.rmtree(opts.work, ignore_errors=True)
    os.makedirs(opts.work)
    done = subprocess.run(["sh", SCRIPT, opts.build], cwd=opts.work, capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=TIMEOUT)
    check(done.returncode == 0, "demo.sh ended with %d: %r" % (done.returncode, done.stderr[:300]))
    check(done.stderr == b"", "demo.sh said on standard error: %r" % done.stderr[:300])
    demo = os.path.join(os.path.realpath(opts.work), "demo")
    said = ("raw2ppm.exe wrote 12 frames to %s/frames\ncontact sheet: %s/contact-sheet-1.png\n"
            % (demo, demo)).encode()
    check(done.stdout == said, "demo.sh said %r, not %r" % (done.stdout, said))
    names = sorted(os.listdir(os.path.join(demo, "frames")))
    check(names == ["f_%05d.ppm" % n for n in range(1, 13)], "the frames folder holds %s" % names)
    images = [numbered_ppm(frame, WIDTH, HEIGHT) for frame in FRAMES]
    for name, frame, image in zip(names, FRAMES, images):
        with open(os.path.join(demo, "frames", name), "rb") as f:
            check(f.read() == image, "%s is not source frame %d with its number" % (name, frame))
    check(sorted(n for n in os.listdir(demo) if n.endswith(".png")) == ["contact-sheet-1.png"],
          "the demo folder holds %s" % os.listdir(demo))
    png = subprocess.run(["pngtopam", "contact-sheet-1.png"], cwd=demo, capture_output=True,
                         timeout=TIMEOUT)
    check(png.returncode == 0, "pngtopam: %r" % png.stderr[:300])
    check(png.stdout == contact(images, 4, 3), "the contact sheet is not the frames in rows of four")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    opts = parser.parse_args()
    return run_cases(["demo"], lambda name: run_demo(opts))


if __name__ == "__main__":
    sys.exit(main())
