#!/usr/bin/env python3
"""End-to-end runs of raw2ppm.exe under Wine, exactly as a user runs it.

Each case gets a fresh folder holding raw2ppm.exe, the stand-in BlackmagicRawAPI.dll (or the build
without entry point, or nothing) and a synthetic clip file, runs the tool there as a process and
checks its exit status, standard error (exactly), standard output (empty), every file it left
(exact bytes, computed here from the stand-in's pixel rule, and netpbm's pamfile) and the stand-in's
ledger of what the tool did with the library's objects.

    e2e.py --list                      names of all cases
    e2e.py --tool EXE --standin DLL --noentry DLL --work DIR [--wine LOADER] [CASE...]
"""

import argparse
import dataclasses
import os
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from wine_run import INSTANT  # noqa: E402  (Wine's failed starts)

WINE = "/usr/lib/wine/wine64"  # the Wine loader; --wine overrides it
RUN_TIMEOUT = 240  # seconds for one run of the tool; a hang fails the case
E_FAIL = "0x80004005"
SKIP_STATUS = 77  # every case asked for was skipped; CTest's SKIP_RETURN_CODE
MAGIC = "RAW2PPM STANDIN CLIP 1"
SIZE = (61, 45)  # not a multiple of 8: the eighth-scale image is rounded up to 8 x 6

MESSAGES = {
    "no-factory": "no factory (DLLs not found next to exe?)\n",
    "codec": "CreateCodec failed\n",
    "open": "OpenClip failed\n",
    "callback": "SetCallback failed\n",
}

# ---- expected files, from the stand-in's pixel rule and the PPM format


def eighth(size):
    return tuple((n + 7) // 8 for n in size)


def ppm(frame, width, height, mark=0):
    """The P6 file of source frame `frame` of a clip with that mark: R, G, B of each cell; the
    stand-in's A never appears."""
    header = b"P6\n%d %d\n255\n" % (width, height)
    raster = bytearray()
    for y in range(height):
        for x in range(width):
            raster += bytes((frame & 0xFF, ((frame >> 8) + mark) & 0xFF,
                             (7 * x + 13 * y + frame) & 0xFF))
    return header + bytes(raster)


def sheet(frames, columns, width, height):
    """The P6 file of a contact sheet: the frames' images (ppm) in rows of `columns`, touching."""
    rows = []
    for first in range(0, len(frames), columns):
        rasters = [ppm(frame, width, height).split(b"\n", 3)[3]
                   for frame in frames[first:first + columns]]
        for y in range(height):
            rows.append(b"".join(r[3 * width * y:3 * width * (y + 1)] for r in rasters))
    return b"P6\n%d %d\n255\n" % (columns * width, len(rows)) + b"".join(rows)


def expected_ppm(expected):
    """An output's expected P6 file: given whole, or (frame, width, height[, mark])."""
    return expected if isinstance(expected, bytes) else ppm(*expected)


def image_size(expected):
    if not isinstance(expected, bytes):
        return expected[1:3]
    width, height = expected.split(b"\n", 2)[1].split()
    return int(width), int(height)


def scaled(image, width):
    """A P6 file scaled to `width` as --width does it, by an independent rule: the height keeps
    the aspect, rounded to the nearest pixel (a half up, at least 1), and each new pixel is the
    mean of the source area it covers, each source pixel weighted by the area it shares with the
    new one, rounded to the nearest value (a half up). Exact in whole numbers: the new pixel
    (x, y) covers [x * w, (x + 1) * w) when a source pixel is `width` wide."""
    _, size, _, raster = image.split(b"\n", 3)
    w, h = (int(n) for n in size.split())
    if width >= w:
        return image
    height = max(1, (2 * h * width // w + 1) // 2)

    def shares(source, new):
        out = []
        for n in range(new):
            begin, end = n * source, (n + 1) * source
            out.append([(i, min(end, (i + 1) * new) - max(begin, i * new))
                        for i in range(begin // new, (end + new - 1) // new)])
        return out

    columns, rows = shares(w, width), shares(h, height)
    result = bytearray()
    for row in rows:
        for column in columns:
            for c in range(3):
                total = sum(a * b * raster[3 * (j * w + i) + c]
                            for j, a in row for i, b in column)
                result.append((2 * total + w * h) // (2 * w * h))
    return b"P6\n%d %d\n255\n" % (width, height) + bytes(result)


def numbered(folder, frames, size=SIZE):
    """Clip-mode outputs: output number n (from 1) shows source frame frames[n-1]."""
    return {
        os.path.join(folder, "f_%05d.ppm" % n): (frame,) + eighth(size)
        for n, frame in enumerate(frames, 1)
        if frame is not None
    }


def sequence(count):
    return [str(n) for n in range(1, count + 1)]


# ---- the cases

CASES = {}


@dataclasses.dataclass
class Case:
    """One run of the tool and everything it must leave behind. A misspelt field fails at once."""
    name: str
    args: list
    clip: object = ()  # the clip file's lines after the magic line; None: no clip file
    status: int = 0
    message: object = None  # a key of MESSAGES, "usage", or None for an empty standard error
    stderr: object = None  # exact standard error text (line feeds as written), instead of message
    outputs: dict = dataclasses.field(default_factory=dict)  # path: (frame, width, height[, mark])
    stage: object = "run"  # how far the run got, a key of STAGES; None: library never loaded
    lib: object = "standin"  # "standin", "noentry" or None
    env: object = None  # the stand-in's RAW2PPM_STANDIN_FAULT
    clip_name: str = "clip.braw"
    clip_text: object = None  # the whole clip file instead of clip
    frames_dir: object = "frames"  # made before the run in clip mode; None: none made
    setup: dict = dataclasses.field(default_factory=dict)  # files put there before the run
    keep: tuple = ()  # further files the run must leave exactly as they were put there
    requested: object = dataclasses.field(default_factory=list)  # None: not checked
    values: object = dataclasses.field(default_factory=list)  # None: not checked
    load: bool = False
    before_start: bool = False
    stream: object = None  # images expected on standard output, in order: (frame, w, h)
    stdout: object = None  # exact standard output text (line feeds as written), instead of stream
    wait_calls: object = 1  # WaitForJobs calls; None: at least one
    most_frames_held: object = None  # the ledger's most-frames-held must not exceed this
    run: object = None  # runs the tool instead of the usual way: run(case, folder, opts, argv)
    before: object = None  # more set-up after the files are in place: before(case, folder)
    some_outputs: bool = False  # outputs lists every file the run may leave, not all must be there
    allowed: object = None  # a pattern of further file names the run may leave (killed runs)
    skip: object = None  # a reason to skip the case on this machine: skip(case, folder) or None
    checks: tuple = ()  # more checks: check(case, folder, result)
    opened: object = None  # the clips OpenClip was given, in order; None: the command line's one;
    # or a test of the list that says whether it is right
    release_order: object = None  # the ledger's release order; None: the stage's; or a test
    clip_requests: object = None  # each clip's requested frames, in the order opened
    tool: str = "raw2ppm"  # "raw2ppm", or "nomanifest": the same build without its manifest
    locale: str = "C.UTF-8"  # the tool's LC_ALL and LANG, from which Wine takes the code pages
    records: dict = dataclasses.field(default_factory=dict)  # folder: --resume records left there
    texts: dict = dataclasses.field(default_factory=dict)  # path: the exact bytes of a file left


def case(name, args, clip=(), **expect):
    assert name not in CASES, name
    CASES[name] = Case(name=name, args=args, clip=clip, **expect)


def clip_lines(frames=10, rate="10", size=SIZE, workers=4, extra=()):
    return ["frames %d" % frames, "rate %s" % rate, "size %d %d" % size,
            "workers %d" % workers] + list(extra)


# Command lines that match neither form: usage text, status 2, and the library is never loaded.
for name, args in [
    ("none", []),
    ("one", ["clip.braw"]),
    ("three", ["clip.braw", "out.ppm", "x"]),
    ("four", ["--clip", "clip.braw", "frames", "5"]),
    ("six", ["--clip", "clip.braw", "frames", "5", "2", "x"]),
    ("seven", ["--clip", "clip.braw", "frames", "5", "2", "x", "y"]),
    ("five-capital-clip", ["--Clip", "clip.braw", "frames", "5", "2"]),
    ("five-single-dash", ["-clip", "clip.braw", "frames", "5", "2"]),
    ("five-trailing-space", ["--clip ", "clip.braw", "frames", "5", "2"]),
    ("five-no-dashes", ["clip", "clip.braw", "frames", "5", "2"]),
]:
    case("usage-" + name, args, clip_lines(), status=2, message="usage", stage=None)

# Two arguments are single-frame mode whatever the first says: here a clip named "--clip".
case("single-input-named-dash-dash-clip", ["--clip", "out.ppm"], clip_lines(),
     clip_name="--clip", outputs={"out.ppm": (0,) + eighth(SIZE)}, requested=["0"], values=["0"])

# Everything that fails before submission: one message, status 1, what exists is released.
for name, expect in [
    ("no-library", dict(lib=None, message="no-factory", stage=None)),
    ("library-without-entry-point", dict(lib="noentry", message="no-factory", stage="unload")),
    ("entry-point-returns-null", dict(env="entry-null", message="no-factory", stage="no-factory")),
    ("create-codec-fails", dict(env="create-codec", message="codec", stage="no-codec")),
    ("create-codec-positive", dict(env="create-codec 1", message="codec", stage="no-codec")),
    ("create-codec-no-object", dict(env="create-codec 0", message="codec", stage="no-codec")),
    ("create-codec-fails-with-object",
     dict(env="create-codec-object", message="codec", stage="bad-codec")),
    # The clip does not open (not there, not a clip): status 6, the same again on a retry.
    ("open-clip-fails", dict(env="open-clip", message="open", stage="no-clip", status=6)),
    ("open-clip-no-object", dict(env="open-clip 0", message="open", stage="no-clip", status=6)),
    ("open-clip-fails-with-object",
     dict(env="open-clip-object 1", message="open", stage="bad-clip", status=6)),
    ("not-a-clip", dict(clip_text="RAW2PPM STANDIN CLIP 2\nframes 10\n", message="open",
                        stage="no-clip", status=6)),
    ("input-missing", dict(clip=None, message="open", stage="no-clip", status=6)),
    ("set-callback-fails", dict(extra=["fault set-callback"], message="callback",
                                stage="bad-clip")),
    ("set-callback-positive", dict(extra=["fault set-callback 1"], message="callback",
                                   stage="bad-clip")),
]:
    extra = expect.pop("extra", ())
    clip = expect.pop("clip", clip_lines(extra=extra))
    status = expect.pop("status", 1)
    case("setup-" + name, ["--clip", "clip.braw", "frames", "5", "2"], clip, status=status,
         **expect)

case("setup-empty-input-path", ["", "out.ppm"], clip_lines(), status=6, message="open",
     stage="no-clip")

# Clip-mode sampling: (name, frame count, rate, fps, seconds, source frames requested).
SAMPLING = [
    ("worked-23.976-5-2-46-frames", 46, "23.976", "5", "2", list(range(0, 46, 5))),
    ("worked-23.976-5-2-long-clip", 1000, "23.976", "5", "2", list(range(0, 46, 5))),
    ("worked-23.976-5-2-30-frames", 30, "23.976", "5", "2", list(range(0, 30, 5))),
    ("worked-25-10-step-3", 100, "25", "10", "1", list(range(0, 30, 3))),
    ("60-24-step-exactly-3", 100, "60", "24", "1", list(range(0, 72, 3))),
    ("worked-24-100-every-frame", 250, "24", "100", "2", list(range(200))),
    ("fps-not-a-number", 100, "24", "abc", "2", [0]),
    ("seconds-zero", 100, "24", "5", "0", [0]),
    ("seconds-negative", 100, "24", "5", "-1", [0]),
    ("pass-limit-wraps-to-zero", 100, "24", "65536", "65536", [0]),
    ("atoi-space-sign-suffix", 100, "14", " 7x", "+1", list(range(0, 14, 2))),
    ("rate-not-a-number", 100, "nan", "5", "1", list(range(5))),
    ("rate-below-half-fps", 100, "4", "10", "1", list(range(10))),
    ("64-bit-frame-indexes", 10**12, "1e9", "1", "3", [0, 10**9, 2 * 10**9]),
    ("step-beyond-int32-is-1", 10**12, "3e9", "1", "3", [0, 1, 2]),
    ("clip-shorter-than-limit", 7, "10", "10", "1", list(range(7))),
    ("atoi-leading-zero-is-decimal", 100, "10", "010", "1", list(range(10))),
    ("atoi-hex-prefix-is-zero", 100, "10", "0x5", "1", [0]),
]
for name, frames, rate, fps, seconds, requested in SAMPLING:
    case("sampling-" + name, ["--clip", "clip.braw", "frames", fps, seconds],
         clip_lines(frames=frames, rate=rate), outputs=numbered("frames", requested),
         requested=[str(f) for f in requested], values=sequence(len(requested)))

# No frames to request: the run still waits, then ends with status 1 and no message.
for name, frames, extra in [("zero-frames", 0, []),
                            ("frame-count-fails", 100, ["fault frame-count"])]:
    case("sampling-" + name, ["--clip", "clip.braw", "frames", "5", "2"],
         clip_lines(frames=frames, extra=extra), status=1, requested=[], values=[])
case("sampling-frame-rate-fails", ["--clip", "clip.braw", "frames", "10", "1"],
     clip_lines(frames=100, rate="30", extra=["fault frame-rate"]),
     outputs=numbered("frames", range(10)), requested=[str(f) for f in range(10)],
     values=sequence(10))

# Single-frame mode: frame 0 with output number 0 goes to exactly the output path.
case("single-frame", ["clip.braw", "first.ppm"], clip_lines(),
     outputs={"first.ppm": (0,) + eighth(SIZE)}, requested=["0"], values=["0"])
case("single-frame-truncates-existing", ["clip.braw", "first.ppm"], clip_lines(),
     setup={"first.ppm": b"x" * 10000}, outputs={"first.ppm": (0,) + eighth(SIZE)},
     requested=["0"], values=["0"])
case("single-frame-value-fetch-fails", ["clip.braw", "first.ppm"],
     clip_lines(extra=["fault fetch-image-value 0"]), outputs={"first.ppm": (0,) + eighth(SIZE)},
     requested=["0"], values=["0"])
case("single-frame-read-fails", ["clip.braw", "first.ppm"],
     clip_lines(extra=["fault read-result 0"]), status=1, requested=["0"], values=["0"])

# Failures after submission, all on source frame 3 of frames 0..9 (output number 4): silent; the
# chain of that frame ends and every other file is written.
TEN = list(range(10))
LOST = [0, 1, 2, None, 4, 5, 6, 7, 8, 9]  # output number 4 has no file
SKIPPED = [0, 1, 2, 4, 5, 6, 7, 8, 9]  # frame 3 has no number: the numbers close up
for fault, frames, values in [
    ("create-read-job 3", SKIPPED, ["1", "2", "3", "-", "4", "5", "6", "7", "8", "9"]),
    ("create-read-job 3 0", SKIPPED, ["1", "2", "3", "-", "4", "5", "6", "7", "8", "9"]),
    ("start-read-job 3", SKIPPED, ["1", "2", "3", "4", "4", "5", "6", "7", "8", "9"]),
    ("start-read-job 3 1", SKIPPED, ["1", "2", "3", "4", "4", "5", "6", "7", "8", "9"]),
    ("read-result 3", LOST, None),
    ("read-result 3 1", LOST, None),
    ("null-frame 3", LOST, None),
    ("choose-scale 3", TEN, None),
    ("choose-format 3", LOST, None),
    ("create-decode-job 3", LOST, None),
    ("create-decode-job 3 0", LOST, None),
    ("create-decode-job-object 3", LOST, None),
    ("create-decode-job-object 3 1", LOST, None),
    ("start-decode-job 3", LOST, None),
    ("start-decode-job 3 1", LOST, None),
    ("attach-value 3", LOST, None),
    ("fetch-read-value 3", LOST, None),
    ("fetch-image-value 3", LOST, None),
    ("image-result 3", LOST, None),
    ("image-result 3 1", LOST, None),
    ("null-image 3", LOST, None),
    ("zero-width 3", LOST, None),
    ("zero-height 3", LOST, None),
    ("null-pixels 3", LOST, None),
    ("query-width 3", LOST, None),
    ("query-height 3", LOST, None),
    ("query-pixels 3", LOST, None),
]:
    outputs = numbered("frames", frames)
    if fault.startswith("choose-scale"):  # no scale chosen: that frame comes at full size
        outputs["frames/f_00004.ppm"] = (3,) + SIZE
    case("fault-" + fault.replace(" ", "-"), ["--clip", "clip.braw", "frames", "10", "1"],
         clip_lines(extra=["fault " + fault]), outputs=outputs,
         requested=[str(f) for f in TEN], values=values or sequence(10))

for fault in ["read-result *", "start-decode-job *", "null-pixels *", "create-read-job *"]:
    values = ["-"] * 10 if fault.startswith("create-read-job") else sequence(10)
    case("fault-every-frame-" + fault.split()[0], ["--clip", "clip.braw", "frames", "10", "1"],
         clip_lines(extra=["fault " + fault]), status=1, requested=[str(f) for f in TEN],
         values=values)

# A clip much longer than the pass limit: a pass whose read job was not created or not started
# still counts, so the run asks for no frame past the tenth pass.
for fault in ["create-read-job 3", "start-read-job 3"]:
    values = ["1", "2", "3", "-" if fault.startswith("create") else "4"] + sequence(9)[3:]
    case("fault-long-clip-" + fault.replace(" ", "-"), ["--clip", "clip.braw", "frames", "10", "1"],
         clip_lines(frames=100, extra=["fault " + fault]), outputs=numbered("frames", SKIPPED),
         requested=[str(f) for f in TEN], values=values)

# --verbose: one line for the output number that got no file, then what was written where.
VERBOSE = [
    ("read-result 3", "f_00004.ppm: read failed (0x80004005)"),
    ("read-result 3 1", "f_00004.ppm: read failed (0x00000001)"),
    ("null-frame 3", "f_00004.ppm: read gave no frame"),
    ("choose-format 3", "f_00004.ppm: pixel format refused (0x80004005)"),
    ("create-decode-job 3", "f_00004.ppm: decode job not created (0x80004005)"),
    ("create-decode-job 3 0", "f_00004.ppm: decode job not created (0x00000000)"),
    ("create-decode-job-object 3", "f_00004.ppm: decode job not created (0x80004005)"),
    ("start-decode-job 3", "f_00004.ppm: decode job not started (0x80004005)"),
    ("image-result 3", "f_00004.ppm: decode failed (0x80004005)"),
    ("null-image 3", "f_00004.ppm: decode gave no image"),
    ("query-width 3", "f_00004.ppm: image query failed (0x80004005)"),
    ("query-pixels 3", "f_00004.ppm: image query failed (0x80004005)"),
    ("null-pixels 3", "f_00004.ppm: image is empty"),
    ("zero-height 3", "f_00004.ppm: image is empty"),
]
for fault, line in VERBOSE:
    case("verbose-" + fault.replace(" ", "-"),
         ["--verbose", "--clip", "clip.braw", "frames", "10", "1"],
         clip_lines(extra=["fault " + fault]), outputs=numbered("frames", LOST),
         stderr=line + "\nwrote 9 of 10 frames to frames\\\n",
         requested=[str(f) for f in TEN], values=sequence(10))
for fault, line, values in [
        ("create-read-job 3", "source frame 3: read job not created (0x80004005)",
         ["1", "2", "3", "-", "4", "5", "6", "7", "8", "9"]),
        ("start-read-job 3", "source frame 3: read job not started (0x80004005)",
         ["1", "2", "3", "4", "4", "5", "6", "7", "8", "9"])]:
    case("verbose-" + fault.replace(" ", "-"),
         ["--verbose", "--clip", "clip.braw", "frames", "10", "1"],
         clip_lines(extra=["fault " + fault]), outputs=numbered("frames", SKIPPED),
         stderr=line + "\nwrote 9 of 9 frames to frames\\\n",
         requested=[str(f) for f in TEN], values=values)
# Wine's text for ERROR_PATH_NOT_FOUND (Windows says "The system cannot find the path specified.").
case("verbose-frames-dir-missing", ["--verbose", "--clip", "clip.braw", "nothere", "2", "1"],
     clip_lines(), status=1, stage=None, stderr="nothere: no such folder\n")
case("verbose-single-frame", ["--verbose", "clip.braw", "first.ppm"],
     clip_lines(extra=["fault image-result 0"]), status=1, requested=["0"], values=["0"],
     stderr="first.ppm: decode failed (0x80004005)\nwrote 0 of 1 frames to first.ppm\n")

# --progress into a pipe: at most a line a second, and the final count last.
case("progress-final-count", ["--progress", "--clip", "clip.braw", "frames", "10", "1"],
     clip_lines(extra=["fault image-result 3"]), outputs=numbered("frames", LOST),
     requested=[str(f) for f in TEN], values=sequence(10),
     stderr=re.compile(r"(\d+ of 10 frames, [\d.]+ fps, \d+ s left\n)*"
                       r"9 of 10 frames, [\d.]+ fps, done in [\d.]+ s\n"))

# --start, --start-number and --name: which frames, which numbers, which names.
case("option-start-single-frame", ["--start", "7", "clip.braw", "seventh.ppm"], clip_lines(),
     outputs={"seventh.ppm": (7,) + eighth(SIZE)}, requested=["7"], values=["0"])
case("option-start-clip", ["--start", "4", "--clip", "clip.braw", "frames", "5", "2"],
     clip_lines(frames=20, rate="10"), outputs=numbered("frames", [4, 6, 8, 10, 12, 14, 16, 18]),
     requested=[str(f) for f in range(4, 20, 2)], values=sequence(8))
case("option-start-past-the-end", ["--start", "20", "--clip", "clip.braw", "frames", "5", "2"],
     clip_lines(frames=20, rate="10"), status=1, stage="bad-clip",
     stderr="--start 20 is past the end of the clip (20 frames)\n")
case("option-start-past-the-end-single-frame", ["--start", "10", "clip.braw", "out.ppm"],
     clip_lines(frames=10), status=1, stage="bad-clip",
     stderr="--start 10 is past the end of the clip (10 frames)\n")
# The last frame is not past the end; a clip that does not tell its length is not judged.
case("option-start-last-frame", ["--start", "9", "--clip", "clip.braw", "frames", "5", "2"],
     clip_lines(frames=10), outputs=numbered("frames", [9]), requested=["9"], values=["1"])
case("option-start-frame-count-fails", ["--start", "20", "--clip", "clip.braw", "frames", "5",
                                        "2"],
     clip_lines(frames=20, extra=["fault frame-count"]), status=1)
case("option-start-number-continues", ["--start-number", "11", "--clip", "clip.braw", "frames",
                                       "10", "1"],
     clip_lines(), outputs={"frames/f_%05d.ppm" % (10 + n): (n - 1,) + eighth(SIZE)
                            for n in range(1, 11)},
     setup={"frames/f_00003.ppm": b"first run"}, keep=("frames/f_00003.ppm",),
     requested=[str(f) for f in TEN], values=sequence(10))
case("option-name", ["--name", "shot_%03d_100%%.ppm", "--start-number", "0", "--clip",
                     "clip.braw", "frames", "10", "1"], clip_lines(),
     outputs={"frames/shot_%03d_100%%.ppm" % (n - 1): (n - 1,) + eighth(SIZE)
              for n in range(1, 11)},
     requested=[str(f) for f in TEN], values=sequence(10))


def time_in_name(frame, rate):
    """%t of a source frame: its time from the clip's first frame to the millisecond (halves
    upward), as HHhMMmSS.mmm."""
    from fractions import Fraction
    ms = int(Fraction(frame * 1000) / Fraction(rate) + Fraction(1, 2))
    return "%02dh%02dm%02d.%03d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)


def named(folder, pattern, frames, rate, first=1):
    """Files named by a pattern of %(n)d (the file number), %(f)d (the source frame) and %(t)s
    (its time), each showing its source frame."""
    return {os.path.join(folder, pattern % dict(n=n, f=frame, t=time_in_name(frame, rate))):
            (frame,) + eighth(SIZE) for n, frame in enumerate(frames, first)}


# Names that carry where each frame came from: the source frame (%f, %0Nf) and its time (%t),
# alone or with the file number, in any order.
STEP_48 = [0, 48, 96, 144, 192]  # every 2 s of 23.976 fps, the nearest frames
for name, pattern, expected in [
        ("frame", "src_%06f.ppm", "src_%(f)06d.ppm"),
        ("time", "at_%t.ppm", "at_%(t)s.ppm"),
        ("time-frame-number", "%t_%f_%03d.ppm", "%(t)s_%(f)d_%(n)03d.ppm"),
]:
    case("name-source-" + name, ["--name", pattern, "--every", "2s", "--clip", "clip.braw",
                                 "frames"], clip_lines(frames=200, rate="23.976"),
         outputs=named("frames", expected, STEP_48, "23.976"),
         requested=[str(f) for f in STEP_48], values=sequence(len(STEP_48)))
# Without %d the name of a pass follows from its source: a pass whose read job did not start
# leaves its number unused, and the next frame keeps its own name.
case("name-source-job-not-started", ["--name", "%f.ppm", "--start-number", "5", "--clip",
                                     "clip.braw", "frames", "5", "1"],
     clip_lines(extra=["fault start-read-job 4"]),
     outputs=named("frames", "%(f)d.ppm", [0, 2, 6, 8], "10"),
     requested=["0", "2", "4", "6", "8"], values=["1", "2", "3", "4", "5"])
# Two frames of one plan under one name (4000 fps: a quarter of a millisecond apart): refused
# before anything is decoded, nothing written.
case("name-source-two-frames-one-name", ["--name", "t_%t.ppm", "--clip", "clip.braw", "frames",
                                         "4000", "1"],
     clip_lines(frames=8, rate="4000"), status=2, stage="bad-clip",
     stderr="--name t_%t.ppm gives the source frames 0 and 1 one name (t_00h00m00.000.ppm): "
            "add %d or %f\n")
case("name-source-time-without-a-rate", ["--name", "t_%t_%d.ppm", "--count", "3", "--clip",
                                         "clip.braw", "frames"],
     clip_lines(frames=30, extra=["fault frame-rate"]), status=1, stage="bad-clip",
     stderr="cannot name frames by %t: the library gives no usable frame rate for this clip\n")
NAME_PROBLEM = "--name needs a file name with %d, %f or %t, each at most once (%0Nd, %0Nf: N 1-10)"
for name, pattern, rule in [
        ("two-frames", "%f_%f.ppm", "has more than one %f or %0Nf"),
        ("two-times", "%t%t.ppm", "has more than one %t"),
        ("no-field", "still.ppm", "has no %d or %0Nd, and no %f or %t"),
        ("time-with-a-width", "%05t.ppm", "has a % that is not %d, %0Nd, %f, %0Nf (N 1-10), %t or %%"),
]:
    case("name-bad-" + name, ["--name", pattern, "--clip", "clip.braw", "frames", "5", "2"],
         clip_lines(), status=2, stage=None,
         stderr=NAME_PROBLEM + "; this one " + rule + "\n{usage}")
case("option-bad-value", ["--start", "-1", "clip.braw", "out.ppm"], clip_lines(), status=2,
     stage=None, stderr=re.compile(r"--start .*\n(?s:.*)"))
case("option-unknown", ["--CLIP", "clip.braw", "frames", "5", "2", "x"], clip_lines(), status=2,
     stage=None, message="usage")
# An option after the other arguments would be read as a path or a number: one line naming it,
# nothing loaded, and a folder that an earlier --count 12 filled is left as it was.
EARLIER_COUNT = {"frames/f_%05d.ppm" % n: ppm(n, *eighth(SIZE)) for n in range(1, 13)}
for name, args, option, usage in [
        ("in-place-of-fps", ["--clip", "clip.braw", "frames", "--count", "12"], "--count",
         "{usage}"),
        ("in-place-of-seconds", ["--clip", "clip.braw", "frames", "5", "--strict"], "--strict",
         "{usage}"),
        ("after-the-output", ["clip.braw", "out.ppm", "--start"], "--start", "{usage}"),
        ("in-place-of-the-output", ["--verbose", "clip.braw", "--resume"], "--resume", "{usage}"),
        ("after-the-clips", ["--clips", "frames", "5", "1", "clip.braw", "--name", "x%d.ppm"],
         "--name", "{clips_usage}"),
        ("every-in-place-of-fps", ["--clip", "clip.braw", "frames", "--every", "2s"], "--every",
         "{usage}"),
        ("manifest-after-the-output", ["clip.braw", "out.ppm", "--manifest"], "--manifest",
         "{usage}")]:
    case("option-after-the-arguments-" + name, args, clip_lines(), status=2, stage=None,
         stderr="options go before the other arguments: %s\n%s" % (option, usage),
         setup=EARLIER_COUNT, keep=tuple(EARLIER_COUNT), frames_dir=None)

# "-": the images go to standard output as one P6 stream, in the order of their numbers, whatever
# order the library finishes them in; a number without an image is passed over.
def streamed(frames, size=SIZE):
    return [(frame,) + eighth(size) for frame in frames if frame is not None]


for name, frames, extra in [
        ("in-order", TEN, []),
        ("failures-in-the-middle", [0, 1, 2, None, 4, 5, None, 7, 8, 9],
         ["fault image-result 3", "fault read-result 6"]),
        ("lost-user-value", LOST, ["fault fetch-image-value 3"]),
        ("before-start", TEN, ["before-start"]),
]:
    case("stream-" + name, ["--clip", "clip.braw", "-", "10", "1"], clip_lines(extra=extra),
         stream=streamed(frames), requested=[str(f) for f in TEN], values=sequence(10))
case("stream-random-completion-order", ["--clip", "clip.braw", "-", "100", "3"],
     clip_lines(frames=300, rate="24", workers=8), stream=streamed(range(300)),
     requested=[str(f) for f in range(300)], values=sequence(300))
# A chain whose number is lost and that the library notifies twice ends once: the stream passes
# over that one number and keeps every good image, and it ends (it once passed over a number still
# being decoded, dropped that image, and now and then waited for ever for the lost one).
LOST_TWICE = [5, 60, 131, 200]
case("stream-lost-number-notified-twice", ["--strict", "--clip", "clip.braw", "-", "24", "10"],
     clip_lines(frames=240, rate="24", workers=8,
                extra=[line % f for f in LOST_TWICE
                       for line in ("fault fetch-image-value %d", "fault notify-twice %d")]),
     status=5, stderr="missing 4 of 240 frames (first image 6)\n",
     stream=streamed([None if f in LOST_TWICE else f for f in range(240)]),
     requested=[str(f) for f in range(240)], values=sequence(240))
case("stream-single-frame", ["clip.braw", "-"], clip_lines(), stream=streamed([0]),
     requested=["0"], values=["0"])
case("stream-with-options", ["--verbose", "--start", "2", "--clip", "clip.braw", "-", "10", "1"],
     clip_lines(extra=["fault image-result 5"]), stream=streamed([2, 3, 4, 6, 7, 8, 9]),
     stderr="image 4: decode failed (0x80004005)\nwrote 7 of 8 frames to standard output\n",
     requested=[str(f) for f in range(2, 10)], values=sequence(8))
case("stream-nothing-to-write", ["--clip", "clip.braw", "-", "10", "1"],
     clip_lines(extra=["fault read-result *"]), status=1, stream=[],
     requested=[str(f) for f in TEN], values=sequence(10))


def run_into_ffmpeg(c, folder, opts, argv):
    """The tool's standard output straight into ffmpeg's image2pipe, as a user pipes it."""
    tool = start_tool(c, folder, argv,
                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    ffmpeg = subprocess.Popen(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "image2pipe",
                               "-c:v", "ppm", "-i", "-", "-f", "framecrc", "-"],
                              stdin=tool.stdout, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    tool.stdout.close()
    try:
        crc, ffmpeg_errors = ffmpeg.communicate(timeout=RUN_TIMEOUT)
        _, errors = tool.communicate(timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        tool.kill()
        ffmpeg.kill()
        raise Failure("raw2ppm.exe | ffmpeg did not finish within %d s" % RUN_TIMEOUT)
    check(ffmpeg.returncode == 0, "ffmpeg: %s" % ffmpeg_errors.decode(errors="replace")[:300])
    frames = [line for line in crc.decode().splitlines() if line and not line.startswith("#")]
    check(len(frames) == len(c.stream), "ffmpeg read %d frames, not %d"
          % (len(frames), len(c.stream)))
    return subprocess.CompletedProcess(argv, tool.returncode, b"", errors)


def reader_leaves(c, argv, tool, first):
    """Closes the tool's standard output for a reader that read first: the tool must end."""
    tool.stdout.close()
    try:
        _, errors = tool.communicate(timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        tool.kill()
        raise Failure("raw2ppm.exe went on after its reader had gone")
    check(first == ppm(*c.stream[0]), "the first image of the stream is not frame 0")
    return subprocess.CompletedProcess(argv, tool.returncode, b"", errors)


def run_reader_that_leaves(c, folder, opts, argv):
    """A reader that takes the first image and closes the pipe: the tool must stop, not hang."""
    tool = start_tool(c, folder, argv,
                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    first = tool.stdout.read(len(ppm(0, *c.stream[0][1:])))
    return reader_leaves(c, argv, tool, first)


def run_on_a_terminal(c, folder, opts, argv):
    """The tool with a terminal for its standard streams (script(1)), which Wine makes a console;
    what it printed comes back as its standard error."""
    command = " ".join(shlex.quote(a) for a in argv)

    def once():
        try:
            return subprocess.run(["script", "-qec", command, "/dev/null"], cwd=folder,
                                  env=tool_env(c), stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("raw2ppm.exe on a terminal did not finish within %d s" % RUN_TIMEOUT)
    ledger = ledger_state(folder)
    done = once()
    # script(1) takes its own time to start, so a start that Wine failed is known by saying
    # nothing and leaving the ledger as it was; once more, as start_tool does.
    if done.returncode == 1 and not done.stdout.strip() and ledger_state(folder) == ledger:
        print("retry %s: raw2ppm.exe on a terminal ended with status 1, nothing said, the ledger "
              "as it was; retries 1" % c.name)
        done = once()
    # Wine's console moves the cursor over a blank instead of writing it.
    text = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or 1), done.stdout)
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", text).replace(b"\r\r\n", b"\r\n")
    return subprocess.CompletedProcess(argv, done.returncode, b"", text)


case("stream-refuses-a-console", ["--clip", "clip.braw", "-", "10", "1"], clip_lines(), status=2,
     stage=None, run=run_on_a_terminal,
     stderr=re.compile(r"\s*standard output is a console: redirect it to a file or a program\s*"))

BIG = (1920, 1080)  # an eighth of it, 97 KB, does not fit in a pipe's buffer
case("stream-into-ffmpeg", ["--clip", "clip.braw", "-", "100", "2"],
     clip_lines(frames=200, rate="24", workers=8, size=BIG,
                extra=["fault image-result 17", "fault read-result 100"]),
     stream=streamed([f if f not in (17, 100) else None for f in range(200)], BIG),
     run=run_into_ffmpeg, requested=[str(f) for f in range(200)], values=sequence(200),
     wait_calls=None)  # a reader slower than the library keeps the window full: it may drain
case("stream-reader-leaves-early", ["--clip", "clip.braw", "-", "100", "2"],
     clip_lines(frames=200, rate="24", workers=4, size=BIG), stream=streamed([0], BIG),
     stderr="standard output is closed\n",
     run=run_reader_that_leaves, wait_calls=None, requested=None, values=None,
     checks=(lambda c, folder, result: check(
         len(listed(read_ledger(os.path.join(folder, "ledger.txt")), "requested")) < 200,
         "the tool went on submitting after its reader had gone"),))

# ---- output a user can trust

# A second run into the folder of a first: a number this run could not make leaves no file of the
# first run under its name; numbers past this run's last are left alone.
EARLIER = {"frames/f_%05d.ppm" % n: b"first run %d" % n for n in range(1, 13)}
case("second-run-failed-numbers-leave-no-earlier-file", ["--clip", "clip.braw", "frames", "10", "1"],
     clip_lines(extra=["fault image-result 3", "fault read-result 7", "fault null-pixels 8"]),
     setup=EARLIER, keep=("frames/f_00011.ppm", "frames/f_00012.ppm"),
     outputs=numbered("frames", [0, 1, 2, None, 4, 5, 6, None, None, 9]),
     requested=[str(f) for f in TEN], values=sequence(10))

# An empty frames folder is a folder that does not exist: nothing is written anywhere, not even
# into the root of the current drive (Wine's Z: is the Unix root).
def no_file_in_drive_root(c, folder, result):
    check(not os.path.exists("/f_00001.ppm"), "a frame was written into the root of the drive")
    check(not os.path.exists("/.raw2ppm"), "a record was written into the root of the drive")


def clear_drive_root(c, folder):
    if os.path.exists("/f_00001.ppm"):
        os.remove("/f_00001.ppm")
    shutil.rmtree("/.raw2ppm", ignore_errors=True)


for name, options in [("", []), ("-with-resume", ["--resume"])]:
    case("frames-dir-empty-writes-nothing" + name, options + ["--clip", "clip.braw", "", "10", "1"],
         clip_lines(), status=1, frames_dir=None, stage=None, stderr='"": no such folder\n',
         before=clear_drive_root, checks=(no_file_in_drive_root,))

# The output never replaces the input clip, however it is named; the clip's bytes stay.
ORIGINAL = "\n".join([MAGIC] + clip_lines()) + "\n"


def other_names_of_the_clip(c, folder):
    os.makedirs(os.path.join(folder, "sub"))
    link = os.path.join(folder, "linked.braw")
    if os.path.exists(link):
        os.remove(link)
        os.link(os.path.join(folder, "A001.braw"), link)


for name, output in [("same-spelling", "A001.braw"), ("other-case", "a001.BRAW"),
                     ("dot-dot", "sub/../A001.braw"), ("absolute", "{abs}\\A001.braw"),
                     ("hard-link", "linked.braw")]:
    case("output-is-input-" + name, ["A001.braw", output], clip_name="A001.braw",
         clip_text=ORIGINAL, status=1, stage=None, stderr="output would replace the input clip\n",
         keep=("linked.braw",) if name == "hard-link" else (), before=other_names_of_the_clip,
         setup={"linked.braw": ORIGINAL.encode()} if name == "hard-link" else {},
         checks=(lambda c, folder, result: check(
             open(os.path.join(folder, "A001.braw"), encoding="utf-8").read() == ORIGINAL,
             "the clip was changed"),))


# Clip mode never replaces the input clip either: a frames folder that holds it under a name the
# run's pattern makes, for any number, is refused before the library is loaded, however the
# folder or the name is spelled.
def clip_unchanged(path):
    def check_clip(c, folder, result):
        with open(os.path.join(folder, path), encoding="utf-8") as f:
            check(f.read() == ORIGINAL, "the clip was changed")
    return check_clip


for name, args, clip_name in [
        ("frame-name", ["--clip", "frames/f_00002.ppm", "frames", "5", "2"], "frames/f_00002.ppm"),
        ("frame-name-other-case", ["--clip", "frames/F_00007.PPM", "frames", "5", "2"],
         "frames/F_00007.PPM"),
        ("number-past-the-run", ["--clip", "frames/f_00099.ppm", "frames", "5", "2"],
         "frames/f_00099.ppm"),
        ("folder-spelled-otherwise", ["--clip", "frames/f_00002.ppm", "{abs}\\sub\\..\\FRAMES",
                                      "5", "2"], "frames/f_00002.ppm"),
        ("name-pattern", ["--name", "shot_%d.braw", "--clip", "shot_1.braw", ".", "1", "1"],
         "shot_1.braw"),
        ("name-pattern-non-ascii-case", ["--name", "\u00dc_%03d.braw", "--start-number", "5",
                                         "--clip", "\u00fc_001.braw", ".", "1", "1"],
         "\u00fc_001.braw"),
]:
    case("clip-in-frames-folder-" + name, args, clip_name=clip_name, clip_text=ORIGINAL,
         status=1, stage=None, stderr="output would replace the input clip\n",
         frames_dir="frames" if "frames" in args else None,
         before=lambda c, folder: os.makedirs(os.path.join(folder, "sub"), exist_ok=True),
         checks=(clip_unchanged(clip_name),))
# Under a name the pattern does not make, or as a hard link elsewhere, the clip is safe: the run
# goes ahead, and renaming a frame over the link leaves the clip's own name as it was.
case("clip-in-frames-folder-other-name", ["--clip", "frames/f_000002.ppm", "frames", "10", "1"],
     clip_lines(), clip_name="frames/f_000002.ppm", outputs=numbered("frames", TEN),
     requested=[str(f) for f in TEN], values=sequence(10))
case("clip-hard-linked-into-frames-folder", ["--clip", "A001.braw", "frames", "10", "1"],
     clip_name="A001.braw", clip_text=ORIGINAL, outputs=numbered("frames", TEN),
     before=lambda c, folder: os.link(os.path.join(folder, "A001.braw"),
                                      os.path.join(folder, "frames", "f_00002.ppm")),
     requested=[str(f) for f in TEN], values=sequence(10), checks=(clip_unchanged("A001.braw"),))

# A pattern that makes a device name would write into the device: refused like any bad pattern.
for name, pattern in [("com", "COM%d"), ("nul-with-extension", "nul.%05d.ppm")]:
    case("name-device-" + name, ["--name", pattern, "--clip", "clip.braw", "frames", "5", "2"],
         clip_lines(), status=2, stage=None,
         stderr="--name needs a file name with %d, %f or %t, each at most once (%0Nd, %0Nf: "
                "N 1-10); this one makes a device name (CON, PRN, AUX, NUL, COM1-COM9, "
                "LPT1-LPT9)\n{usage}")


# A real full disk: the frames folder is a small tmpfs. Each frame that does not fit is missing,
# none is left truncated or as a .part file, and every frame that is there is complete.
def mount_tmpfs(folder, size):
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s" % size, "tmpfs", folder],
                            capture_output=True, timeout=60)
    return None if result.returncode == 0 else "cannot mount a tmpfs here: %s" % (
        result.stderr.decode(errors="replace").strip() or "status %d" % result.returncode)


def unmount_below(folder):
    if not os.path.isdir(folder):
        return
    with open("/proc/mounts") as mounts:
        points = [line.split()[1] for line in mounts]
    for point in sorted(points, reverse=True):
        if point.startswith(os.path.abspath(folder) + "/"):
            subprocess.run(["umount", point], capture_output=True, timeout=60)


def full_disk_verdict(c, folder, result):
    text = result.stderr.decode(errors="replace").replace("\r\n", "\n")
    written = [n for n in os.listdir(os.path.join(folder, "frames")) if n.endswith(".ppm")]
    lost = re.findall(r"^f_\d{5}\.ppm: cannot write: ", text, re.M)
    check(0 < len(written) < 40, "%d of 40 frames fit on the small disk" % len(written))
    check(len(lost) == 40 - len(written), "%d frames said to be lost, %d missing"
          % (len(lost), 40 - len(written)))
    check(text.endswith("wrote %d of 40 frames to frames\\\n" % len(written)), text[-200:])


case("full-disk-leaves-only-complete-frames", ["--verbose", "--clip", "clip.braw", "frames", "40",
                                               "1"],
     clip_lines(frames=40, size=(480, 360)), outputs=numbered("frames", range(40), (480, 360)),
     some_outputs=True, stderr=re.compile(r"(?s).*"), requested=[str(f) for f in range(40)],
     values=sequence(40), skip=lambda c, folder: mount_tmpfs(os.path.join(folder, "frames"), "64k"),
     checks=(full_disk_verdict,))


def run_until_file_then(path, signal_number, earlier=(), between=None):
    """Runs the earlier command lines and between(folder) as run_after does, then starts the
    tool, waits until path exists, then sends it a signal."""
    def run(c, folder, opts, argv):
        run_earlier(c, folder, opts, earlier, between)
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as errors:
            tool = start_tool(c, folder, argv,
                              stdout=out, stderr=errors)
            wait_while(tool, lambda: not os.path.exists(os.path.join(folder, path)))
            tool.send_signal(signal_number)
            end_or_fail(tool, "raw2ppm.exe did not end after the signal")
            out.seek(0)
            errors.seek(0)
            return subprocess.CompletedProcess(argv, tool.returncode, out.read(), errors.read())
    return run


def run_until_frames_then(signal_number):
    """Starts the tool, waits for its fifth frame, then sends it a signal; Wine turns SIGINT into
    the console's Ctrl+C event."""
    return run_until_file_then(os.path.join("frames", "f_00005.ppm"), signal_number)


def frames_left(folder):
    return sorted(n for n in os.listdir(os.path.join(folder, "frames")) if n.endswith(".ppm"))


# Frames finish out of order: when the fifth is there, earlier ones may still be on their way.
def killed_early(c, folder, result):
    written = frames_left(folder)
    check("f_00005.ppm" in written and len(written) < 3000, "%d frames written, f_00005.ppm %s"
          % (len(written), "among them" if "f_00005.ppm" in written else "not among them"))


# Ctrl+C lets every started frame finish: the numbers run without a gap up to the last.
def stopped_early(c, folder, result):
    written = frames_left(folder)
    check(5 <= len(written) < 3000, "%d frames written" % len(written))
    check(written == ["f_%05d.ppm" % n for n in range(1, len(written) + 1)],
          "a gap among the frames written: %s" % written[-5:])


LONG = clip_lines(frames=3000, rate="24", workers=2, size=(1920, 1080))
# What a run that is ended outright may leave: its temporary files in the hidden work folder.
KILLED_RUNS_TEMPORARIES = r"frames/\.raw2ppm/(f_\d{5}\.ppm\.\d+-\d+\.part)?"
# Ctrl+C: the frames in flight are finished, none is left as .part, and the status is Windows'
# STATUS_CONTROL_C_EXIT, 0xC000013A, of which Wine passes the low byte to the Unix parent.
case("ctrl-c-finishes-frames-in-flight", ["--clip", "clip.braw", "frames", "100", "30"], LONG,
     status=0x3A, outputs=numbered("frames", range(3000), (1920, 1080)), some_outputs=True,
     run=run_until_frames_then(signal.SIGINT), requested=None, values=None,
     checks=(stopped_early,))

# Stopped with Ctrl+C: the manifest is written all the same and lists exactly the frames there.
def manifest_lists_what_is_there(c, folder, result):
    written = frames_left(folder)
    with open(os.path.join(folder, "frames", "frames.csv"), "rb") as f:
        listed = f.read()
    check(listed == manifest([(name, int(name[2:7]), int(name[2:7]) - 1) for name in written],
                             "24"), "frames.csv %r for %d frames" % (listed[:200], len(written)))


case("manifest-after-ctrl-c", ["--manifest", "--clip", "clip.braw", "frames", "100", "30"], LONG,
     status=0x3A, outputs=numbered("frames", range(3000), (1920, 1080)), some_outputs=True,
     run=run_until_frames_then(signal.SIGINT), requested=None, values=None,
     allowed=r"frames/frames\.csv", checks=(stopped_early, manifest_lists_what_is_there))


def stopped_line_counts(pattern, folder_name="frames"):
    """A check that the last line counts the frames written (those left in the folder) of the
    frames planned, and says the run was stopped."""
    def check_line(c, folder, result):
        text = result.stderr.decode(errors="replace").replace("\r\n", "\n")
        found = re.search(pattern, text)
        check(found, "no last line like %r in %r" % (pattern, text[-300:]))
        written = [n for n in os.listdir(os.path.join(folder, folder_name)) if n.endswith(".ppm")]
        check(int(found.group(1)) == len(written), "the line says %s written, %d are there"
              % (found.group(1), len(written)))
    return check_line


# A stopped run's last line counts what was planned, not only the numbers it reached.
for option, last in [
        ("--verbose", r"\Awrote (\d+) of 3000 frames to frames\\ \(stopped\)\n\Z"),
        ("--progress", r"\n(\d+) of 3000 frames, [\d.]+ fps, done in [\d.]+ s \(stopped\)\n\Z")]:
    case("ctrl-c-last-line-counts-what-was-planned" + option[1:],
         [option, "--clip", "clip.braw", "frames", "100", "30"], LONG,
         status=0x3A, outputs=numbered("frames", range(3000), (1920, 1080)), some_outputs=True,
         run=run_until_frames_then(signal.SIGINT), requested=None, values=None,
         stderr=re.compile(r"(?s).*"), checks=(stopped_early, stopped_line_counts(last)))
# Killed outright: .part files may stay, but no truncated file stands under a final name.
case("killed-leaves-only-complete-frames", ["--clip", "clip.braw", "frames", "100", "30"], LONG,
     status=-signal.SIGKILL, outputs=numbered("frames", range(3000), (1920, 1080)),
     some_outputs=True, run=run_until_frames_then(signal.SIGKILL), stage=None,
     allowed=KILLED_RUNS_TEMPORARIES,
     checks=(killed_early,))

# Frames directories: missing or a file (one line, status 1, before the library is loaded), with
# a trailing separator, absolute.
case("frames-dir-missing", ["--clip", "clip.braw", "nothere", "10", "1"], clip_lines(), status=1,
     stage=None, stderr="nothere: no such folder\n")
case("frames-dir-is-a-file", ["--clip", "clip.braw", "afile", "10", "1"], clip_lines(), status=1,
     stage=None, stderr="afile: not a folder\n", setup={"afile": b"x"}, keep=("afile",))
case("frames-dir-missing-count", ["--count", "3", "--clip", "clip.braw", "a/b"], clip_lines(),
     status=1, stage=None, stderr="a/b: no such folder\n")
case("frames-dir-trailing-backslash", ["--clip", "clip.braw", "frames\\", "10", "1"], clip_lines(),
     outputs=numbered("frames", TEN), requested=[str(f) for f in TEN], values=sequence(10))
case("frames-dir-trailing-slash", ["--clip", "clip.braw", "frames/", "10", "1"], clip_lines(),
     outputs=numbered("frames", TEN), requested=[str(f) for f in TEN], values=sequence(10))
case("frames-dir-absolute", ["--clip", "clip.braw", "{abs}\\frames", "10", "1"], clip_lines(),
     outputs=numbered("frames", TEN), requested=[str(f) for f in TEN], values=sequence(10))

# Non-ASCII paths: the input reaches the library as the right UTF-16, the outputs land by name.
case("paths-non-ascii-clip-mode", ["--clip", "clíp_日本.braw", "bilder_ü€_日本", "10", "1"],
     clip_lines(), clip_name="clíp_日本.braw", frames_dir="bilder_ü€_日本",
     outputs=numbered("bilder_ü€_日本", TEN), requested=[str(f) for f in TEN],
     values=sequence(10))
case("paths-non-ascii-single-frame", ["Ünïcødé_клип.braw", "ausgabe_ä€_出力.ppm"], clip_lines(),
     clip_name="Ünïcødé_клип.braw", outputs={"ausgabe_ä€_出力.ppm": (0,) + eighth(SIZE)},
     requested=["0"], values=["0"])

# A frames folder ending in blanks or dots is the folder Windows reads it as (it drops them), for
# the check, the files, the records and the last line alike; no folder of the untrimmed name is
# made.
def no_folder_named(*names):
    def check_none(c, folder, result):
        for name in names:
            check(not os.path.exists(os.path.join(folder, name)), "%r was made" % name)
    return check_none


for name, given in [("blank", "frames "), ("dot", "frames."), ("blanks-and-dots", "frames. .")]:
    case("paths-frames-folder-ending-in-a-" + name,
         ["--verbose", "--resume", "--clip", "clip.braw", given, "10", "1"], clip_lines(),
         outputs=numbered("frames", TEN), records={"frames": 1},
         stderr="wrote 10 of 10 frames to frames\\, kept 0\n",
         requested=[str(f) for f in TEN], values=sequence(10), checks=(no_folder_named(given),))
case("paths-frames-folder-ending-in-a-blank-missing", ["--clip", "clip.braw", "nodir ", "10", "1"],
     clip_lines(), status=1, frames_dir=None, stage=None, stderr="nodir: no such folder\n")
# Paths past MAX_PATH: the frames folder and the output file are written all the same.
DEEP = "/".join(["deep_" + "d" * 95, "deeper_" + "e" * 93, "deepest_" + "f" * 60])
case("paths-past-max-path-clip-mode", ["--clip", "clip.braw", "{abs}\\" + DEEP.replace("/", "\\"),
                                       "10", "1"],
     clip_lines(), frames_dir=DEEP, outputs=numbered(DEEP, TEN),
     requested=[str(f) for f in TEN], values=sequence(10))
case("paths-past-max-path-single-frame", ["clip.braw", "{abs}\\" + DEEP.replace("/", "\\")
                                          + "\\first.ppm"],
     clip_lines(), outputs={DEEP + "/first.ppm": (0,) + eighth(SIZE)}, requested=["0"],
     values=["0"], before=lambda c, folder: os.makedirs(os.path.join(folder, DEEP)))

# Load: 8 workers, 2000 frames, every frame sampled (24 / 100 rounds to step 1; limit 2000). On
# a busy machine the window can stay full for 2 s, and the tool then lends the library its wait:
# these runs may call WaitForJobs more than once.
for name, extra in [("load-8-workers-2000-frames", []),
                    ("load-8-workers-2000-frames-before-start", ["before-start"])]:
    case(name, ["--clip", "clip.braw", "frames", "100", "20"],
         clip_lines(frames=2000, rate="24", workers=8, extra=extra),
         outputs=numbered("frames", range(2000)), requested=[str(f) for f in range(2000)],
         values=sequence(2000), load=True, before_start=bool(extra), wait_calls=None)

# The window of frames in flight. With a library that keeps one queue in submission order and
# holds each read frame's data (4 MiB here) until it is decoded, at most W frames are ever held,
# W being the tool's window: four times the logical processors, at least 8.
WINDOW = max(8, 4 * (os.cpu_count() or 1))
HOLDING = ["queue fifo", "frame-bytes 4194304", "decode-ms 2"]
for name, extra in [("window-fifo-2000-frames", HOLDING),
                    ("window-fifo-2000-frames-before-start", HOLDING + ["before-start"])]:
    case(name, ["--clip", "clip.braw", "frames", "100", "20"],
         clip_lines(frames=2000, rate="24", workers=8, extra=extra),
         outputs=numbered("frames", range(2000)), requested=[str(f) for f in range(2000)],
         values=sequence(2000), most_frames_held=WINDOW, load=True,
         before_start="before-start" in extra, wait_calls=None)
# A library that makes progress only inside WaitForJobs: the full window is drained with it.
DRAINED = 2 * WINDOW + 5  # fills the window twice over: two drains, then the final wait
case("window-library-works-only-in-wait", ["--clip", "clip.braw", "frames", "1000", "1"],
     clip_lines(frames=DRAINED, rate="24", workers=4, extra=["run-in-wait"]),
     outputs=numbered("frames", range(DRAINED)), requested=[str(f) for f in range(DRAINED)],
     values=sequence(DRAINED), wait_calls=None,
     checks=(lambda c, folder, result: check(
         int(read_ledger(os.path.join(folder, "ledger.txt"))["wait-calls"]) >= 3,
         "the full window was not drained each time it filled"),))

# ---- beside other runs and other programs: every temporary file is this run's own, made new
# under a name no other run uses, and nothing this run did not make is truncated, renamed or removed

def frame_bytes(frame, width, height):
    """ppm(frame, width, height), built a channel at a time: fast enough for many large frames."""
    base = bytes((7 * x + 13 * y) & 0xFF for y in range(height) for x in range(width))
    raster = bytearray(3 * width * height)
    raster[0::3] = bytes((frame & 0xFF,)) * (width * height)
    raster[1::3] = bytes(((frame >> 8) & 0xFF,)) * (width * height)
    raster[2::3] = base.translate(bytes((b + frame) & 0xFF for b in range(256)))
    return b"P6\n%d %d\n255\n" % (width, height) + bytes(raster)


def run_twice_at_once(tries, frames, size):
    """Two runs of the same clip into one frames folder at the same moment, `tries` times (a new
    folder each time, so that their frames meet under the same names often): both end with
    status 0 and every frame is there, complete, each time. The first run of the last pair is the
    case's result; the second keeps its own ledger."""
    def run(c, folder, opts, argv):
        frames_dir = os.path.join(folder, "frames")
        expected = {"f_%05d.ppm" % (n + 1): frame_bytes(n, *size) for n in range(frames)}
        for attempt in range(1, tries + 1):
            shutil.rmtree(frames_dir)
            os.makedirs(frames_dir)
            outs = [tempfile.TemporaryFile() for _ in range(4)]
            try:
                tools = [start_tool(c, folder, argv, env=dict(
                    tool_env(c), RAW2PPM_STANDIN_LEDGER=ledger),
                    stdout=outs[2 * i], stderr=outs[2 * i + 1])
                    for i, ledger in enumerate(["ledger.txt", "ledger-2.txt"])]
                for tool in tools:
                    try:
                        tool.wait(timeout=RUN_TIMEOUT)
                    except subprocess.TimeoutExpired:
                        for t in tools:
                            t.kill()
                        raise Failure("try %d: a run did not finish within %d s"
                                      % (attempt, RUN_TIMEOUT))
                data = []
                for out in outs:
                    out.seek(0)
                    data.append(out.read())
            finally:
                for out in outs:
                    out.close()
            for i, tool in enumerate(tools):
                check(tool.returncode == 0, "try %d: run %d ended with status %d: %r"
                      % (attempt, i + 1, tool.returncode, data[2 * i + 1][:300]))
            names = set(os.listdir(frames_dir))
            missing = sorted(set(expected) - names)
            others = sorted(names - set(expected))
            check(not missing and not others, "try %d: %d frames missing %s, other files %s"
                  % (attempt, len(missing), missing[:5], others[:5]))
            for name, want in expected.items():
                with open(os.path.join(frames_dir, name), "rb") as f:
                    check(f.read() == want, "try %d: %s is not its frame" % (attempt, name))
        return subprocess.CompletedProcess(argv, tools[0].returncode, data[0], data[1])
    return run


TWICE = (1024, 540)  # an eighth of it is 128 x 68
case("two-runs-into-one-folder-at-once", ["--clip", "clip.braw", "frames", "100", "6"],
     clip_lines(frames=600, rate="24", workers=8, size=TWICE),
     run=run_twice_at_once(3, 600, eighth(TWICE)),
     outputs=numbered("frames", range(600), TWICE), allowed=r"ledger-2\.txt",
     requested=[str(f) for f in range(600)], values=sequence(600), load=True)


def clip_unchanged(name, text):
    def check_clip(c, folder, result):
        path = os.path.join(folder, name)
        check(os.path.exists(path), "the input clip %s is gone" % name)
        with open(path, encoding="utf-8") as f:
            check(f.read() == text, "the input clip %s was changed" % name)
    return check_clip


# The input clip named as 1.1 named its temporary file: the run neither truncates nor moves it.
case("single-frame-input-named-like-a-temporary-file", ["first.ppm.part", "first.ppm"],
     clip_name="first.ppm.part", clip_text=ORIGINAL, outputs={"first.ppm": (0,) + eighth(SIZE)},
     requested=["0"], values=["0"], checks=(clip_unchanged("first.ppm.part", ORIGINAL),))
# Temporary files of runs that have ended (killed outright), in the work folder and beside the
# frames as release 1.2 left them, are removed once ten minutes old by their file system's clock;
# young ones (another machine's run may be writing them, holding them where this computer cannot
# see), another program's .part files, names that are not the run's and a temporary that some
# process holds open stay as they are.


def written_ago(minutes):
    """More set-up: each file was last written that many minutes before now, by the stamp its file
    system keeps (Wine gives the Unix mtime as the last-write time)."""
    def before(c, folder):
        for path, ago in minutes.items():
            full = os.path.join(folder, path)
            stat = os.stat(full)
            os.utime(full, ns=(stat.st_atime_ns, stat.st_mtime_ns - ago * 60 * 10**9))
    return before


ENDED = {"frames/.raw2ppm/f_00004.ppm.77-1.part": b"P6\n8 6\n255\n",
         "frames/.raw2ppm/other.ppm.77-2.part": b"", "frames/f_00002.ppm.1-1.part": b"1.2's",
         "frames/F_00003.PPM.1-2.part": b"1.2's", "frames/f_00011.ppm.1-3.part": b"1.2's"}
OTHERS = {"frames/f_00001.ppm.part": b"another program's", "frames/notes.part": b"someone's",
          "frames/other.ppm.1-1.part": b"not a frame's name", "frames/f_00005.ppm.1-x.part":
          b"not the naming"}
YOUNG = {"frames/.raw2ppm/f_00007.ppm.77-3.part": b"nine minutes old",
         "frames/.raw2ppm/f_00008.ppm.77-4.part": b"just made", "frames/f_00012.ppm.1-5.part":
         b"nine minutes old"}
HELD = {"frames/f_00006.ppm.1-4.part": b"held open"}
AGES = dict({path: 11 for path in ENDED}, **{path: 60 for path in OTHERS}, **{
    "frames/.raw2ppm/f_00007.ppm.77-3.part": 9, "frames/f_00012.ppm.1-5.part": 9})
# Under --resume the run looks in the work folder and beside the files once its listings of them
# (the records', the proof's) show a temporary's name there.
for name, options, records in [("", [], {}), ("-with-resume", ["--resume"], {"frames": 1})]:
    case("clip-removes-temporary-files-of-ended-runs" + name,
         options + ["--clip", "clip.braw", "frames", "10", "1"], clip_lines(),
         setup=dict(ENDED, **OTHERS, **YOUNG), keep=tuple(OTHERS) + tuple(YOUNG),
         before=written_ago(AGES), outputs=numbered("frames", TEN), records=records,
         requested=[str(f) for f in TEN], values=sequence(10))
# Single-frame mode: beside the output file only its own name's temporaries go.
case("single-frame-removes-temporary-files-of-ended-runs", ["clip.braw", "out.ppm"],
     setup={"out.ppm.9-9.part": b"1.2's", ".raw2ppm/out.ppm.9-8.part": b"",
            "f_00001.ppm.9-7.part": b"not the output's"},
     before=written_ago({"out.ppm.9-9.part": 11, ".raw2ppm/out.ppm.9-8.part": 11,
                         "f_00001.ppm.9-7.part": 11}),
     keep=("f_00001.ppm.9-7.part",), frames_dir=None, outputs={"out.ppm": (0,) + eighth(SIZE)},
     requested=["0"], values=["0"])
# A run that leaves the work folder for another run's files in it.
case("clip-leaves-the-work-folder-with-another-runs-files", ["--clip", "clip.braw", "frames", "10",
                                                            "1"],
     clip_lines(), setup={"frames/.raw2ppm/plan.record": b"another run's"},
     keep=("frames/.raw2ppm/plan.record",), outputs=numbered("frames", TEN),
     requested=[str(f) for f in TEN], values=sequence(10))


# Outputs that are not disk files are written as they are, with no temporary file beside them;
# a folder as the output is refused.
def run_into_fifo(c, folder, opts, argv):
    """The output path is a Unix FIFO (under Wine neither file nor folder) read by this script."""
    fifo = os.path.join(folder, "out.ppm")
    os.mkfifo(fifo)
    received = []

    def read():
        with open(fifo, "rb") as f:
            received.append(f.read())

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as errors:
        try:
            done = run_to_end(c, folder, argv, stdout=out, stderr=errors)
        except subprocess.TimeoutExpired:
            raise Failure("raw2ppm.exe did not finish within %d s" % RUN_TIMEOUT)
        finally:
            reader.join(timeout=10)
            if reader.is_alive():  # the tool never opened it: let the reader go
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
                reader.join(timeout=10)
        out.seek(0)
        errors.seek(0)
        result = subprocess.CompletedProcess(argv, done.returncode, out.read(), errors.read())
    check(received and received[0] == ppm(0, *eighth(SIZE)),
          "the FIFO received %d bytes, not frame 0" % len(received[0] if received else b""))
    return result


case("single-frame-into-unix-fifo", ["clip.braw", "out.ppm"], clip_lines(), run=run_into_fifo,
     allowed=r"out\.ppm", requested=["0"], values=["0"])
case("single-frame-into-nul", ["clip.braw", "NUL"], clip_lines(), requested=["0"], values=["0"])
case("single-frame-output-is-a-folder", ["--verbose", "clip.braw", "out"], clip_lines(), status=1,
     before=lambda c, folder: os.makedirs(os.path.join(folder, "out")),
     stderr="out: cannot write: Access denied.\nwrote 0 of 1 frames to out\n",
     requested=["0"], values=["0"])

def run_reader_that_leaves_inside_an_image(c, folder, opts, argv):
    """A reader that takes the first image and a little of the second, waits until the tool is
    blocked writing the rest of it (larger than the pipe's buffer), then closes the pipe: the tool's
    write ends short, not with an error."""
    tool = start_tool(c, folder, argv,
                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    size = len(ppm(0, *c.stream[0][1:]))
    first = tool.stdout.read(size)
    tool.stdout.read(1000)
    time.sleep(1)
    return reader_leaves(c, argv, tool, first)


# A reader that closes the pipe: the stream names no disk, full or otherwise.
case("stream-reader-leaves-names-no-disk", ["--verbose", "--clip", "clip.braw", "-", "100", "2"],
     clip_lines(frames=200, rate="24", workers=4, size=BIG), stream=streamed([0], BIG),
     run=run_reader_that_leaves_inside_an_image, wait_calls=None, requested=None, values=None,
     stderr=re.compile(r"(?si)(?!.*disk)standard output is closed\n.*"))

# ---- the numbers a run owns, earlier files that stay, and how a run ends

# A run owns every number it planned. The library lost the number of output 4 (the user value
# did not stick, or could not be fetched): that image has no name, and the earlier file under
# f_00004.ppm goes; numbers past the plan are left alone.
for fault in ["attach-value 3", "fetch-read-value 3", "fetch-image-value 3"]:
    for verbose in ([], ["--verbose"]):
        case("owned-lost-number-%s%s" % (fault.split()[0], "-verbose" if verbose else ""),
             verbose + ["--clip", "clip.braw", "frames", "10", "1"],
             clip_lines(extra=["fault " + fault]), setup=EARLIER,
             keep=("frames/f_00011.ppm", "frames/f_00012.ppm"),
             outputs=numbered("frames", LOST), requested=[str(f) for f in TEN],
             values=sequence(10),
             stderr=("f_00004.ppm: the library lost this frame's output number\n"
                     "wrote 9 of 10 frames to frames\\\n") if verbose else None)
# Every number lost: nothing is written, and no earlier file of this run's numbers stays.
case("owned-every-number-lost", ["--clip", "clip.braw", "frames", "10", "1"],
     clip_lines(extra=["fault fetch-image-value *"]), status=1, setup=EARLIER,
     keep=("frames/f_00011.ppm", "frames/f_00012.ppm"), requested=[str(f) for f in TEN],
     values=sequence(10))
# Ten planned, a read job not created: the numbers close up to nine, and the tenth, given to no
# job, still leaves no earlier file.
case("owned-number-no-job-received", ["--clip", "clip.braw", "frames", "10", "1"],
     clip_lines(extra=["fault create-read-job 3"]), setup=EARLIER,
     keep=("frames/f_00011.ppm", "frames/f_00012.ppm"), outputs=numbered("frames", SKIPPED),
     requested=[str(f) for f in TEN], values=["1", "2", "3", "-", "4", "5", "6", "7", "8", "9"])

# An earlier file this run cannot remove (read-only, or held open by a viewer without delete
# sharing) while this run's frame 3 fails: one line names it and the system's reason, even
# without --verbose; the status is as before.
STAYS = {"frames/f_00003.ppm": b"first run 3"}
STAYED = (r"frames\\f_00003\.ppm: an earlier file stands under this frame's name and could not "
          r"be removed: %s\n")


def run_with_held_file(path):
    def run(c, folder, opts, argv):
        check(opts.holder, "no --holder program given")
        holder = subprocess.Popen([opts.wine, opts.holder, path], cwd=folder, env=tool_env(c),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        try:
            ready, _, _ = select.select([holder.stdout], [], [], 60)
            check(ready and holder.stdout.readline().strip() == b"held",
                  "the holder did not open %s" % path)
            with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as errors:
                done = run_to_end(c, folder, argv, stdout=out, stderr=errors)
                out.seek(0)
                errors.seek(0)
                return subprocess.CompletedProcess(argv, done.returncode, out.read(),
                                                   errors.read())
        finally:
            holder.stdin.close()
            try:
                holder.wait(timeout=60)
            except subprocess.TimeoutExpired:
                holder.kill()
    return run


for name, reason, extra in [
        ("read-only", "Access denied\\.",
         dict(before=lambda c, folder: os.chmod(os.path.join(folder, "frames/f_00003.ppm"),
                                                0o444))),
        ("held-open", "Sharing violation\\.",
         dict(run=run_with_held_file("frames\\f_00003.ppm")))]:
    case("earlier-file-stays-" + name, ["--clip", "clip.braw", "frames", "10", "1"],
         clip_lines(extra=["fault image-result 2"]), setup=STAYS, keep=tuple(STAYS),
         outputs=numbered("frames", [0, 1, None, 3, 4, 5, 6, 7, 8, 9]),
         stderr=re.compile(STAYED % reason), requested=[str(f) for f in TEN],
         values=sequence(10), **extra)

# The frame's rename fails (a viewer holds its final name open without delete sharing): the
# earlier file under that name cannot be removed either, which is said, and no temporary stays.
case("earlier-file-stays-rename-fails", ["--clip", "clip.braw", "frames", "10", "1"],
     clip_lines(), setup=STAYS, keep=tuple(STAYS),
     outputs=numbered("frames", [0, 1, None, 3, 4, 5, 6, 7, 8, 9]),
     stderr=re.compile(STAYED % "Sharing violation\\."), requested=[str(f) for f in TEN],
     values=sequence(10), run=run_with_held_file("frames\\f_00003.ppm"))


def run_into_closed_pipe(c, folder, opts, argv):
    """Standard output a pipe whose reader has closed it before the tool writes."""
    read, write = os.pipe()
    os.close(read)
    try:
        with tempfile.TemporaryFile() as errors:
            done = run_to_end(c, folder, argv, stdout=write, stderr=errors)
            errors.seek(0)
            return subprocess.CompletedProcess(argv, done.returncode, b"", errors.read())
    finally:
        os.close(write)


def run_with_stderr_unread(c, folder, opts, argv):
    """Runs the tool with standard error read, timed, then again into a pipe that nobody reads
    until it has ended. The second ends in about the time of the first: the lines a pipe cannot
    take delay no frame, and the end gives up on them after the tool's stall limit, twice (its
    lines, then the count of those left out). The first run is the case's result."""
    stall_limit = 2  # seconds, LineWriter's
    started = time.monotonic()
    result = run_plain(c, folder, argv)
    read_took = time.monotonic() - started
    bound = 3 * read_took + 2 * stall_limit
    read, write = os.pipe()
    try:
        started = time.monotonic()
        tool = start_tool(c, folder, argv, stdout=subprocess.DEVNULL, stderr=write)
        os.close(write)
        write = None
        try:
            tool.wait(timeout=bound)
        except subprocess.TimeoutExpired:
            tool.kill()
            tool.wait()
            raise Failure("with standard error unread the run took over %.1f s; read, %.1f s"
                          % (bound, read_took))
        stalled_took = time.monotonic() - started
    finally:
        os.close(read)
        if write is not None:
            os.close(write)
    check(tool.returncode == result.returncode, "with standard error unread the status was %d, "
          "read %d" % (tool.returncode, result.returncode))
    print("standard error read: %.1f s, unread: %.1f s" % (read_took, stalled_took))
    return result


# Far more --verbose lines than a pipe holds, and --progress: with standard error a pipe that
# nobody reads, the library's threads go on, and the run ends about when it does with it read.
case("stalled-standard-error-delays-no-frame",
     ["--progress", "--verbose", "--clip", "clip.braw", "frames", "100", "100"],
     clip_lines(frames=6000, rate="100", workers=8, extra=["decode-ms 2", "fault image-result *"]),
     status=1, stderr=re.compile(r"(?s)(f_\d{5}\.ppm: decode failed \(0x80004005\)\n|"
                                 r"\d+ of 6000 frames, [\d.]+ fps, \d+ s left\n)+"
                                 r"0 of 6000 frames, [\d.]+ fps, done in [\d.]+ s\n"
                                 r"wrote 0 of 6000 frames to frames\\\n"),
     run=run_with_stderr_unread, requested=None, values=None)


case("info-into-closed-pipe", ["--info", "clip.braw"], clip_lines(frames=48, rate="24"),
     status=1, stderr="cannot write to standard output\n", run=run_into_closed_pipe,
     requested=["0"], values=["0"])


# A temporary file that some process holds open (a viewer without delete sharing, or a run still
# writing it) is never removed, however old; the ended runs' beside it are.
case("clip-leaves-a-temporary-file-held-open", ["--clip", "clip.braw", "frames", "10", "1"],
     clip_lines(), setup=dict(ENDED, **HELD), keep=tuple(HELD),
     before=written_ago(dict({path: 11 for path in ENDED}, **{path: 60 for path in HELD})),
     run=run_with_held_file("frames\\f_00006.ppm.1-4.part"), outputs=numbered("frames", TEN),
     requested=[str(f) for f in TEN], values=sequence(10))


def wine_server(opts):
    """The wineserver beside the Wine loader, or the one on the PATH."""
    beside = os.path.join(os.path.dirname(opts.wine), "wineserver")
    return beside if os.path.exists(beside) else "wineserver"


def start_holder(command, folder, env):
    """Starts the holder and waits (bounded) until it says it holds its file; a start that Wine
    failed at once is made once more."""
    for attempt in range(2):
        holder = subprocess.Popen(command, cwd=folder, env=env, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ready, _, _ = select.select([holder.stdout], [], [], 60)
        if ready and holder.stdout.readline().strip() == b"held":
            return holder
        holder.kill()
        holder.wait(timeout=60)
    raise Failure("the holder never said it held its file: %s" % command)


def run_beside_another_machine(part, final):
    """Another machine's run writes into the same folder while the tool runs: a second Wine
    prefix with a wineserver of its own (share modes hold only within one server, as they hold
    only within one node of a farm whose nodes run Wine) holds a temporary open for writing, as a
    run writing a frame does, then renames it into place through its handle. It can only if the
    tool left it alone. The prefix lies beside the case's folder and goes with its server."""
    def run(c, folder, opts, argv):
        check(opts.holder, "no --holder program given")
        prefix = os.path.join(opts.work, c.name + ".wineprefix")
        other = dict(tool_env(c), WINEPREFIX=prefix)
        shutil.rmtree(prefix, ignore_errors=True)
        os.makedirs(prefix)
        holder = None
        try:
            subprocess.run([wine_server(opts), "-p30"], env=other, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            made = subprocess.run([opts.wine, "wineboot", "-i"], env=other, timeout=200,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            check(made.returncode == 0, "wineboot made no second prefix: %d" % made.returncode)
            holder = start_holder([opts.wine, opts.holder, "--write", part, final], folder, other)
            with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as errors:
                done = run_to_end(c, folder, argv, stdout=out, stderr=errors)
                out.seek(0)
                errors.seek(0)
                result = subprocess.CompletedProcess(argv, done.returncode, out.read(),
                                                     errors.read())
            holder.stdin.close()
            status = holder.wait(timeout=60)
            holder = None
            check(status == 0, "the other machine's run could not rename its temporary %s "
                  "(status %d): the tool removed it" % (part, status))
            return result
        finally:
            if holder:
                holder.kill()
                holder.wait(timeout=60)
            # Only that prefix's server, and its end awaited: it saves the registry as it goes.
            for option in ("-k", "-w"):
                subprocess.run([wine_server(opts), option], env=other, timeout=60,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            shutil.rmtree(prefix, ignore_errors=True)
    return run


def holds(path, content):
    def check_content(c, folder, result):
        with open(os.path.join(folder, path), "rb") as f:
            check(f.read() == content, "%s does not hold what was renamed there" % path)
    return check_content


# Another machine's live temporary, which no share mode shows here, is young: it stays, and that
# run renames it into place afterwards.
case("clip-leaves-another-machines-live-temporary", ["--clip", "clip.braw", "frames", "10", "1"],
     clip_lines(), run=run_beside_another_machine("frames\\.raw2ppm\\f_00020.ppm.4242-1.part",
                                                  "frames\\f_00020.ppm"),
     # the work folder stays, emptied by the other run's rename: that run's end would remove it
     allowed=r"frames/f_00020\.ppm|frames/\.raw2ppm/",
     checks=(holds("frames/f_00020.ppm", b"another machine's frame"),),
     outputs=numbered("frames", TEN), requested=[str(f) for f in TEN], values=sequence(10))

# A reader that closes the pipe: one line says so, with --verbose or not, and no disk is named.
# The run stopped there: its last line counts what it planned and says so.
case("stream-reader-leaves-early-verbose", ["--verbose", "--clip", "clip.braw", "-", "100", "2"],
     clip_lines(frames=200, rate="24", workers=4, size=BIG), stream=streamed([0], BIG),
     stderr="standard output is closed\nwrote 1 of 200 frames to standard output (stopped)\n",
     run=run_reader_that_leaves, wait_calls=None, requested=None, values=None)


def counts_agree(c, folder, result):
    """--progress, --verbose and --strict count the same frames written of the same frames
    planned, and the first two say the run stopped."""
    text = result.stderr.decode(errors="replace").replace("\r\n", "\n")
    done = re.search(r"(?m)^(\d+) of (\d+) frames, [\d.]+ fps, done in [\d.]+ s \(stopped\)$", text)
    wrote = re.search(r"(?m)^wrote (\d+) of (\d+) frames to standard output \(stopped\)$", text)
    missing = re.search(r"(?m)^missing (\d+) of (\d+) frames \(first image (\d+)\)$", text)
    check(done and wrote and missing, "a last line is missing or says no stop: %r" % text[-400:])
    written, planned = int(wrote.group(1)), int(wrote.group(2))
    check((int(done.group(1)), int(done.group(2))) == (written, planned),
          "--progress says %s of %s, --verbose %d of %d" % (done.group(1), done.group(2),
                                                           written, planned))
    check((int(missing.group(1)), int(missing.group(2)), int(missing.group(3)))
          == (planned - written, planned, written + 1),
          "--strict says %s; %d of %d were written" % (missing.group(0), written, planned))


case("stream-reader-leaves-early-counts-agree",
     ["--progress", "--verbose", "--strict", "--clip", "clip.braw", "-", "100", "2"],
     clip_lines(frames=200, rate="24", workers=4, size=BIG), stream=streamed([0], BIG),
     status=5, stderr=re.compile(r"(?s).*"), run=run_reader_that_leaves, wait_calls=None,
     requested=None, values=None, checks=(counts_agree,))


# A library whose WaitForJobs returns while frames are still on their way: the run waits until
# every frame has ended before it counts or tears down, but not for ever.
case("library-wait-returns-early-frames-still-counted",
     ["--verbose", "--clip", "clip.braw", "frames", "10", "1"],
     clip_lines(extra=["wait-returns-early", "decode-ms 300"]), outputs=numbered("frames", TEN),
     stderr="wrote 10 of 10 frames to frames\\\n", requested=[str(f) for f in TEN],
     values=sequence(10))
case("library-wait-returns-early-holds-frames", ["--clip", "clip.braw", "frames", "10", "1"],
     clip_lines(extra=["wait-returns-early", "decode-ms 60000"]), status=1,
     stderr="the decoder library still holds frames 60 s after its wait returned: ending "
            "without clean-up\n", outputs=numbered("frames", TEN), some_outputs=True,
     allowed=KILLED_RUNS_TEMPORARIES, stage=None, requested=None, values=None)


# A job whose Release takes time is still alive once its slot is back: the run waits for its
# notification to return before it releases the clip, even from a library whose wait returns early.
case("library-wait-returns-early-slow-job-release",
     ["--verbose", "--clip", "clip.braw", "frames", "10", "1"],
     clip_lines(extra=["wait-returns-early", "decode-ms 100", "release-ms 300"]),
     outputs=numbered("frames", TEN), stderr="wrote 10 of 10 frames to frames\\\n",
     requested=[str(f) for f in TEN], values=sequence(10))

# The library notifies a decode job twice: the second notification writes nothing, gives no slot
# back and passes nothing over; --verbose names it.
case("notified-twice-verbose", ["--verbose", "--clip", "clip.braw", "frames", "10", "1"],
     clip_lines(extra=["fault notify-twice 4"]), outputs=numbered("frames", TEN),
     stderr="f_00005.ppm: the library notified this frame again\n"
            "wrote 10 of 10 frames to frames\\\n",
     requested=[str(f) for f in TEN], values=sequence(10))
case("notified-twice-every-frame", ["--clip", "clip.braw", "frames", "100", "3"],
     clip_lines(frames=300, rate="24", workers=8, extra=["fault notify-twice *"]),
     outputs=numbered("frames", range(300)), requested=[str(f) for f in range(300)],
     values=sequence(300))
case("stream-notified-twice-every-frame", ["--clip", "clip.braw", "-", "100", "3"],
     clip_lines(frames=300, rate="24", workers=8, extra=["fault notify-twice *"]),
     stream=streamed(range(300)), requested=[str(f) for f in range(300)], values=sequence(300))


# A second Ctrl+C ends the process at once, with Ctrl+C's own status: decodes of 3 s in order, on two
# workers, would keep a run that only stopped submitting busy for a minute and more.
def run_pressed_twice(c, folder, opts, argv):
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as errors:
        tool = start_tool(c, folder, argv,
                          stdout=out, stderr=errors)
        first = os.path.join(folder, "frames", "f_00001.ppm")
        wait_while(tool, lambda: not os.path.exists(first))
        tool.send_signal(signal.SIGINT)
        pressed = time.monotonic()
        # Again every half second: signals sent before the first was taken would merge into one.
        while tool.poll() is None and time.monotonic() - pressed < 30:
            time.sleep(0.5)
            if tool.poll() is None:
                tool.send_signal(signal.SIGINT)
        end_or_fail(tool, "raw2ppm.exe did not end after the second Ctrl+C")
        took = time.monotonic() - pressed
        check(took < 20, "the second Ctrl+C took %.1f s to end the run" % took)
        out.seek(0)
        errors.seek(0)
        return subprocess.CompletedProcess(argv, tool.returncode, out.read(), errors.read())


case("ctrl-c-twice-ends-at-once", ["--clip", "clip.braw", "frames", "100", "30"],
     clip_lines(frames=3000, rate="24", workers=2, extra=["queue fifo", "decode-ms 3000"]),
     status=0x3A,
     outputs=numbered("frames", range(3000)), some_outputs=True, run=run_pressed_twice,
     stage=None, allowed=KILLED_RUNS_TEMPORARIES, requested=None, values=None)

# ---- positions as people write them, frames spread over the clip, and the clip's facts

# --start in each form: (name, --start, frame count, rate, source frame it names). The same
# position starts a single-frame run and a clip run sampled at 1 fps for 3 s.
START_FORMS = [
    ("frame", "60", 100, "24", 60),
    ("seconds", "2.5s", 100, "24", 60),
    ("seconds-at-23.976", "10s", 300, "23.976", 239),
    ("seconds-just-below-whole", "1.15s", 200, "100", 115),
    ("clock-mm-ss", "0:03", 100, "24", 72),
    ("clock-hh-mm-ss-fraction", "00:00:01.5", 100, "24", 36),
    ("percent", "50%", 240, "24", 120),
    ("percent-fraction", "12.5%", 240, "24", 30),
    ("percent-just-below-whole", "2.3%", 3000, "24", 69),
    ("percent-100-is-the-last-frame", "100%", 240, "24", 239),
    ("percent-needs-no-rate", "50%", 240, "nan", 120),
    # NTSC rates: by the rate --info shows, not one frame early by the float's error.
    ("seconds-ntsc-23.976", "1000s", 30000, "23.976", 23976),
    ("clock-ntsc-23.976", "16:40", 30000, "23.976", 23976),
    ("seconds-ntsc-29.97", "100s", 3000, "29.97", 2997),
]
for name, start, frames, rate, frame in START_FORMS:
    case("start-single-" + name, ["--start", start, "clip.braw", "at.ppm"],
         clip_lines(frames=frames, rate=rate), outputs={"at.ppm": (frame,) + eighth(SIZE)},
         requested=[str(frame)], values=["0"])
    step = 24 if rate == "nan" else int(float(rate) + 0.5)  # rate / 1 fps, rounded
    sampled = [f for f in (frame, frame + step, frame + 2 * step) if f < frames]
    if rate == "nan":
        sampled = [frame, frame + 1, frame + 2]  # no usable rate: step 1
    case("start-clip-" + name, ["--start", start, "--clip", "clip.braw", "frames", "1", "3"],
         clip_lines(frames=frames, rate=rate), outputs=numbered("frames", sampled),
         requested=[str(f) for f in sampled], values=sequence(len(sampled)))

# A time or a share the library gives no rate or frame count for: one line, status 1, nothing
# requested, the clip released without a callback ever registered.
NO_RATE = "cannot place --start %s: the library gives no usable frame rate for this clip\n"
NO_COUNT = "cannot place --start %s: the library gives no frame count for this clip\n"
for name, args, extra, rate, line in [
        ("rate-query-fails", ["--start", "2.5s", "clip.braw", "at.ppm"], ["fault frame-rate"],
         "24", NO_RATE % "2.5s"),
        ("rate-zero", ["--start", "1:00", "--clip", "clip.braw", "frames", "1", "3"], [], "0",
         NO_RATE % "1:00"),
        ("rate-negative", ["--start", "1s", "clip.braw", "at.ppm"], [], "-24", NO_RATE % "1s"),
        ("rate-not-a-number", ["--start", "00:00:01", "clip.braw", "at.ppm"], [], "nan",
         NO_RATE % "00:00:01"),
        ("rate-infinite", ["--start", "1s", "--count", "3", "--clip", "clip.braw", "frames"], [],
         "inf", NO_RATE % "1s"),
        ("count-query-fails", ["--start", "50%", "--clip", "clip.braw", "frames", "1", "3"],
         ["fault frame-count"], "24", NO_COUNT % "50%"),
]:
    case("start-cannot-place-" + name, args, clip_lines(frames=240, rate=rate, extra=extra),
         status=1, stderr=line, stage="bad-clip")
START_PROBLEM = ("--start needs a frame (240), seconds (2.5s), a clock time (1:30, 00:01:30.5) "
                 "or 0-100%\n{usage}")
for name, start in [("minutes-60", "1:60"), ("percent-over-100", "101%"),
                    ("seconds-with-space", "2.5 s"), ("negative", "-1s")]:
    case("start-bad-" + name, ["--start", start, "clip.braw", "at.ppm"], clip_lines(), status=2,
         stage=None, stderr=START_PROBLEM)
# Past the end: nothing to take, status 1 and no message, as with a frame number.
case("start-past-the-end-by-time", ["--start", "20s", "--clip", "clip.braw", "frames", "1", "3"],
     clip_lines(frames=100, rate="24"), status=1, stage="bad-clip",
     stderr="--start 20s (frame 480) is past the end of the clip (100 frames)\n")


def lines_in_any_order(lines, last):
    """Standard error holds these lines in any order (they come from the main thread and the
    library's), then the last line."""
    def check_lines(c, folder, result):
        got = result.stderr.decode(errors="replace").replace("\r\n", "\n").split("\n")
        check(got[-1] == "" and got[-2] == last and sorted(got[:-2]) == sorted(lines),
              "standard error %r" % got)
    return check_lines


def spread(frames, count, start=0):
    """The frames --count takes: start + floor((2k + 1) x span / 2N), or every frame."""
    span = frames - start
    if span <= 0:
        return []
    if count >= span:
        return list(range(start, frames))
    return [start + (2 * k + 1) * span // (2 * count) for k in range(count)]


# --count N: N frames spread from the start to the end, numbered and named as in clip mode.
case("count-into-files", ["--count", "4", "--clip", "clip.braw", "frames"],
     clip_lines(frames=100), outputs=numbered("frames", [12, 37, 62, 87]),
     requested=["12", "37", "62", "87"], values=sequence(4))
case("count-twelve-of-240", ["--count", "12", "--clip", "clip.braw", "frames"],
     clip_lines(frames=240, rate="24"), outputs=numbered("frames", range(10, 240, 20)),
     requested=[str(f) for f in range(10, 240, 20)], values=sequence(12))
case("count-more-than-the-clip-has", ["--count", "20", "--clip", "clip.braw", "frames"],
     clip_lines(frames=6), outputs=numbered("frames", range(6)),
     requested=[str(f) for f in range(6)], values=sequence(6))
case("count-from-a-start", ["--start", "50%", "--count", "3", "--clip", "clip.braw", "frames"],
     clip_lines(frames=240), outputs=numbered("frames", [140, 180, 220]),
     requested=["140", "180", "220"], values=sequence(3))
case("count-start-past-the-end", ["--start", "240", "--count", "3", "--clip", "clip.braw",
                                  "frames"], clip_lines(frames=240), status=1, stage="bad-clip",
     stderr="--start 240 is past the end of the clip (240 frames)\n")
case("count-frame-count-fails", ["--count", "3", "--clip", "clip.braw", "frames"],
     clip_lines(frames=240, extra=["fault frame-count"]), status=1)
case("count-name-and-start-number", ["--name", "t_%03d.ppm", "--start-number", "0", "--count",
                                     "3", "--clip", "clip.braw", "frames"],
     clip_lines(frames=30),
     outputs={"frames/t_000.ppm": (5,) + eighth(SIZE), "frames/t_001.ppm": (15,) + eighth(SIZE),
              "frames/t_002.ppm": (25,) + eighth(SIZE)},
     requested=["5", "15", "25"], values=sequence(3))
case("count-failures-in-the-middle", ["--verbose", "--count", "4", "--clip", "clip.braw",
                                      "frames"],
     clip_lines(frames=100, extra=["fault image-result 37", "fault create-read-job 62"]),
     outputs=numbered("frames", [12, None, 87]),
     stderr=re.compile(r"(?s).*"),
     checks=(lines_in_any_order(["source frame 62: read job not created (0x80004005)",
                                 "f_00002.ppm: decode failed (0x80004005)"],
                                "wrote 2 of 3 frames to frames\\"),),
     requested=["12", "37", "62", "87"], values=["1", "2", "-", "3"])
COUNTED = spread(240, 12)
case("count-stream-failures-in-the-middle", ["--count", "12", "--clip", "clip.braw", "-"],
     clip_lines(frames=240, rate="24", extra=["fault read-result 50", "fault image-result 130"]),
     stream=streamed([f if f not in (50, 130) else None for f in COUNTED]),
     requested=[str(f) for f in COUNTED], values=sequence(12))
COUNT_FORM = ("--count takes --clip <input.braw> <framesDir> or --clips <framesRoot> "
              "<input.braw>..., without <fps> <seconds>\n{usage}")
for name, args, line in [
        ("with-fps-and-seconds", ["--count", "4", "--clip", "clip.braw", "frames", "5", "2"],
         COUNT_FORM),
        ("without-clip", ["--count", "4", "clip.braw", "out.ppm"], COUNT_FORM),
        ("zero", ["--count", "0", "--clip", "clip.braw", "frames"],
         "--count needs a number of frames from 1 to 1000000\n{usage}"),
        ("above-a-million", ["--count", "1000001", "--clip", "clip.braw", "frames"],
         "--count needs a number of frames from 1 to 1000000\n{usage}"),
]:
    case("count-bad-" + name, args, clip_lines(), status=2, stage=None, stderr=line)


def drop_frame_labels(nominal):
    """Drop-frame timecodes in order, counted out: at every minute but each tenth the first
    nominal / 15 frame numbers are skipped."""
    dropped = nominal // 15
    hours = 0
    while True:
        for minute in range(60):
            for second in range(60):
                for f in range(nominal):
                    if second == 0 and f < dropped and minute % 10 != 0:
                        continue
                    yield "%02d:%02d:%02d;%02d" % (hours, minute, second, f)
        hours += 1


def timecode(frame, rate):
    from fractions import Fraction
    nominal = int(Fraction(rate) + Fraction(1, 2))
    if rate in ("29.97", "59.94"):
        labels = drop_frame_labels(nominal)
        for _ in range(frame):
            next(labels)
        return next(labels)
    return "%02d:%02d:%02d:%02d" % (frame // nominal // 3600, frame // nominal // 60 % 60,
                                    frame // nominal % 60, frame % nominal)


def manifest(rows, rate):
    """frames.csv of (file, number, source frame) rows: CR LF lines, a field with a comma
    quoted."""
    from fractions import Fraction
    text = "file,number,source_frame,seconds,timecode\r\n"
    for name, number, frame in rows:
        if "," in name or '"' in name:
            name = '"' + name.replace('"', '""') + '"'
        ms = int(Fraction(frame * 1000) / Fraction(rate) + Fraction(1, 2))
        text += "%s,%d,%d,%d.%03d,%s\r\n" % (name, number, frame, ms // 1000, ms % 1000,
                                              timecode(frame, rate))
    return text.encode()


def every(frames, rate, interval, start=0, within=None):
    """--every's frames, independently: the frame nearest start + k x interval (halves upward),
    each once, below the clip's end and, with --for, before start + within. interval and within
    are seconds as text, or frames as ints."""
    from fractions import Fraction
    r = Fraction(rate)
    step = Fraction(interval) * r if isinstance(interval, str) else Fraction(interval)
    limit = None if within is None else (
        Fraction(within) * r if isinstance(within, str) else Fraction(within))
    taken, k = [], 0
    while True:
        offset = int(k * step + Fraction(1, 2))  # floor, the times being positive
        if start + offset >= frames or (limit is not None and offset >= limit):
            return taken
        if not taken or taken[-1] != start + offset:
            taken.append(start + offset)
        k += 1


# --every DURATION: the frame nearest each multiple of the interval from the start, numbered as
# always; one shorter than a frame takes every frame once; --for bounds it, and --count's spread.
for name, args, frames, rate, expected in [
        ("half-second-at-25", ["--every", "0.5s"], 40, "25", every(40, "25", "0.5")),
        ("two-seconds-at-23.976", ["--every", "2s"], 200, "23.976", every(200, "23.976", "2")),
        ("one-frame-from-a-start-for-5f", ["--start", "3", "--every", "1f", "--for", "5f"], 20,
         "24", every(20, "24", 1, start=3, within=5)),
        ("shorter-than-a-frame", ["--every", "10ms"], 6, "25", every(6, "25", "0.01")),
        ("start-and-for-in-time", ["--start", "2s", "--for", "0:03", "--every", "1s"], 200, "24",
         every(200, "24", "1", start=48, within="3")),
        ("for-ends-inside-a-frame", ["--every", "250ms", "--for", "1.01s"], 100, "29.97",
         every(100, "29.97", "0.25", within="1.01")),
        ("count-within-for", ["--count", "4", "--for", "10f"], 100, "24", spread(10, 4)),
]:
    assert expected, name
    case("every-" + name, args + ["--clip", "clip.braw", "frames"],
         clip_lines(frames=frames, rate=rate), outputs=numbered("frames", expected),
         requested=[str(f) for f in expected], values=sequence(len(expected)))
case("every-cannot-place-without-a-rate", ["--every", "2s", "--clip", "clip.braw", "frames"],
     clip_lines(frames=100, extra=["fault frame-rate"]), status=1, stage="bad-clip",
     stderr="cannot place --every 2s: the library gives no usable frame rate for this clip\n")
case("every-frames-need-no-rate", ["--every", "3f", "--clip", "clip.braw", "frames"],
     clip_lines(frames=10, extra=["fault frame-rate"]), outputs=numbered("frames", [0, 3, 6, 9]),
     requested=["0", "3", "6", "9"], values=sequence(4))
EVERY_PROBLEM = ("--every needs a duration: seconds (2s, 0.5s), milliseconds (250ms), a clock time "
                 "(1:30) or frames (12f), more than 0\n{usage}")
for name, args, line in [
        ("with-count", ["--every", "2s", "--count", "3", "--clip", "clip.braw", "frames"],
         "--count and --every exclude each other: give one of them\n{usage}"),
        ("with-fps-and-seconds", ["--every", "2s", "--clip", "clip.braw", "frames", "5", "2"],
         "--every takes --clip <input.braw> <framesDir> or --clips <framesRoot> "
         "<input.braw>..., without <fps> <seconds>\n{usage}"),
        ("single-frame", ["--every", "2s", "clip.braw", "out.ppm"],
         "--every takes --clip <input.braw> <framesDir> or --clips <framesRoot> "
         "<input.braw>..., without <fps> <seconds>\n{usage}"),
        ("for-with-fps-and-seconds", ["--for", "2s", "--clip", "clip.braw", "frames", "5", "2"],
         "--for limits --every or --count: give one of them with it\n{usage}"),
        ("bare-digits", ["--every", "12", "--clip", "clip.braw", "frames"], EVERY_PROBLEM),
        ("zero", ["--every", "0s", "--clip", "clip.braw", "frames"], EVERY_PROBLEM),
        ("share", ["--every", "10%", "--clip", "clip.braw", "frames"], EVERY_PROBLEM),
        ("for-zero-frames", ["--every", "1s", "--for", "0f", "--clip", "clip.braw", "frames"],
         EVERY_PROBLEM.replace("--every needs", "--for needs")),
]:
    case("every-bad-" + name, args, clip_lines(), status=2, stage=None, stderr=line)

# --manifest: frames.csv beside the frames, a row per file in number order, with its source frame,
# its time and its timecode, at 25, at 23.976 (names that carry the time) and at 29.97, whose
# timecode drops the first two frame numbers of each minute but every tenth.
def rows(frames, first=1, name="f_%05d.ppm"):
    return [(name % n, n, f) for n, f in enumerate(frames, first) if f is not None]


for name, args, frames, rate, expected, files in [
        ("25", ["--clip", "clip.braw", "frames", "5", "2"], 50, "25", list(range(0, 50, 5)),
         None),
        ("23.976-names-by-time", ["--name", "%t.ppm", "--every", "2s", "--clip", "clip.braw",
                                  "frames"], 200, "23.976", STEP_48, "time"),
        ("29.97-drop-frame-each-minute", ["--every", "1:00", "--clip", "clip.braw", "frames"],
         18000, "29.97", every(18000, "29.97", "60"), None),
        ("29.97-across-a-minute", ["--start", "1798", "--every", "1f", "--for", "6f", "--clip",
                                   "clip.braw", "frames"], 2000, "29.97", list(range(1798, 1804)),
         None),
]:
    table = ([("%s.ppm" % time_in_name(f, rate), n, f) for n, f in enumerate(expected, 1)]
             if files == "time" else rows(expected))
    case("manifest-" + name, ["--manifest"] + args, clip_lines(frames=frames, rate=rate),
         outputs={os.path.join("frames", t[0]): (t[2],) + eighth(SIZE) for t in table},
         texts={"frames/frames.csv": manifest(table, rate)},
         requested=[str(f) for f in expected], values=sequence(len(expected)))
# A frame that got no file is not listed; a name with a comma is quoted; FILE instead of
# frames.csv, with --start-number.
case("manifest-missing-frame-quoted-name", ["--manifest", "list.csv", "--name", "a,b_%d.ppm",
                                            "--start-number", "7", "--clip", "clip.braw",
                                            "frames", "10", "1"],
     clip_lines(extra=["fault image-result 3"]),
     outputs={"frames/a,b_%d.ppm" % (n + 6): (f,) + eighth(SIZE)
              for n, f in enumerate(range(10), 1) if f != 3},
     texts={"list.csv": manifest([("a,b_%d.ppm" % (n + 6), n + 6, f)
                                  for n, f in enumerate(range(10), 1) if f != 3], "10")},
     requested=[str(f) for f in range(10)], values=sequence(10))
# The stream: the list is FILE, in the stream's order; an image has no file, its number is its
# place in the stream.
case("manifest-stream", ["--manifest", "list.csv", "--clip", "clip.braw", "-", "5", "2"],
     clip_lines(frames=50, rate="25", extra=["fault image-result 10"]),
     stream=streamed([f if f != 10 else None for f in range(0, 50, 5)]),
     texts={"list.csv": manifest([("", n, f) for n, f in enumerate(range(0, 50, 5), 1)
                                  if f != 10], "25")},
     requested=[str(f) for f in range(0, 50, 5)], values=sequence(10))
MANIFEST_CLIPS = ["--manifest", "--clips", "thumbs", "5", "1", "A.braw", "B.braw"]
for name, args, line in [
        ("single-frame", ["--manifest", "--start", "0", "clip.braw", "out.ppm"],
         "--manifest lists the frames of --clip or --clips\n{usage}"),
        ("stream-without-file", ["--manifest", "--clip", "clip.braw", "-", "5", "2"],
         "--manifest needs a FILE with \"-\": the stream has no folder for frames.csv\n{usage}"),
        ("clips-with-file", ["--manifest", "x.csv", "--clips", "thumbs", "5", "1", "A.braw"],
         "--manifest with --clips writes frames.csv into each clip's folder: give it no FILE, and "
         "folders, not \"-\"\n{clips_usage}"),
        ("file-is-a-dash", ["--manifest", "-", "--clip", "clip.braw", "frames", "5", "2"],
         "--manifest FILE needs a file name, not \"-\" (standard output carries the images)\n"
         "{usage}"),
]:
    case("manifest-bad-" + name, args, clip_lines(), status=2, stage=None, stderr=line)
case("manifest-would-replace-the-clip", ["--manifest", "--clip", "frames/frames.csv", "frames",
                                         "5", "2"], clip_lines(), clip_name="frames/frames.csv",
     status=1, stage=None, stderr="output would replace the input clip\n")

# --info: the facts on standard output, status 0, then the size of the images the tool writes,
# from the first frame decoded (nothing written): one eighth of 61 x 45, rounded up. A clip
# without frames, or a first frame that does not decode, leaves the size unknown.
SIZE_TEXT = "width=%d\nheight=%d\n" % eighth(SIZE)
UNKNOWN_SIZE = "width=unknown\nheight=unknown\n"
for name, frames, rate, extra, text in [
        ("good", 240, "23.976", [], "frame_count=240\nframe_rate=23.976\nduration=10.010\n"),
        ("whole-rate", 240, "24", [], "frame_count=240\nframe_rate=24\nduration=10.000\n"),
        ("rate-query-fails", 240, "24", ["fault frame-rate"],
         "frame_count=240\nframe_rate=unknown\nduration=unknown\n"),
        ("rate-zero", 240, "0", [], "frame_count=240\nframe_rate=unknown\nduration=unknown\n"),
        ("rate-not-a-number", 240, "nan", [],
         "frame_count=240\nframe_rate=unknown\nduration=unknown\n"),
        ("count-query-fails", 240, "29.97", ["fault frame-count"],
         "frame_count=unknown\nframe_rate=29.97\nduration=unknown\n"),
]:
    case("info-" + name, ["--info", "clip.braw"], clip_lines(frames=frames, rate=rate, extra=extra),
         stdout=text + SIZE_TEXT, requested=["0"], values=["0"])
for name, extra in [("decode-fails", ["fault image-result 0"]),
                    ("read-job-not-started", ["fault start-read-job 0"]),
                    ("zero-width", ["fault zero-width 0"])]:
    case("info-size-unknown-" + name, ["--info", "clip.braw"],
         clip_lines(frames=48, rate="24", extra=extra),
         stdout="frame_count=48\nframe_rate=24\nduration=2.000\n" + UNKNOWN_SIZE,
         requested=["0"], values=["0"])
case("info-empty-clip", ["--info", "clip.braw"], clip_lines(frames=0, rate="25"),
     stdout="frame_count=0\nframe_rate=25\nduration=0.000\n" + UNKNOWN_SIZE, stage="bad-clip")
case("info-clip-named-info", ["--info", ".\\--info"], clip_lines(frames=48, rate="24"),
     clip_name="--info", stdout="frame_count=48\nframe_rate=24\nduration=2.000\n" + SIZE_TEXT,
     requested=["0"], values=["0"])
case("info-not-a-clip", ["--info", "clip.braw"], clip_text="RAW2PPM STANDIN CLIP 2\n", status=6,
     message="open", stage="no-clip")
case("info-clip-missing", ["--info", "clip.braw"], None, status=6, message="open",
     stage="no-clip")
case("info-open-clip-fails", ["--info", "clip.braw"], clip_lines(), env="open-clip", status=6,
     message="open", stage="no-clip")
case("info-no-library", ["--info", "clip.braw"], clip_lines(), lib=None, status=1,
     message="no-factory", stage=None)


def run_into_a_full_disk(c, folder, opts, argv):
    """The tool with /dev/full for its standard output: every write there fails."""
    with open("/dev/full", "wb") as full, tempfile.TemporaryFile() as errors:
        try:
            done = run_to_end(c, folder, argv, stdout=full, stderr=errors)
        except subprocess.TimeoutExpired:
            raise Failure("raw2ppm.exe did not finish within %d s" % RUN_TIMEOUT)
        errors.seek(0)
        return subprocess.CompletedProcess(argv, done.returncode, b"", errors.read())


# What never reached the reader is not a success: one line, status 1.
for name, args, stage in [("info", ["--info", "clip.braw"], "run"),
                          ("help", ["--help"], None), ("version", ["--version"], None)]:
    case(name + "-cannot-write", args, clip_lines(), status=1, stage=stage,
         run=run_into_a_full_disk, stderr="cannot write to standard output\n",
         requested=["0"] if stage else [], values=["0"] if stage else [])
case("info-with-more-arguments", ["--info", "clip.braw", "x"], clip_lines(), status=2,
     message="usage", stage=None)


# The README's still at 1:30 needs a clip longer than the recipes' own (tests/e2e/recipes.py runs
# the thumbnail recipes): the same command here, on a 3000-frame clip, as the README shows it.
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def in_readme(text):
    with open(README, encoding="utf-8") as f:
        check(text in f.read(), "the README no longer shows %r" % text[:200])


case("recipe-a-still-at-1-30", ["--start", "1:30", "A001.braw", "at-1m30s.ppm"],
     clip_lines(frames=3000, rate="24", size=(1920, 1080)), clip_name="A001.braw",
     outputs={"at-1m30s.ppm": (2160,) + eighth((1920, 1080))}, requested=["2160"], values=["0"],
     checks=(lambda c, folder, result: in_readme("\nraw2ppm " + " ".join(c.args) + "\n"),))

# ---- many clips in one run (--clips), and --resume


def clip_file(frames=10, mark=0, extra=(), size=SIZE, rate="10"):
    return ("\n".join([MAGIC] + clip_lines(frames=frames, rate=rate, size=size)
                      + ["mark %d" % mark] + list(extra)) + "\n").encode()


def make_dirs(*names):
    return lambda c, folder: [os.makedirs(os.path.join(folder, n), exist_ok=True) for n in names]


def clip_outputs(folder, frames, mark=0, size=SIZE, first=1):
    """A clip's files in its folder: its numbers from `first` show the source frames given."""
    return {os.path.join(folder, "f_%05d.ppm" % n): (frame,) + eighth(size) + (mark,)
            for n, frame in enumerate(frames, first) if frame is not None}


def released(clips):
    return ["clip"] * clips + ["codec", "factory"]


def one_codec(c, folder, result):
    created = read_ledger(os.path.join(folder, "ledger.txt"))["created"]
    check("codec 1" in created and "factory 1" in created, "created %s" % created)


NOT_A_CLIP = b"RAW2PPM STANDIN CLIP 2\nframes 10\n"
CARD = {"A001.braw": clip_file(10), "B002.braw": NOT_A_CLIP,
        "cards/D004.braw": clip_file(4, mark=9)}
EVEN = [0, 2, 4, 6, 8]  # 10 frames at rate 10, fps 5 for 1 s: step 2, 5 passes

# Three clips besides a good one: one not a clip, one missing. The good ones are written each into
# its own folder, with its own frames; status 4 says some clips wrote nothing.
case("clips-some-fail-status-4", ["--clips", "thumbs", "5", "1", "A001.braw", "B002.braw",
                                  "C003.braw", "cards/D004.braw"], None,
     status=4, stderr="B002.braw: OpenClip failed\nC003.braw: no such clip\n",
     setup=CARD, keep=tuple(CARD), before=make_dirs("thumbs"),
     outputs=dict(clip_outputs("thumbs/A001", EVEN), **clip_outputs("thumbs/D004", [0, 2], 9)),
     opened=["A001.braw", "B002.braw", "cards/D004.braw"], release_order=released(2),
     clip_requests=[EVEN, [0, 2]], requested=[str(f) for f in EVEN + [0, 2]],
     values=sequence(7), checks=(one_codec,))
case("clips-verbose-one-line-per-clip", ["--verbose", "--clips", "thumbs", "5", "1", "A001.braw",
                                         "B002.braw", "cards/D004.braw"], None,
     status=4, setup=dict(CARD, **{"A001.braw": clip_file(10, extra=["fault image-result 4"])}),
     keep=tuple(CARD), before=make_dirs("thumbs"),
     stderr="B002.braw: OpenClip failed\nf_00003.ppm: decode failed (0x80004005)\n"
            "wrote 4 of 5 frames to thumbs\\A001\\\nwrote 2 of 2 frames to thumbs\\D004\\\n",
     outputs=dict(clip_outputs("thumbs/A001", [0, 2, None, 6, 8]),
                  **clip_outputs("thumbs/D004", [0, 2], 9)),
     opened=["A001.braw", "B002.braw", "cards/D004.braw"], release_order=released(2),
     requested=[str(f) for f in EVEN + [0, 2]], values=sequence(7))
# A number the library lost belongs to no clip while the run goes; its clip names it at the end
# and leaves no earlier file under it.
case("clips-lost-number-leaves-no-earlier-file",
     ["--verbose", "--clips", "thumbs", "5", "1", "A001.braw", "cards/D004.braw"], None,
     setup=dict(CARD, **{"A001.braw": clip_file(10, extra=["fault fetch-image-value 4"]),
                         "thumbs/A001/f_00003.ppm": b"first run"}),
     keep=("A001.braw", "B002.braw", "cards/D004.braw"),
     stderr="f_00003.ppm: the library lost this frame's output number\n"
            "wrote 4 of 5 frames to thumbs\\A001\\\nwrote 2 of 2 frames to thumbs\\D004\\\n",
     outputs=dict(clip_outputs("thumbs/A001", [0, 2, None, 6, 8]),
                  **clip_outputs("thumbs/D004", [0, 2], 9)),
     opened=["A001.braw", "cards/D004.braw"], release_order=released(2),
     requested=[str(f) for f in EVEN + [0, 2]], values=sequence(7))
def no_folder(*paths):
    """A check that none of the folders is there."""
    def check_none(c, folder, result):
        left = [p for p in paths if os.path.exists(os.path.join(folder, p))]
        check(not left, "folders left: %s" % left)
    return check_none


# Every clip fails, each at its own step: status 1, one line each; the folder made for the clip
# that wrote nothing goes again.
case("clips-every-clip-fails-status-1", ["--clips", "thumbs", "5", "1", "B002.braw", "C003.braw",
                                         "E005.braw", "F006.braw"], None,
     status=1, setup={"B002.braw": NOT_A_CLIP,
                      "E005.braw": clip_file(extra=["fault read-result *"]),
                      "F006.braw": clip_file(extra=["fault frame-count"])},
     keep=("B002.braw", "E005.braw", "F006.braw"), before=make_dirs("thumbs"),
     stderr="B002.braw: OpenClip failed\nC003.braw: no such clip\n"
            "F006.braw: QueryFrameCount failed\nE005.braw: no frame written\n",
     opened=["B002.braw", "E005.braw", "F006.braw"], release_order=released(2),
     requested=[str(f) for f in EVEN], values=sequence(5),
     checks=(no_folder("thumbs/B002", "thumbs/C003", "thumbs/E005", "thumbs/F006"),))
# A clip folder that was there before the run stays, even empty; one that holds anything stays.
case("clips-folder-there-before-stays", ["--clips", "thumbs", "5", "1", "E005.braw", "G007.braw",
                                         "A001.braw"], None,
     status=4, setup={"E005.braw": clip_file(extra=["fault read-result *"]),
                      "G007.braw": clip_file(extra=["fault read-result *"]),
                      "thumbs/G007/notes.txt": b"mine", "A001.braw": clip_file()},
     keep=("E005.braw", "G007.braw", "thumbs/G007/notes.txt", "A001.braw"),
     before=make_dirs("thumbs", "thumbs/E005"),
     stderr="E005.braw: no frame written\nG007.braw: no frame written\n",
     outputs=clip_outputs("thumbs/A001", EVEN), opened=["E005.braw", "G007.braw", "A001.braw"],
     release_order=released(3), requested=[str(f) for f in EVEN * 3], values=sequence(15),
     checks=(lambda c, folder, result: check(os.path.isdir(os.path.join(folder, "thumbs/E005")),
                                             "the folder made before the run was removed"),))
# --start past one clip's end: that clip's line, no folder for it, the others go on.
case("clips-start-past-the-end", ["--start", "6", "--clips", "thumbs", "5", "1", "A001.braw",
                                  "cards/D004.braw"], None,
     status=4, setup=CARD, keep=tuple(CARD), before=make_dirs("thumbs"),
     stderr="cards/D004.braw: --start 6 is past the end of the clip (4 frames)\n",
     outputs=clip_outputs("thumbs/A001", [6, 8]), opened=["A001.braw", "cards/D004.braw"],
     release_order=released(2), requested=["6", "8"], values=sequence(2),
     checks=(no_folder("thumbs/D004"),))
case("clips-start-past-every-end", ["--start", "1:00", "--clips", "thumbs", "5", "1", "A001.braw",
                                    "cards/D004.braw"], None,
     status=1, setup=CARD, keep=tuple(CARD), before=make_dirs("thumbs"),
     stderr="A001.braw: --start 1:00 (frame 600) is past the end of the clip (10 frames)\n"
            "cards/D004.braw: --start 1:00 (frame 600) is past the end of the clip (4 frames)\n",
     opened=["A001.braw", "cards/D004.braw"], release_order=released(2), requested=[], values=[],
     checks=(no_folder("thumbs/A001", "thumbs/D004"),))
# --every over a card: each clip's times by its own rate.
EVERY_A, EVERY_B = every(60, "24", "1"), every(60, "25", "1")
case("every-clips-by-each-rate", ["--every", "1s", "--clips", "thumbs", "A.braw", "B.braw"], None,
     setup={"A.braw": clip_file(frames=60, rate="24"), "B.braw": clip_file(frames=60, rate="25")},
     keep=("A.braw", "B.braw"), before=make_dirs("thumbs"), opened=["A.braw", "B.braw"],
     release_order=released(2),
     outputs=dict(clip_outputs("thumbs/A", EVERY_A), **clip_outputs("thumbs/B", EVERY_B)),
     clip_requests=[EVERY_A, EVERY_B], requested=[str(f) for f in EVERY_A + EVERY_B],
     values=sequence(len(EVERY_A + EVERY_B)))
# --manifest over a card: each clip's frames.csv in its folder, by its own rate.
case("manifest-clips", ["--manifest", "--clips", "thumbs", "5", "1", "A.braw", "B.braw"], None,
     setup={"A.braw": clip_file(frames=10, rate="25"), "B.braw": clip_file(frames=10, rate="10")},
     keep=("A.braw", "B.braw"), before=make_dirs("thumbs"), opened=["A.braw", "B.braw"],
     release_order=released(2),
     outputs=dict(clip_outputs("thumbs/A", [0, 5]), **clip_outputs("thumbs/B", EVEN)),
     texts={"thumbs/A/frames.csv": manifest(rows([0, 5]), "25"),
            "thumbs/B/frames.csv": manifest(rows(EVEN), "10")},
     clip_requests=[[0, 5], EVEN], requested=[str(f) for f in [0, 5] + EVEN],
     values=sequence(7))
# Every clip at fault by itself (not a clip, not there): status 6, never better on a retry.
case("clips-no-clip-opens", ["--clips", "thumbs", "5", "1", "B002.braw", "C003.braw"], None,
     status=6, setup={"B002.braw": NOT_A_CLIP}, keep=("B002.braw",), before=make_dirs("thumbs"),
     stderr="B002.braw: OpenClip failed\nC003.braw: no such clip\n", stage="no-clip",
     opened=["B002.braw"])
# Clips that would write into one folder are refused before the library is loaded.
for name, inputs, line in [
        ("same-stem-other-case-and-folder", ["A001.braw", "cards/a001.BRAW"],
         "A001.braw and cards/a001.BRAW would both write into thumbs\\A001\\\n"),
        ("same-clip-through-a-pattern", ["A001.braw", "*.braw"],
         "A001.braw and A001.braw would both write into thumbs\\A001\\\n")]:
    case("clips-refused-" + name, ["--clips", "thumbs", "5", "1"] + inputs, None, status=2,
         stage=None, stderr=line, before=make_dirs("thumbs"),
         setup={"A001.braw": clip_file(), "cards/a001.BRAW": clip_file()},
         keep=("A001.braw", "cards/a001.BRAW"))
# One clip's folder holds another input under a name of the pattern: that clip's run would
# replace it (or, failing, remove it). Refused before the library is loaded, the input unchanged.
case("clips-refused-input-in-a-clips-folder",
     ["--clips", "thumbs", "5", "1", "A001.braw", "thumbs/A001/F_00002.PPM"], None, status=1,
     stage=None, stderr="thumbs/A001/F_00002.PPM: output would replace the input clip\n",
     setup={"A001.braw": clip_file(), "thumbs/A001/F_00002.PPM": clip_file(mark=3)},
     keep=("A001.braw", "thumbs/A001/F_00002.PPM"))
# The root as Windows reads it, its trailing blank dropped.
case("paths-clips-root-ending-in-a-blank", ["--verbose", "--clips", "thumbs ", "5", "1",
                                            "A001.braw"], None,
     setup={"A001.braw": clip_file()}, keep=("A001.braw",), before=make_dirs("thumbs"),
     outputs=clip_outputs("thumbs/A001", EVEN), stderr="wrote 5 of 5 frames to thumbs\\A001\\\n",
     opened=["A001.braw"], release_order=released(1), requested=[str(f) for f in EVEN],
     values=sequence(5), checks=(no_folder_named("thumbs "),))
case("clips-refused-frames-root-missing", ["--clips", "nothere", "5", "1", "A001.braw"], None,
     status=1, stage=None, stderr="nothere: no such folder\n", setup={"A001.braw": clip_file()},
     keep=("A001.braw",))
case("clips-refused-frames-root-a-file", ["--clips", "afile", "5", "1", "A001.braw"], None,
     status=1, stage=None, stderr="afile: not a folder\n",
     setup={"A001.braw": clip_file(), "afile": b"x"}, keep=("A001.braw", "afile"))
# Patterns are expanded by the tool in ordinal case-insensitive order, folders left out; a
# pattern that matches nothing is a clip that failed.
PATTERNED = {"cards/b.braw": clip_file(4, mark=1), "cards/A.braw": clip_file(4, mark=2),
             "cards/C.BRAW": clip_file(4, mark=3), "cards/x.txt": b"not a clip"}
case("clips-wildcards", ["--clips", "thumbs", "5", "1", "cards\\*.braw", "cards\\?.mov"], None,
     status=4, stderr="cards\\?.mov: no such clip\n", setup=PATTERNED, keep=tuple(PATTERNED),
     before=make_dirs("thumbs", "cards/folder.braw"),
     outputs=dict(clip_outputs("thumbs/A", [0, 2], 2), **clip_outputs("thumbs/b", [0, 2], 1),
                  **clip_outputs("thumbs/C", [0, 2], 3)),
     opened=["cards\\A.braw", "cards\\b.braw", "cards\\C.BRAW"], release_order=released(3),
     requested=["0", "2"] * 3, values=sequence(6))
# Only the tool's rule decides, never the system's wildcards: the folder is listed whole, so a ?
# stands for a dot as for any character, and a pattern ending in a dot or a blank, which the
# system reads without them, matches as the system reads it.
DOTTED = {"cards/A001.braw": clip_file(4, mark=1), "cards/A002.x.braw": clip_file(4, mark=2),
          "cards/B001.braw": clip_file(4, mark=3)}
case("clips-wildcards-by-the-tools-rule-alone", ["--verbose", "--clips", "thumbs", "5", "1",
                                                 "cards\A00??braw", "cards\B*.braw. "], None,
     setup=DOTTED, keep=tuple(DOTTED), before=make_dirs("thumbs"),
     outputs=dict(clip_outputs("thumbs/A001", [0, 2], 1), **clip_outputs("thumbs/B001", [0, 2], 3)),
     stderr="wrote 2 of 2 frames to thumbs\\A001\\\nwrote 2 of 2 frames to thumbs\\B001\\\n",
     opened=["cards\\A001.braw", "cards\\B001.braw"], release_order=released(2),
     requested=["0", "2"] * 2, values=sequence(4))
# @list: UTF-8 with a BOM, CR LF, a comment and a blank line; names relative to the list.
LISTED = {"lists/day1.txt": b"\xef\xbb\xbf# day one\r\n\r\nclips\\A.braw\r\n..\\B.braw\r\n",
          "lists/clips/A.braw": clip_file(4, mark=4), "B.braw": clip_file(4, mark=5)}
case("clips-list", ["--clips", "thumbs", "5", "1", "@lists\\day1.txt"], None,
     setup=LISTED, keep=tuple(LISTED), before=make_dirs("thumbs"),
     outputs=dict(clip_outputs("thumbs/A", [0, 2], 4), **clip_outputs("thumbs/B", [0, 2], 5)),
     opened=["lists\\clips\\A.braw", "lists\\..\\B.braw"], release_order=released(2),
     requested=["0", "2"] * 2, values=sequence(4))
# @list as PowerShell 5's > writes it: UTF-16LE with a BOM; an indented comment, a trailing tab.
LISTED_UTF16 = {"lists/day2.txt": b"\xff\xfe" + "  # day two\r\nclips\\Ä_клип.braw\t\r\n"
                "..\\B.braw  \r\n".encode("utf-16-le"),
                "lists/clips/Ä_клип.braw": clip_file(4, mark=4), "B.braw": clip_file(4, mark=5)}
case("clips-list-utf16", ["--clips", "thumbs", "5", "1", "@lists\\day2.txt"], None,
     setup=LISTED_UTF16, keep=tuple(LISTED_UTF16), before=make_dirs("thumbs"),
     outputs=dict(clip_outputs("thumbs/Ä_клип", [0, 2], 4), **clip_outputs("thumbs/B", [0, 2], 5)),
     opened=["lists\\clips\\Ä_клип.braw", "lists\\..\\B.braw"], release_order=released(2),
     requested=["0", "2"] * 2, values=sequence(4))
case("clips-list-empty", ["--clips", "thumbs", "5", "1", "@empty.txt"], None, status=1,
     stage=None, before=make_dirs("thumbs"), setup={"empty.txt": b"# no clips today\r\n\r\n"},
     keep=("empty.txt",), stderr="no clip given\n")
case("clips-list-cannot-be-read", ["--clips", "thumbs", "5", "1", "@nothere.txt"], None,
     status=2, stage=None, before=make_dirs("thumbs"),
     stderr=re.compile(r"nothere\.txt: cannot read the list: [^\n]+\n"))

# --list-clips: the clips --clips would take, one a line, in order, without loading the library:
# a list's names joined to its folder (a line with * is a name there), a pattern's matches, a
# name that is not there.
LIST_AND_PATTERN = dict(LISTED, **PATTERNED, **{"lists/odd.txt": b"  lead.braw\nx*.braw\n"})
case("list-clips-as-clips-takes-them", ["--list-clips", "@lists\\day1.txt", "cards\\*.braw",
                                        "C003.braw", "@lists/odd.txt"], None,
     stage=None, setup=LIST_AND_PATTERN, keep=tuple(LIST_AND_PATTERN),
     stdout="lists\\clips\\A.braw\nlists\\..\\B.braw\ncards\\A.braw\ncards\\b.braw\n"
            "cards\\C.BRAW\nC003.braw\nlists/  lead.braw\nlists/x*.braw\n")
case("list-clips-one-list", ["--list-clips", "@lists\\day2.txt"], None, stage=None,
     setup=LISTED_UTF16, keep=tuple(LISTED_UTF16),
     stdout="lists\\clips\\Ä_клип.braw\nlists\\..\\B.braw\n")
# --slice K/N: the K-th of N even slices, the longer first (4 inputs: 2, 1, 1); past the inputs,
# nothing, said in one line, done.
for k, listed in [(1, "lists\\clips\\Ä_клип.braw\nlists\\..\\B.braw\n"), (2, "X.braw\n"),
                  (3, "Y.braw\n")]:
    case("list-clips-slice-%d-of-3" % k, ["--slice", "%d/3" % k, "--list-clips",
                                          "@lists\\day2.txt", "X.braw", "Y.braw"], None,
         stage=None, setup=LISTED_UTF16, keep=tuple(LISTED_UTF16), stdout=listed)
case("list-clips-slice-past-the-inputs", ["--slice", "3/3", "--list-clips", "A.braw", "B.braw"],
     None, stage=None, stdout="", stderr="--slice 3/3 takes no clip: the inputs name 2\n")
case("list-clips-empty-list", ["--list-clips", "@empty.txt"], None, status=1, stage=None,
     setup={"empty.txt": b"# nothing\n"}, keep=("empty.txt",), stderr="no clip given\n")
# A run of one slice decodes only its clips, into their folders; the whole card is checked for
# clashes first; a slice past the inputs is done without loading the library.
case("clips-slice-takes-its-clips", ["--slice", "2/2", "--clips", "thumbs", "5", "1",
                                     "A001.braw", "B002.braw", "cards/D004.braw"], None,
     setup=CARD, keep=tuple(CARD), before=make_dirs("thumbs"),
     outputs=clip_outputs("thumbs/D004", [0, 2], 9), opened=["cards/D004.braw"],
     release_order=released(1), requested=["0", "2"], values=sequence(2))
case("clips-slice-refused-for-a-clash-in-another-slice",
     ["--slice", "1/2", "--clips", "thumbs", "5", "1", "A001.braw", "cards/a001.BRAW"], None,
     status=2, stage=None, before=make_dirs("thumbs"),
     stderr="A001.braw and cards/a001.BRAW would both write into thumbs\\A001\\\n",
     setup={"A001.braw": clip_file(), "cards/a001.BRAW": clip_file()},
     keep=("A001.braw", "cards/a001.BRAW"))
case("clips-slice-past-the-inputs", ["--slice", "3/3", "--clips", "thumbs", "5", "1",
                                     "A001.braw", "B002.braw"], None,
     stage=None, before=make_dirs("thumbs"), setup=CARD, keep=tuple(CARD),
     stderr="--slice 3/3 takes no clip: the inputs name 2\n")


def stderr_is_utf8(c, folder, result):
    try:
        result.stderr.decode("utf-8", errors="strict")
    except UnicodeDecodeError as error:
        raise Failure("standard error is not UTF-8 (%s): %r" % (error, result.stderr[:200]))


# Non-ASCII names where Windows ignores the manifest's UTF-8 code page: the build without it, under
# locales whose Windows code page (1251, 1252) lacks most of these characters. Clip, folder,
# pattern and list names reach the library and the file system intact; messages, the system's
# reasons among them, come out as UTF-8.
ODD = "Ünï_клип_日本"
for short, locale in [("ru", "ru_RU.UTF-8"), ("de", "de_DE.UTF-8")]:
    where = dict(tool="nomanifest", locale=locale)
    case("nomanifest-%s-clip" % short, [ODD + ".braw", "bild_ü€_日本.ppm"], clip_lines(),
         clip_name=ODD + ".braw", outputs={"bild_ü€_日本.ppm": (0,) + eighth(SIZE)},
         requested=["0"], values=["0"], **where)
    case("nomanifest-%s-folder" % short, ["--clip", ODD + ".braw", "bilder_ü€_клип", "10", "1"],
         clip_lines(), clip_name=ODD + ".braw", frames_dir="bilder_ü€_клип",
         outputs=numbered("bilder_ü€_клип", list(range(10))),
         requested=[str(f) for f in range(10)], values=sequence(10), **where)
    CARD_ODD = {"karte_ü€_日本/A_клип.braw": clip_file(4, mark=1),
                "karte_ü€_日本/Ü_клип.braw": clip_file(4, mark=2),
                "karte_ü€_日本/B_other.braw": clip_file(4, mark=3)}
    case("nomanifest-%s-pattern" % short, ["--clips", "thumbs", "5", "1",
                                           "karte_ü€_日本\\*_клип.braw"], None,
         setup=CARD_ODD, keep=tuple(CARD_ODD), before=make_dirs("thumbs"),
         outputs=dict(clip_outputs("thumbs/A_клип", [0, 2], 1),
                      **clip_outputs("thumbs/Ü_клип", [0, 2], 2)),
         opened=["karte_ü€_日本\\A_клип.braw", "karte_ü€_日本\\Ü_клип.braw"],
         release_order=released(2), requested=["0", "2"] * 2, values=sequence(4), **where)
    LIST_ODD = {"listen_ü/tag_日本.txt": ("# Ünï\r\n%s.braw\r\n" % ODD).encode(),
                "listen_ü/%s.braw" % ODD: clip_file(4, mark=4)}
    case("nomanifest-%s-list" % short, ["--clips", "thumbs", "5", "1",
                                        "@listen_ü\\tag_日本.txt"], None,
         setup=LIST_ODD, keep=tuple(LIST_ODD), before=make_dirs("thumbs"),
         outputs=clip_outputs("thumbs/" + ODD, [0, 2], 4), opened=["listen_ü\\%s.braw" % ODD],
         release_order=released(1), requested=["0", "2"], values=sequence(2), **where)
    case("nomanifest-%s-messages" % short, ["--clips", "thumbs", "5", "1", "A001.braw",
                                            "fehlt_ü€_клип.braw"], None,
         status=4, stderr="fehlt_ü€_клип.braw: no such clip\n",
         setup={"A001.braw": clip_file(10)}, keep=("A001.braw",), before=make_dirs("thumbs"),
         outputs=clip_outputs("thumbs/A001", EVEN), opened=["A001.braw"],
         release_order=released(1), requested=[str(f) for f in EVEN], values=sequence(5),
         **where)
    case("nomanifest-%s-system-reason" % short, ["--clips", "thumbs", "5", "1",
                                                 "@fehlt_ü€_клип.txt"], None,
         status=2, stage=None, before=make_dirs("thumbs"),
         stderr=re.compile(r"fehlt_ü€_клип\.txt: cannot read the list: [^\n?\ufffd]+\n"),
         checks=(stderr_is_utf8,), **where)
    # A console shows what is written to it in its own code page unless it is given UTF-16.
    case("nomanifest-%s-console" % short, ["--clips", "thumbs", "5", "1", "fehlt_ü€_клип.braw"],
         None, status=6, stage="no-clip", opened=[], before=make_dirs("thumbs"),
         run=run_on_a_terminal,
         stderr=re.compile(r"\s*fehlt_ü€_клип\.braw: no such clip\s*"), **where)
# "-": every clip's images in one stream, clip after clip, each clip's in order; no folders, so
# the same clip twice is no clash.
case("clips-stream-in-order", ["--clips", "-", "5", "1", "A001.braw", "B002.braw",
                               "cards/D004.braw", "A001.braw"], None,
     status=4, stderr="B002.braw: OpenClip failed\n",
     setup=dict(CARD, **{"A001.braw": clip_file(10, extra=["fault image-result 4"])}),
     keep=tuple(CARD),
     stream=[(f,) + eighth(SIZE) for f in [0, 2, 6, 8]]
     + [(f,) + eighth(SIZE) + (9,) for f in [0, 2]] + [(f,) + eighth(SIZE) for f in [0, 2, 6, 8]],
     opened=["A001.braw", "B002.braw", "cards/D004.braw", "A001.braw"],
     release_order=released(3), requested=[str(f) for f in EVEN + [0, 2] + EVEN],
     values=sequence(12))

# The same depth in the other modes: --clips, with a pattern and an @list in the deep folder and
# the root there too, and --resume, whose check of kept files looks there. Windows without
# LongPathsEnabled refuses the plain form of these paths; every call takes the long form.
DEEP_WIN = DEEP.replace("/", "\\")
case("paths-past-max-path-clips", ["--clips", DEEP_WIN + "\\thumbs", "5", "1",
                                   DEEP_WIN + "\\*.braw", "@" + DEEP_WIN + "\\list.txt"], None,
     setup={DEEP + "/A001.braw": clip_file(10), DEEP + "/list.txt": b"cards\\D004.braw\n",
            DEEP + "/cards/D004.braw": clip_file(4, mark=9)},
     keep=(DEEP + "/A001.braw", DEEP + "/list.txt", DEEP + "/cards/D004.braw"),
     before=lambda c, folder: os.makedirs(os.path.join(folder, DEEP, "thumbs")),
     outputs=dict(clip_outputs(DEEP + "/thumbs/A001", [0, 2, 4, 6, 8]),
                  **clip_outputs(DEEP + "/thumbs/D004", [0, 2], 9)),
     opened=[DEEP_WIN + "\\A001.braw", DEEP_WIN + "\\cards\\D004.braw"],
     release_order=["clip"] * 2 + ["codec", "factory"], clip_requests=[[0, 2, 4, 6, 8], [0, 2]],
     requested=["0", "2", "4", "6", "8", "0", "2"], values=sequence(7))


def run_resumed_after_losing(numbers):
    """Runs the command line once, removes the files of those numbers, and runs it again."""
    def run(c, folder, opts, argv):
        first = run_plain(c, folder, argv)
        check(first.returncode == 0, "the first run ended with %d: %r"
              % (first.returncode, first.stderr[:300]))
        for n in numbers:
            os.remove(os.path.join(folder, c.frames_dir, "f_%05d.ppm" % n))
        return run_plain(c, folder, argv)
    return run


case("paths-past-max-path-resume", ["--verbose", "--resume", "--clip", "clip.braw", DEEP_WIN, "10",
                                    "1"],
     clip_lines(), frames_dir=DEEP, outputs=numbered(DEEP, TEN), run=run_resumed_after_losing([3, 7]),
     records={DEEP: 1},
     stderr="wrote 2 of 10 frames to %s\\, kept 8\n" % DEEP_WIN, requested=["2", "6"],
     values=["3", "7"])

# A pattern whose folder cannot be listed (here a wildcard in the folder's own name, which the
# system refuses) is one line with the system's reason, status 1, before the library is loaded:
# never "no such clip", never a card cut short.
case("clips-pattern-that-cannot-be-listed", ["--clips", "thumbs", "5", "1", "A001.braw",
                                             "card*\\*.braw"], None,
     status=1, stderr=re.compile(r"card\*\\\*\.braw: cannot list the folder: [^\n]+\n"),
     setup={"A001.braw": clip_file(10)}, keep=("A001.braw",), before=make_dirs("thumbs", "cards"),
     stage=None)
def run_after(*earlier, between=None):
    """Runs the tool with each earlier command line first (other tasks of a farm, or the first
    try), then between(folder) if given, then the case's own."""
    def run(c, folder, opts, argv):
        run_earlier(c, folder, opts, earlier, between)
        return run_plain(c, folder, argv)
    return run


def run_earlier(c, folder, opts, earlier, between=None):
    for args in earlier:
        done = run_earlier_once(c, folder, opts, args)
        check(done.returncode == 0, "the earlier task ended with %d: %r"
              % (done.returncode, done.stderr[:300]))
    if between:
        between(folder)


def ledger_state(folder, name="ledger.txt"):
    try:
        info = os.stat(os.path.join(folder, name))
        return info.st_size, info.st_mtime_ns
    except FileNotFoundError:
        return None


def run_earlier_once(c, folder, opts, args):
    """One earlier command line."""
    return run_to_end(c, folder, [opts.wine, "raw2ppm.exe"] + list(args), capture_output=True)


def removing(*paths):
    return lambda folder: [os.remove(os.path.join(folder, p)) for p in paths]


# --resume keeps a file only with proof: the record that an earlier --resume run of the same clip,
# plan and numbering left in the folder's .raw2ppm. Files placed by hand, by another tool or by a
# run without --resume are redone once: a complete image of the clip's size, a 2x2 one, a
# truncated one, anything else.
SIZE8 = eighth(SIZE)  # the images' size: 8 x 6
KEPT = ppm(99, *eighth(SIZE))
TWO_BY_TWO = ppm(5, 2, 2)
RESUMED = {"frames/f_00001.ppm": KEPT, "frames/f_00002.ppm": KEPT[:-1],
           "frames/f_00003.ppm": b"first run 3", "frames/f_00004.ppm": TWO_BY_TWO}
case("resume-redoes-files-without-proof", ["--verbose", "--resume", "--clip", "clip.braw",
                                           "frames", "10", "1"],
     clip_lines(), setup=RESUMED, outputs=numbered("frames", range(10)),
     stderr="wrote 10 of 10 frames to frames\\, kept 0\n", records={"frames": 1},
     requested=[str(f) for f in range(10)], values=sequence(10))
RESUME_10 = ["--resume", "--clip", "clip.braw", "frames", "10", "1"]
case("resume-everything-kept", ["--verbose"] + RESUME_10, clip_lines(), run=run_after(RESUME_10),
     outputs=numbered("frames", range(10)), records={"frames": 1},
     stderr="wrote 0 of 10 frames to frames\\, kept 10\n", requested=[], values=[])
# Names that carry the source are proven as numbered ones are: the retry keeps every frame.
RESUME_TIMES = ["--resume", "--name", "%t_%f.ppm", "--every", "2s", "--clip", "clip.braw", "frames"]
case("resume-names-by-source-kept", ["--verbose"] + RESUME_TIMES,
     clip_lines(frames=200, rate="23.976"), run=run_after(RESUME_TIMES),
     outputs=named("frames", "%(t)s_%(f)d.ppm", STEP_48, "23.976"), records={"frames": 1},
     stderr="wrote 0 of 5 frames to frames\\, kept 5\n", requested=[], values=[])
# Under --resume the manifest lists the kept files with those written now, in number order.
RESUME_LIST = ["--resume", "--manifest", "--clip", "clip.braw", "frames", "10", "1"]
case("manifest-resume-lists-kept-files", RESUME_LIST, clip_lines(),
     run=run_after(RESUME_LIST, between=removing("frames/f_00004.ppm", "frames/frames.csv")),
     outputs=numbered("frames", range(10)), records={"frames": 1},
     texts={"frames/frames.csv": manifest(rows(range(10)), "10")}, requested=["3"],
     values=["4"])
# A run without --resume leaves no record and discards the one whose files it overwrote: the
# next --resume redoes its frames once.
case("resume-after-a-run-without-resume", ["--verbose"] + RESUME_10, clip_lines(),
     run=run_after(RESUME_10, [a for a in RESUME_10 if a != "--resume"]),
     outputs=numbered("frames", range(10)), records={"frames": 1},
     stderr="wrote 10 of 10 frames to frames\\, kept 0\n",
     requested=[str(f) for f in range(10)], values=sequence(10))
case("resume-without-resume-leaves-no-record", RESUME_10[1:], clip_lines(),
     run=run_after(RESUME_10), outputs=numbered("frames", range(10)),
     requested=[str(f) for f in range(10)], values=sequence(10))
# A record proves a frame's plan, not its bytes: a complete image of another size placed over a
# proven frame is redone.
case("resume-redoes-a-2x2-placed-over-a-proven-frame", ["--verbose"] + RESUME_10, clip_lines(),
     run=run_after(RESUME_10, between=lambda folder: open(
         os.path.join(folder, "frames", "f_00003.ppm"), "wb").write(TWO_BY_TWO)),
     outputs=numbered("frames", range(10)), records={"frames": 1},
     stderr="wrote 1 of 10 frames to frames\\, kept 9\n", requested=["2"], values=["3"])
# A complete image whose width or height differs from the record's is not this plan's frame:
# it is removed and redone, however close its size.
for name, width, height in [("height", SIZE8[0], SIZE8[1] - 1), ("width", SIZE8[0] + 1, SIZE8[1])]:
    case("resume-redoes-a-frame-of-another-" + name, ["--verbose"] + RESUME_10, clip_lines(),
         run=run_after(RESUME_10, between=lambda folder, w=width, h=height: open(
             os.path.join(folder, "frames", "f_00003.ppm"), "wb").write(ppm(2, w, h))),
         outputs=numbered("frames", range(10)), records={"frames": 1},
         stderr="wrote 1 of 10 frames to frames\\, kept 9\n", requested=["2"], values=["3"])
RESUME_CLIPS = ["--resume", "--clips", "thumbs", "5", "1", "A001.braw", "cards/D004.braw"]
case("resume-clips", ["--verbose"] + RESUME_CLIPS, None, setup=CARD, before=make_dirs("thumbs"),
     run=run_after(RESUME_CLIPS, between=removing("thumbs/A001/f_00004.ppm",
                                                  "thumbs/A001/f_00005.ppm")),
     keep=("A001.braw", "B002.braw", "cards/D004.braw"),
     outputs=dict(clip_outputs("thumbs/A001", EVEN), **clip_outputs("thumbs/D004", [0, 2], 9)),
     stderr="wrote 2 of 5 frames to thumbs\\A001\\, kept 3\n"
            "wrote 0 of 2 frames to thumbs\\D004\\, kept 2\n",
     records={"thumbs/A001": 1, "thumbs/D004": 1},
     opened=["A001.braw", "cards/D004.braw"], release_order=released(2),
     clip_requests=[[6, 8], []], requested=["6", "8"], values=["4", "5"])


def changed_clip(name, text, later):
    """Writes the clip anew, its last-write time `later` seconds after the old one's."""
    def change(folder):
        path = os.path.join(folder, name)
        old = os.stat(path).st_mtime_ns
        with open(path, "wb") as f:
            f.write(text)
        os.utime(path, ns=(old + later * 10**9, old + later * 10**9))
    return change


# Between two --resume runs the plan or the clip changes: every frame is redone, never a mix of
# the two. The issue's cases: 2 then 4 fps, 12 then 24 frames spread, a day-2 card whose clip has
# the first's name and size (only its time and its frames differ).
DAY1 = {"ch/A.braw": clip_file(240, rate="24", mark=1)}
for name, first, second, frames, between in [
        ("fps", ["--clips", "ch", "2", "5"], ["--clips", "ch", "4", "5"], range(0, 120, 6), None),
        ("fps-as-many-frames", ["--clips", "ch", "2", "5"], ["--clips", "ch", "5", "2"],
         range(0, 50, 5), None),
        ("count", ["--count", "12", "--clips", "ch"], ["--count", "24", "--clips", "ch"],
         spread(240, 24), None),
        ("clip", ["--clips", "ch", "2", "5"], ["--clips", "ch", "2", "5"], range(0, 120, 12),
         changed_clip("ch/A.braw", clip_file(240, rate="24", mark=2), 86400)),
        # As many passes, other frames: the interval, or --for's bound of the spread.
        ("every", ["--every", "2s", "--clips", "ch"], ["--every", "2.2s", "--clips", "ch"],
         every(240, "24", "2.2"), None),
        ("for", ["--count", "5", "--for", "10s", "--clips", "ch"],
         ["--count", "5", "--for", "5s", "--clips", "ch"], spread(120, 5), None)]:
    mark = 2 if name == "clip" else 1
    case("resume-redone-after-a-new-" + name, ["--resume"] + second + ["ch/A.braw"], None,
         setup=DAY1, run=run_after(["--resume"] + first + ["ch/A.braw"], between=between),
         outputs=clip_outputs("ch/A", frames, mark), records={"ch/A": 1},
         allowed=r"ch/A\.braw", opened=["ch/A.braw"], release_order=released(1),
         requested=[str(f) for f in frames], values=sequence(len(frames)))


class FileIdentities:
    """Each named file's identity (inode and last-write time) between two runs, and the check
    afterwards that the second run left those files as they were: a frame written again reaches
    its name by a rename, as a file of its own."""
    def __init__(self, names):
        self.names, self.before = names, {}

    def take(self, folder):
        self.before = {n: self.identity(folder, n) for n in self.names}

    def unchanged(self, c, folder, result):
        for name in self.names:
            check(self.identity(folder, name) == self.before[name],
                  "%s was written again, not kept" % name)

    @staticmethod
    def identity(folder, name):
        info = os.stat(os.path.join(folder, name))
        return info.st_ino, info.st_mtime_ns


# Only seconds change between two --resume runs: the passes are the same frames under the same
# names, so every frame the new limit takes is kept as it stands, the rest of the new limit is
# read, and none past it is left.
for name, first, second in [("shorter", "2", "1"), ("longer", "1", "2")]:
    kept = FileIdentities(["frames/f_%05d.ppm" % n for n in range(1, 11)])
    passes = 10 * int(second)
    case("resume-seconds-%s-keeps-the-frames-it-still-takes" % name,
         ["--verbose", "--resume", "--clip", "clip.braw", "frames", "10", second],
         clip_lines(frames=40),
         run=run_after(["--resume", "--clip", "clip.braw", "frames", "10", first],
                       between=kept.take),
         checks=(kept.unchanged,), outputs=numbered("frames", range(passes)), records={"frames": 1},
         stderr="wrote %d of %d frames to frames\\, kept 10\n" % (passes - 10, passes),
         requested=[str(f) for f in range(10, passes)],
         values=[str(n) for n in range(11, passes + 1)])


# ---- a folder others write into too: other runs of other plans, a program holding a record,
# single-frame files, a smaller plan, a shorter clip, another library. Each row ends with a
# --resume run, and the folder then holds exactly that plan's frames.

def record_paths(folder, frames="frames"):
    work = os.path.join(folder, frames, ".raw2ppm")
    if not os.path.isdir(work):
        return []
    return sorted(os.path.join(work, n) for n in os.listdir(work) if n.endswith(".resume"))


def folder_state(folder, frames="frames"):
    """Every file below the frames folder, records included, and its bytes."""
    state = {}
    for root, _, files in os.walk(os.path.join(folder, frames)):
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                state[os.path.relpath(os.path.join(root, name), folder)] = f.read()
    return state


RECORD_STAYS = (r"frames\\.raw2ppm\\%s: an earlier run's record could not be removed: "
                r"Sharing violation\.\r?\n")


def run_other_while_the_record_is_held(earlier, other):
    """Runs `earlier`, then `other` while a holder keeps the folder's one record open without
    delete sharing (as a viewer, or a run that reads records without that sharing, does):
    `other` writes nothing, says one line, ends with status 1. Then the case's own run."""
    def run(c, folder, opts, argv):
        run_earlier(c, folder, opts, [earlier])
        records = record_paths(folder)
        check(len(records) == 1, "the earlier run left %d records" % len(records))
        name = os.path.basename(records[0])
        before = folder_state(folder)
        done = run_with_held_file("frames\\.raw2ppm\\" + name)(
            c, folder, opts, [opts.wine, "raw2ppm.exe"] + list(other))
        check(done.returncode == 1, "the run beside the held record ended with %d: %r"
              % (done.returncode, done.stderr[:300]))
        check(re.fullmatch(RECORD_STAYS % re.escape(name), done.stderr.decode()),
              "its line was %r" % done.stderr[:300])
        check(folder_state(folder) == before, "the refused run changed the frames folder")
        return run_plain(c, folder, argv)
    return run


def run_beside_a_held_run(first, gate, ready, others):
    """Starts the tool with `first`, the stand-in's gate (RAW2PPM_STANDIN_GATE) `gate` closed:
    "decode" holds it after its record was written and before its first frame, "wait" after its
    last frame and before its end. Once ready(folder) holds, each of `others` runs to its end;
    then the gate opens and the first run ends. Then the case's own run."""
    def run(c, folder, opts, argv):
        gate_file = os.path.join(folder, "gate")
        open(gate_file, "wb").close()
        env = dict(tool_env(c), RAW2PPM_STANDIN_GATE=gate + " gate")
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as errors:
            held = start_tool(c, folder, [opts.wine, "raw2ppm.exe"] + list(first), env,
                              stdout=out, stderr=errors)
            try:
                wait_while(held, lambda: not ready(folder))
                check(held.poll() is None, "the held run ended with %s before the others ran"
                      % held.returncode)
                check(ready(folder), "the held run did not get to its gate")
                run_earlier(c, folder, opts, others)
            finally:
                os.remove(gate_file)
                end_or_fail(held, "the held run did not end once its gate opened")
            errors.seek(0)
            check(held.returncode == 0, "the held run ended with %d: %r"
                  % (held.returncode, errors.read()[:300]))
        return run_plain(c, folder, argv)
    return run


def frames_there(count):
    return lambda folder: all(os.path.exists(os.path.join(folder, "frames", "f_%05d.ppm" % n))
                              for n in range(1, count + 1))


def a_record_there(folder):
    return len(record_paths(folder)) == 1


def library_changed(how):
    def change(folder):
        path = os.path.join(folder, "BlackmagicRawAPI.dll")
        if how == "time":
            stat = os.stat(path)
            os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns + 86400 * 10**9))
        else:  # a build of another size; bytes past the image do not change what loads
            with open(path, "ab") as f:
                f.write(b"\0" * 512)
    return change


RESUME_P = ["--resume", "--clip", "clip.braw", "frames", "5", "2"]  # frames 0, 5, ..., 45
OTHER_Q = ["--clip", "clip.braw", "frames", "10", "1"]  # frames 0, 2, ..., 18 under the same names
P_FRAMES = range(0, 50, 5)
Q_FRAMES = range(0, 20, 2)
CLIP_100 = clip_lines(frames=100, rate="24")
REDONE_P = dict(stderr="wrote 10 of 10 frames to frames\\, kept 0\n",
                requested=[str(f) for f in P_FRAMES], values=sequence(10))
for name, args, clip, extra in [
        ("held-record-then-resume", RESUME_P, CLIP_100,
         dict(run=run_other_while_the_record_is_held(RESUME_P, OTHER_Q), outputs=numbered(
             "frames", P_FRAMES), stderr="wrote 0 of 10 frames to frames\\, kept 10\n",
             requested=[], values=[])),
        ("other-plan-before-a-resume-run-ends", RESUME_P, CLIP_100,
         dict(run=run_beside_a_held_run(RESUME_P, "wait", frames_there(10), [OTHER_Q]),
              outputs=numbered("frames", P_FRAMES), **REDONE_P)),
        ("other-plan-before-a-resume-run-writes", ["--resume"] + OTHER_Q, CLIP_100,
         dict(run=run_beside_a_held_run(RESUME_P, "decode", a_record_there,
                                        [["--resume"] + OTHER_Q]),
              outputs=numbered("frames", Q_FRAMES),
              stderr="wrote 10 of 10 frames to frames\\, kept 0\n",
              requested=[str(f) for f in Q_FRAMES], values=sequence(10))),
        ("single-frame-into-a-resumed-folder", RESUME_P, CLIP_100,
         dict(run=run_after(RESUME_P, ["--start", "60", "clip.braw", "frames\\f_00003.ppm"]),
              outputs=numbered("frames", P_FRAMES), **REDONE_P)),
        ("smaller-fps", ["--resume", "--clip", "clip.braw", "frames", "12", "10"],
         clip_lines(frames=240, rate="24"),
         dict(run=run_after(["--resume", "--clip", "clip.braw", "frames", "24", "10"]),
              outputs=numbered("frames", range(0, 240, 2)),
              stderr="wrote 120 of 120 frames to frames\\, kept 0\n",
              requested=[str(f) for f in range(0, 240, 2)], values=sequence(120))),
        ("shorter-clip-under-the-same-name", ["--resume", "--clip", "clip.braw", "frames", "24",
                                              "10"], None,
         dict(setup={"clip.braw": clip_file(240, rate="24", mark=1)},
              run=run_after(["--resume", "--clip", "clip.braw", "frames", "24", "10"],
                            between=changed_clip("clip.braw", clip_file(100, rate="24", mark=2),
                                                 86400)),
              outputs=clip_outputs("frames", range(100), 2),
              stderr="wrote 100 of 100 frames to frames\\, kept 0\n",
              requested=[str(f) for f in range(100)], values=sequence(100))),
        ("library-of-another-time", RESUME_P, CLIP_100,
         dict(run=run_after(RESUME_P, between=library_changed("time")),
              outputs=numbered("frames", P_FRAMES), **REDONE_P)),
        ("library-of-another-size", RESUME_P, CLIP_100,
         dict(run=run_after(RESUME_P, between=library_changed("size")),
              outputs=numbered("frames", P_FRAMES), **REDONE_P))]:
    case("shared-folder-" + name, ["--verbose"] + args, clip, records={"frames": 1}, **extra)

# Another --name's frames and record in the same folder share no name with this plan's: both stay.
OTHER_NAMES = ["--resume", "--name", "g_%05d.ppm"] + OTHER_Q
case("shared-folder-another-name-stays", ["--verbose"] + RESUME_P, CLIP_100,
     run=run_after(OTHER_NAMES), records={"frames": 2},
     outputs=dict(numbered("frames", P_FRAMES), **{
         os.path.join("frames", "g_%05d.ppm" % n): (f,) + eighth(SIZE)
         for n, f in enumerate(Q_FRAMES, 1)}), **REDONE_P)


def fault_passes(name, fault):
    """The clip as it was, its fault line blanked out: the same size and last-write time."""
    def passes(folder):
        path = os.path.join(folder, name)
        stat = os.stat(path)
        with open(path, "rb") as f:
            text = f.read()
        with open(path, "wb") as f:
            f.write(text.replace(fault.encode(), b"#" + b" " * (len(fault) - 1)))
        os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns))
    return passes


# A read job that is not created or not started in a first run, with or without --resume, and
# passes before the retry with --resume: the folder ends as planned, frames 0, 5, ..., 45. With
# --resume the first run leaves f_00003 for the retry, which reads only that frame; without, its
# numbers close up (f_00003 is frame 15) and hold no proof, so the retry redoes them all.
PLAN_5_2 = ["--clip", "clip.braw", "frames", "5", "2"]
for fault in ["create-read-job 10", "start-read-job 10"]:
    for first, redone in [(["--resume"], [10]), ([], range(0, 50, 5))]:
        case("resume-after-%s-%s" % (fault.split()[0], "with-resume" if first else "without"),
             ["--resume"] + PLAN_5_2, clip_lines(frames=100, rate="24", extra=["fault " + fault]),
             run=run_after(first + PLAN_5_2, between=fault_passes("clip.braw", "fault " + fault)),
             outputs=numbered("frames", range(0, 50, 5)), records={"frames": 1},
             requested=[str(f) for f in redone], values=[str(f // 5 + 1) for f in redone])


# 400 frames of 40 ms on 4 workers: a retry of the first 300 takes seconds, so a stop soon after
# its fifth frame comes long before its passes reach the last 100, whatever the window.
SLOW_400 = clip_lines(frames=400, rate="24", workers=4, size=(1920, 1080), extra=["decode-ms 40"])
RESUME_400 = ["--resume", "--clip", "clip.braw", "frames", "24", "17"]  # 408 passes, 400 frames


def saving_the_rest(folder):
    """Removes the first 300 frames and keeps a copy of the others to compare with."""
    saved = os.path.join(folder, "saved")
    os.makedirs(saved)
    for n in range(1, 401):
        name = "f_%05d.ppm" % n
        if n <= 300:
            os.remove(os.path.join(folder, "frames", name))
        else:
            shutil.copy(os.path.join(folder, "frames", name), saved)


def the_rest_unchanged(c, folder, result):
    for n in range(301, 401):
        name = "f_%05d.ppm" % n
        path = os.path.join(folder, "frames", name)
        check(os.path.exists(path), "%s was removed by the stop" % name)
        with open(path, "rb") as f, open(os.path.join(folder, "saved", name), "rb") as g:
            check(f.read() == g.read(), "%s was changed" % name)
    requested = listed(read_ledger(os.path.join(folder, "ledger.txt")), "requested")
    check(requested and max(int(f) for f in requested) < 300,
          "frames past the first 300 were read again: %s" % requested[-3:])


def stopped_then(path):
    """The case's command line stopped with Ctrl+C once path exists, then run again to its end."""
    def run(c, folder, opts, argv):
        stopped = run_until_file_then(path, signal.SIGINT)(c, folder, opts, argv)
        check(stopped.returncode == 0x3A, "the stopped run ended with %d" % stopped.returncode)
        return run_plain(c, folder, argv)
    return run


# Files without proof under names the run plans are removed before its record says those names
# hold its frames: a stop leaves none of them for the retry to keep.
HAND_PLACED = {"frames/f_%05d.ppm" % n: ppm(99, *eighth((1920, 1080))) for n in range(301, 401)}
case("resume-stopped-first-try-leaves-no-file-without-proof", RESUME_400, SLOW_400,
     setup=HAND_PLACED, run=stopped_then("frames/f_00005.ppm"),
     outputs=numbered("frames", range(400), (1920, 1080)), records={"frames": 1},
     requested=None, values=None,
     checks=(lambda c, folder, result: check(
         set(range(300, 400)) <= {int(f) for f in listed(
             read_ledger(os.path.join(folder, "ledger.txt")), "requested")},
         "the retry kept files placed by hand"),))

# Ctrl+C under --resume with complete files past the stop: every one of them stays, exact.
case("resume-ctrl-c-keeps-the-frames-past-the-stop", RESUME_400, SLOW_400, status=0x3A,
     run=run_until_file_then("frames/f_00005.ppm", signal.SIGINT, [RESUME_400],
                             saving_the_rest),
     outputs=numbered("frames", range(400), (1920, 1080)), some_outputs=True,
     allowed=r"saved/f_\d{5}\.ppm", records={"frames": 1}, requested=None, values=None,
     checks=(the_rest_unchanged,))

RESUME_PROBLEM = "--resume needs numbered files: use it with --clip or --clips and a folder, "
for name, args, line in [
        ("single-frame", ["--resume", "clip.braw", "out.ppm"], "not with one output file\n{usage}"),
        ("stream", ["--resume", "--clip", "clip.braw", "-", "5", "1"], 'not "-"\n{usage}'),
        ("clips-stream", ["--resume", "--clips", "-", "5", "1", "clip.braw"],
         'not "-"\n{clips_usage}')]:
    case("resume-refused-" + name, args, clip_lines(), status=2, stage=None,
         stderr=RESUME_PROBLEM + line)


def second_clip_stopped(c, folder, result):
    written = sorted(os.listdir(os.path.join(folder, "thumbs", "B")))
    check(5 <= len(written) < 3000, "%d frames of the second clip written" % len(written))
    check(written == ["f_%05d.ppm" % n for n in range(1, len(written) + 1)],
          "a gap among the second clip's frames: %s" % written[-5:])
    check(not os.path.exists(os.path.join(folder, "thumbs", "C")), "the third clip was begun")


# Ctrl+C in the middle of the second clip: the first is complete, the second's frames in flight
# are finished without a gap, the third is not begun.
BIG_CLIP = clip_file(3000, size=(1920, 1080), rate="24", extra=["workers 2"])
case("clips-ctrl-c-in-the-second-clip", ["--clips", "thumbs", "100", "30", "A.braw", "B.braw",
                                         "C.braw"], None,
     status=0x3A, setup={"A.braw": clip_file(20, size=(1920, 1080), rate="24"), "B.braw": BIG_CLIP,
                         "C.braw": BIG_CLIP},
     keep=("A.braw", "B.braw", "C.braw"), before=make_dirs("thumbs"),
     outputs=dict(clip_outputs("thumbs/A", range(20), size=(1920, 1080)),
                  **clip_outputs("thumbs/B", range(3000), size=(1920, 1080))),
     some_outputs=True, run=run_until_file_then("thumbs/B/f_00005.ppm", signal.SIGINT),
     opened=["A.braw", "B.braw", "C.braw"], release_order=released(3), requested=None,
     values=None, checks=(second_clip_stopped,
             lambda c, folder, result: check(
                 len([n for n in os.listdir(os.path.join(folder, "thumbs", "A"))]) == 20,
                 "the first clip is not complete")))

# The same with --verbose: the first clip's line as always, the stopped clip's counts what it
# planned; the third clip, opened ahead, gets no line.
case("clips-ctrl-c-last-line-counts-what-was-planned", ["--verbose", "--clips", "thumbs", "100",
                                                        "30", "A.braw", "B.braw", "C.braw"], None,
     status=0x3A, setup={"A.braw": clip_file(20, size=(1920, 1080), rate="24"), "B.braw": BIG_CLIP,
                         "C.braw": BIG_CLIP},
     keep=("A.braw", "B.braw", "C.braw"), before=make_dirs("thumbs"),
     outputs=dict(clip_outputs("thumbs/A", range(20), size=(1920, 1080)),
                  **clip_outputs("thumbs/B", range(3000), size=(1920, 1080))),
     some_outputs=True, run=run_until_file_then("thumbs/B/f_00005.ppm", signal.SIGINT),
     opened=["A.braw", "B.braw", "C.braw"], release_order=released(3), requested=None,
     values=None, stderr=re.compile(r"(?s).*"),
     checks=(second_clip_stopped,
             stopped_line_counts(r"\Awrote 20 of 20 frames to thumbs\\A\\\n"
                                 r"wrote (\d+) of 3000 frames to thumbs\\B\\ \(stopped\)\n\Z",
                                 "thumbs/B")))
# Each clip's jobs take 15 ms to release: a clip is released only once its last notification has
# returned (the ledger names a clip released while a job of it lives), and every frame is written.
SLOW_RELEASE = {"S%02d.braw" % n: clip_file(10, mark=n, extra=["release-ms 15", "workers 8"])
                for n in range(1, 25)}
case("clips-slow-job-release", ["--clips", "thumbs", "5", "1"] + sorted(SLOW_RELEASE), None,
     setup=SLOW_RELEASE, keep=tuple(SLOW_RELEASE), before=make_dirs("thumbs"),
     outputs={path: expected for n in range(1, 25)
              for path, expected in clip_outputs("thumbs/S%02d" % n, EVEN, n).items()},
     opened=sorted(SLOW_RELEASE), release_order=released(24), requested=None, values=None)

# A library whose wait returns early (the clip opened last says how the wait behaves): every frame
# of both clips is still written and counted.
EARLY = {"A.braw": clip_file(10, extra=["wait-returns-early", "decode-ms 200"]),
         "B.braw": clip_file(10, mark=3, extra=["wait-returns-early", "decode-ms 200"])}
case("clips-wait-returns-early", ["--verbose", "--clips", "thumbs", "5", "1", "A.braw", "B.braw"],
     None, setup=EARLY, keep=tuple(EARLY), before=make_dirs("thumbs"),
     stderr="wrote 5 of 5 frames to thumbs\\A\\\nwrote 5 of 5 frames to thumbs\\B\\\n",
     outputs=dict(clip_outputs("thumbs/A", EVEN), **clip_outputs("thumbs/B", EVEN, 3)),
     opened=["A.braw", "B.braw"], release_order=released(2),
     requested=[str(f) for f in EVEN + EVEN], values=sequence(10))

# Duplicate notifications in many clips, into files and into the stream: nothing lost.
TWICE = {"A.braw": clip_file(10, extra=["fault notify-twice *"]),
         "B.braw": clip_file(10, mark=3, extra=["fault notify-twice *"])}
case("clips-notified-twice", ["--clips", "thumbs", "5", "1", "A.braw", "B.braw"], None,
     setup=TWICE, keep=tuple(TWICE), before=make_dirs("thumbs"),
     outputs=dict(clip_outputs("thumbs/A", EVEN), **clip_outputs("thumbs/B", EVEN, 3)),
     opened=["A.braw", "B.braw"], release_order=released(2),
     requested=[str(f) for f in EVEN + EVEN], values=sequence(10))
case("clips-stream-notified-twice", ["--clips", "-", "5", "1", "A.braw", "B.braw"], None,
     setup=TWICE, keep=tuple(TWICE),
     stream=[(f,) + eighth(SIZE) for f in EVEN] + [(f,) + eighth(SIZE) + (3,) for f in EVEN],
     opened=["A.braw", "B.braw"], release_order=released(2),
     requested=[str(f) for f in EVEN + EVEN], values=sequence(10))

# --verbose over the stream: each clip's own count, a clip's last image not counted to the next.
# --progress over many clips counts in its total the frames of the clips not opened yet, taken to
# be like the ones so far: three clips of 5 are 15 from the first line on.
# C's slow frames keep the run going well after the first line, which a later progress line would
# otherwise replace before the report's writer has taken it.
THREE = {"A.braw": clip_file(10), "B.braw": clip_file(10, mark=3),
         "C.braw": clip_file(10, mark=6, extra=["decode-ms 400"])}
case("clips-progress-counts-clips-not-yet-opened",
     ["--progress", "--clips", "thumbs", "5", "1", "A.braw", "B.braw", "C.braw"], None,
     setup=THREE, keep=tuple(THREE), before=make_dirs("thumbs"),
     stderr=re.compile(r"1 of 15 frames, [\d.]+ fps, \d+ s left, [ABC]\.braw\n"
                       r"(\d+ of 15 frames, [\d.]+ fps, \d+ s left, [ABC]\.braw\n)*"
                       r"15 of 15 frames, [\d.]+ fps, done in [\d.]+ s\n"),
     outputs=dict(clip_outputs("thumbs/A", EVEN), **clip_outputs("thumbs/B", EVEN, 3),
                  **clip_outputs("thumbs/C", EVEN, 6)),
     opened=["A.braw", "B.braw", "C.braw"], release_order=released(3),
     requested=[str(f) for f in EVEN * 3], values=sequence(15))

case("clips-stream-verbose-each-clip", ["--verbose", "--clips", "-", "5", "1", "A001.braw",
                                        "cards/D004.braw"], None,
     setup=dict(CARD, **{"A001.braw": clip_file(10, extra=["fault image-result 4"])}),
     keep=tuple(CARD),
     stderr="image 3: decode failed (0x80004005)\n"
            "wrote 4 of 5 frames to standard output\nwrote 2 of 2 frames to standard output\n",
     stream=[(f,) + eighth(SIZE) for f in [0, 2, 6, 8]] + [(f,) + eighth(SIZE) + (9,) for f in [0, 2]],
     opened=["A001.braw", "cards/D004.braw"], release_order=released(2),
     requested=[str(f) for f in EVEN + [0, 2]], values=sequence(7))

# Ctrl+C before any frame is written (every image fails): the stop's status, not "nothing written".
case("clips-ctrl-c-before-any-frame", ["--clips", "thumbs", "100", "30", "A.braw", "B.braw"], None,
     status=0x3A, setup={n: clip_file(3000, rate="24", extra=["fault image-result *",
                                                              "decode-ms 20"])
                         for n in ("A.braw", "B.braw")},
     keep=("A.braw", "B.braw"), before=make_dirs("thumbs"), stderr="A.braw: no frame written\n",
     run=run_until_file_then("thumbs/A", signal.SIGINT), opened=["A.braw", "B.braw"],
     release_order=released(2), requested=None, values=None, wait_calls=None,
     checks=(lambda c, folder, result: check(
         not os.path.exists(os.path.join(folder, "thumbs", "A")),
         "the folder made for a clip that got nothing stays"),))


# README recipes for many clips and many machines, as written there.
DCIM = {"DCIM/A%03d.braw" % n: clip_file(30, mark=n) for n in (1, 2, 3)}
case("readme-card-to-thumbnails", ["--clips", "thumbs", "1", "12", "DCIM\\*.braw"], None,
     setup=DCIM, keep=tuple(DCIM), before=make_dirs("thumbs"),
     outputs={path: expected for n in (1, 2, 3)
              for path, expected in clip_outputs("thumbs/A%03d" % n, range(0, 30, 10), n).items()},
     opened=["DCIM\\A%03d.braw" % n for n in (1, 2, 3)], release_order=released(3),
     requested=[str(f) for f in range(0, 30, 10)] * 3, values=sequence(9))


# The card to thumbnails as "Many clips" shows it: twelve spread over each clip.
case("readme-card-to-twelve-thumbnails", ["--count", "12", "--clips", "thumbs", "DCIM\\*.braw"],
     None, setup=DCIM, keep=tuple(DCIM), before=make_dirs("thumbs"),
     outputs={path: expected for n in (1, 2, 3)
              for path, expected in clip_outputs("thumbs/A%03d" % n, spread(30, 12), n).items()},
     opened=["DCIM\\A%03d.braw" % n for n in (1, 2, 3)], release_order=released(3),
     requested=[str(f) for f in spread(30, 12)] * 3, values=sequence(36))
# --start as a share of each clip's own length, with --count and --resume over a card.
CARD_LENGTHS = {"DCIM/A%03d.braw" % n: clip_file(frames, mark=n)
                for n, frames in ((1, 40), (2, 80))}
# A first try without --resume leaves no proof: the retry redoes every frame once.
case("clips-count-start-share-resume", ["--resume", "--start", "50%", "--count", "4", "--clips",
                                        "thumbs", "DCIM\\*.braw"], None,
     setup=dict(CARD_LENGTHS, **{"thumbs/A001/f_00002.ppm": KEPT}), before=make_dirs("thumbs"),
     keep=tuple(CARD_LENGTHS),
     outputs=dict(clip_outputs("thumbs/A001", spread(40, 4, 20), 1),
                  **clip_outputs("thumbs/A002", spread(80, 4, 40), 2)),
     records={"thumbs/A001": 1, "thumbs/A002": 1},
     opened=["DCIM\\A001.braw", "DCIM\\A002.braw"], release_order=released(2),
     requested=[str(f) for f in spread(40, 4, 20) + spread(80, 4, 40)], values=sequence(8))


# Two ranges of one clip, as two farm tasks, join into the numbering of one run over both.
case("readme-farm-ranges-join", ["--resume", "--start", "250", "--start-number", "51", "--clip",
                                 "A001.braw", "frames", "5", "10"],
     clip_lines(frames=500, rate="24"), clip_name="A001.braw",
     run=run_after(["--resume", "--start", "0", "--start-number", "1", "--clip", "A001.braw",
                    "frames", "5", "10"]),
     outputs=numbered("frames", range(0, 500, 5)), requested=[str(f) for f in range(250, 500, 5)],
     values=sequence(50), records={"frames": 2})

FIRST_RANGE = ["--resume", "--start", "0", "--start-number", "1", "--clip", "A001.braw",
               "frames", "5", "10"]
SECOND_RANGE = ["--resume", "--start", "250", "--start-number", "51", "--clip", "A001.braw",
                "frames", "5", "10"]


def first_range_retried(c, folder, opts, argv):
    """Both ranges, files of each deleted, the first range retried (its ledger checked), then the
    second's retry as the case's run."""
    run_earlier(c, folder, opts, [FIRST_RANGE, SECOND_RANGE],
                removing(*["frames/f_%05d.ppm" % n for n in (3, 7, 55, 60)]))
    env = dict(tool_env(c), RAW2PPM_STANDIN_LEDGER="ledger-first.txt")
    done = run_to_end(c, folder, [opts.wine, "raw2ppm.exe"] + FIRST_RANGE, env=env,
                      capture_output=True)
    check(done.returncode == 0, "the first range's retry ended with %d" % done.returncode)
    ledger = read_ledger(os.path.join(folder, "ledger-first.txt"))
    check(listed(ledger, "requested") == ["10", "30"],
          "the first range's retry read %s" % listed(ledger, "requested"))
    return run_plain(c, folder, argv)


# A farm's two ranges in one folder, each retried after some of its files were deleted: each
# finds its own record and redoes only its own missing frames.
case("resume-farm-ranges-each-redo-their-own", SECOND_RANGE, clip_lines(frames=500, rate="24"),
     clip_name="A001.braw", run=first_range_retried, allowed=r"ledger-first\.txt",
     outputs=numbered("frames", range(0, 500, 5)), records={"frames": 2},
     requested=["270", "295"], values=["5", "10"])


def kill_half_way(c, folder, argv, planned=600):
    """A task of that many frames pre-empted outright half way."""
    with tempfile.TemporaryFile() as out:
        tool = start_tool(c, folder, argv,
                          stdout=out, stderr=out)
        fifth = os.path.join(folder, "frames", "f_00005.ppm")
        wait_while(tool, lambda: not os.path.exists(fifth))
        tool.kill()
        tool.wait(timeout=RUN_TIMEOUT)
    check(len(frames_left(folder)) < planned, "the first task was not stopped half way")


def killed_then(c, folder, opts, argv):
    """A task pre-empted outright half way, then retried with the case's command line."""
    kill_half_way(c, folder, argv)
    return run_plain(c, folder, argv)


def killed_then_later(c, folder, opts, argv):
    """killed_then, the retry coming eleven minutes after the kill (by the file system's stamps:
    the killed task's temporaries set back that long)."""
    kill_half_way(c, folder, argv, planned=360)
    work = os.path.join(folder, "frames", ".raw2ppm")
    left = [name for name in os.listdir(work) if name.endswith(".part")]
    if not left:
        raise Skipped("the kill left no temporary this time")
    written_ago({os.path.join("frames", ".raw2ppm", name): 11 for name in left})(c, folder)
    return run_plain(c, folder, argv)


# The retried task keeps what the first one finished and completes the rest: every frame exact.
# The killed task's temporaries stay hidden in .raw2ppm (young, they might be a live run's on
# another node).
case("readme-farm-retried-task-resumes", ["--resume", "--clip", "clip.braw", "frames", "24", "25"],
     clip_lines(frames=600, rate="24", workers=2, size=(1920, 1080)), run=killed_then,
     outputs=numbered("frames", range(600), (1920, 1080)), records={"frames": 1},
     requested=None, values=None, allowed=KILLED_RUNS_TEMPORARIES,
     checks=(lambda c, folder, result: check(
         len(listed(read_ledger(os.path.join(folder, "ledger.txt")), "requested")) < 600,
         "the retried task decoded the finished frames again"),))
# A retry ten minutes later removes them: nothing of the killed task is left. 360 frames, so
# that the kill lands half way however late a loaded machine sees the fifth.
case("killed-runs-temporaries-go-with-a-run-ten-minutes-later",
     ["--resume", "--clip", "clip.braw", "frames", "24", "15"],
     clip_lines(frames=360, rate="24", workers=2, size=(1920, 1080)), run=killed_then_later,
     outputs=numbered("frames", range(360), (1920, 1080)), records={"frames": 1},
     requested=None, values=None)

# ---- the command line of many clips, and the usage text

# fps and seconds forgotten (or a shell's *.braw in their place): a bad command line, nothing
# loaded, nothing written, instead of a rate of 0 and one frame of the third clip.
def readme_shows_what_it_prints(c, folder, result):
    """The README gives this command line and, in a block of its own, what it printed."""
    in_readme("`raw2ppm " + " ".join(c.args) + "`")
    program = windows_path(os.path.join(folder, "raw2ppm.exe"))
    printed = result.stderr.decode().replace("\r\n", "\n").replace(program, "raw2ppm")
    in_readme("\n```\n" + printed + "```\n")


CLIPS_NUMBER = "--clips needs <%s> as a decimal number (digits 0-9), not \"%s\"\n{clips_usage}"
THREE_CLIPS = {"A001.braw": clip_file(), "A002.braw": clip_file(), "A003.braw": clip_file()}
for name, args, line in [
        ("numbers-forgotten", ["A001.braw", "A002.braw", "A003.braw"],
         CLIPS_NUMBER % ("fps", "A001.braw")),
        # The README's example, as it stands there.
        ("numbers-forgotten-two-clips", ["A001.braw", "A002.braw"],
         CLIPS_NUMBER % ("fps", "A001.braw")),
        ("seconds-not-decimal", ["5", "0x10", "A001.braw"], CLIPS_NUMBER % ("seconds", "0x10")),
        ("no-input", ["5", "1"], "{clips_usage}")]:
    case("clips-command-line-" + name, ["--clips", "thumbs"] + args, None, status=2, stage=None,
         stderr=line, setup=THREE_CLIPS, keep=tuple(THREE_CLIPS), before=make_dirs("thumbs"),
         checks=(readme_shows_what_it_prints,) if name == "numbers-forgotten-two-clips" else ())

# ---- a reader that closes the stream of many clips

# The reader takes the first image and leaves while the second clip is on its way: the run ends
# as in clip mode, no clip is blamed for it ("no frame written" for the clips begun or opened
# ahead), and the status says only that an image was written.
FOUR_CLIPS = {"A.braw": clip_file(2, size=BIG, rate="24"),
              "B.braw": clip_file(200, size=BIG, rate="24", mark=1),
              "C.braw": clip_file(200, size=BIG, rate="24", mark=2),
              "D.braw": clip_file(200, size=BIG, rate="24", mark=3)}
case("clips-stream-closed-blames-no-clip", ["--clips", "-", "100", "10", "A.braw", "B.braw",
                                            "C.braw", "D.braw"], None,
     setup=FOUR_CLIPS, keep=tuple(FOUR_CLIPS), stream=streamed([0], BIG),
     stderr="standard output is closed\n", run=run_reader_that_leaves, wait_calls=None,
     opened=lambda opened: 2 <= len(opened) <= 4 and opened == ["A.braw", "B.braw", "C.braw",
                                                                "D.braw"][:len(opened)],
     release_order=lambda order: len(order) >= 4 and order == released(len(order) - 2),
     requested=None, values=None)
case("clips-stream-closed-strict", ["--strict", "--clips", "-", "100", "10", "A.braw", "B.braw",
                                    "C.braw", "D.braw"], None,
     status=5, setup=FOUR_CLIPS, keep=tuple(FOUR_CLIPS), stream=streamed([0], BIG),
     stderr=re.compile(r"standard output is closed\n"
                       r"A\.braw: missing 1 of 2 frames \(first image 2\)\n"
                       r"(B\.braw: missing 200 of 200 frames \(first image 3\)\n)?"
                       r"(C\.braw: missing 200 of 200 frames \(first image 203\)\n)?"),
     run=run_reader_that_leaves, wait_calls=None,
     opened=lambda opened: 2 <= len(opened) <= 4, release_order=lambda order: len(order) >= 4,
     requested=None, values=None)

# ---- device names as inputs: refused before anything opens them (Windows would open the device,
# which may never answer), in every mode

DEVICE = "%s: a device name, not a clip\n"
for name, args, input_name in [
        ("single-frame", ["COM1.braw", "out.ppm"], "COM1.braw"),
        ("clip", ["--clip", "aux.x.braw", "frames", "5", "1"], "aux.x.braw"),
        ("count-in-a-folder-with-a-space", ["--count", "2", "--clip", "cards\\Con .braw",
                                            "frames"], "cards\\Con .braw"),
        ("superscript-digit", ["--clip", "COM\u00b9.braw", "frames", "5", "1"], "COM\u00b9.braw"),
        ("lower-case-no-extension", ["--start", "3", "lpt9", "out.ppm"], "lpt9"),
        ("info", ["--info", "cards/NUL.braw"], "cards/NUL.braw")]:
    case("device-input-" + name, args, None, status=6, stage=None, stderr=DEVICE % input_name)
# With --clips each device name is a clip that fails with its line, and the others go on.
case("device-input-clips", ["--count", "2", "--clips", "out", "COM1.braw", "aux.x.braw",
                            "A001.braw", "@list.txt"], None,
     status=4, setup={"A001.braw": clip_file(10), "list.txt": b"prn.braw\n"},
     keep=("A001.braw", "list.txt"), before=make_dirs("out"),
     stderr=DEVICE % "COM1.braw" + DEVICE % "aux.x.braw" + DEVICE % "prn.braw",
     outputs=clip_outputs("out/A001", spread(10, 2)), opened=["A001.braw"],
     release_order=released(1), requested=[str(f) for f in spread(10, 2)], values=sequence(2),
     checks=(no_folder("out/COM1", "out/aux.x", "out/prn"),))
# A pattern that lists a file under a device's name (one that Windows itself would not have made)
# refuses it as well.
case("device-input-clips-pattern", ["--clips", "out", "5", "1", "cards\\*.braw"], None,
     status=4, setup={"cards/aux.x.braw": clip_file(4), "cards/B.braw": clip_file(4, mark=1)},
     keep=("cards/aux.x.braw", "cards/B.braw"), before=make_dirs("out"),
     stderr=DEVICE % "cards\\aux.x.braw", outputs=clip_outputs("out/B", [0, 2], 1),
     opened=["cards\\B.braw"], release_order=released(1), requested=["0", "2"],
     values=sequence(2))
case("device-input-clips-only-devices", ["--clips", "out", "5", "1", "COM9.braw"], None,
     status=6, before=make_dirs("out"), stderr=DEVICE % "COM9.braw", stage="no-clip", opened=[])

# ---- --strict: status 5 when frames were written but some planned frame got none

# Two decodes fail: the line names how many of the planned frames are missing and the first.
STRICT_TWO = [0, 1, 2, None, 4, 5, None, 7, 8, 9]
for name, extra, status, line in [
        ("two-frames-fail", ["fault image-result 3", "fault image-result 6"], 5,
         "missing 2 of 10 frames (first f_00004.ppm)\n"),
        ("complete", [], 0, None)]:
    case("strict-" + name, ["--strict", "--clip", "clip.braw", "frames", "10", "1"],
         clip_lines(extra=extra), status=status, stderr=line,
         outputs=numbered("frames", STRICT_TWO if extra else TEN),
         requested=[str(f) for f in TEN], values=sequence(10))
# Without --strict the same run is a success, as always.
case("strict-not-given-two-frames-fail", ["--clip", "clip.braw", "frames", "10", "1"],
     clip_lines(extra=["fault image-result 3", "fault image-result 6"]),
     outputs=numbered("frames", STRICT_TWO), requested=[str(f) for f in TEN], values=sequence(10))
# A read job that is not made closes the numbers up: the last planned number is the one missing.
case("strict-read-job-not-created", ["--verbose", "--strict", "--clip", "clip.braw", "frames", "10",
                                     "1"],
     clip_lines(extra=["fault create-read-job 3"]), status=5, outputs=numbered("frames", SKIPPED),
     stderr="source frame 3: read job not created (0x80004005)\nwrote 9 of 9 frames to frames\\\n"
            "missing 1 of 10 frames (first f_00010.ppm)\n",
     requested=[str(f) for f in TEN], values=["1", "2", "3", "-", "4", "5", "6", "7", "8", "9"])
# Under --resume numbers follow the plan: the frame without a read job leaves its own number
# missing, and the line names that one.
case("strict-resume-read-job-not-created", ["--verbose", "--strict", "--resume", "--clip",
                                            "clip.braw", "frames", "10", "1"],
     clip_lines(extra=["fault create-read-job 3"]), status=5,
     outputs=numbered("frames", [0, 1, 2, None, 4, 5, 6, 7, 8, 9]), records={"frames": 1},
     stderr="source frame 3: read job not created (0x80004005)\n"
            "wrote 9 of 10 frames to frames\\, kept 0\nmissing 1 of 10 frames (first f_00004.ppm)\n",
     requested=[str(f) for f in TEN], values=["1", "2", "3", "-", "5", "6", "7", "8", "9", "10"])
# Nothing written or kept: status 1, and with --strict one line saying why the first frame (by
# its number, whichever thread came first) got nothing, even without --verbose.
for name, args, lines, line, expect in [
        ("every-decode-fails", ["--clip", "clip.braw", "frames", "10", "1"],
         clip_lines(extra=["fault image-result *"]), "f_00001.ppm: decode failed (0x80004005)\n",
         dict(requested=[str(f) for f in TEN], values=sequence(10))),
        ("no-read-job", ["--clip", "clip.braw", "frames", "10", "1"],
         clip_lines(extra=["fault create-read-job *"]),
         "source frame 0: read job not created (0x80004005)\n",
         dict(requested=[str(f) for f in TEN], values=["-"] * 10)),
        ("work-folder-a-file", ["--clip", "clip.braw", "frames", "10", "1"], clip_lines(),
         re.compile(r"cannot write f_00001\.ppm: [^\n]+\n"),
         dict(setup={"frames/.raw2ppm": b"not a folder"}, keep=("frames/.raw2ppm",),
              requested=[str(f) for f in TEN], values=sequence(10))),
        ("clip-of-no-frames", ["--clip", "clip.braw", "frames", "10", "1"], clip_lines(frames=0),
         "nothing to write: the library gives the clip no frames\n",
         dict(requested=[], values=[])),
        ("output-is-a-folder", ["clip.braw", "out"], clip_lines(),
         "cannot write out: Access denied.\n",
         dict(before=lambda c, folder: os.makedirs(os.path.join(folder, "out")),
              requested=["0"], values=["0"])),
        ("output-folder-missing", ["clip.braw", "nodir\\out.ppm"], clip_lines(),
         re.compile(r"cannot write nodir\\out\.ppm: [^\n]+\n"),
         dict(requested=["0"], values=["0"]))]:
    case("strict-nothing-written-" + name, ["--strict"] + args, lines, status=1, stderr=line,
         **expect)
    case("strict-not-given-nothing-written-" + name, args, lines, status=1, **expect)
# A frame kept from an earlier --resume run of the same plan counts as written.
case("strict-resume-kept-counts", ["--strict"] + RESUME_10, clip_lines(),
     run=run_after(RESUME_10, between=removing("frames/f_00003.ppm")),
     outputs=numbered("frames", TEN), records={"frames": 1}, requested=["2"], values=["3"])
# Every planned frame kept from the earlier run of the same plan: nothing is missing, whatever
# number was kept, so no line and status 0.
case("strict-resume-everything-kept", ["--strict"] + RESUME_10, clip_lines(),
     run=run_after(RESUME_10), outputs=numbered("frames", TEN), records={"frames": 1},
     requested=[], values=[])
# Frames kept up to a frame whose read job is never made (nor was it in the earlier run): that
# frame is the first missing, not the one after the last frame this run decoded.
case("strict-resume-kept-up-to-a-frame-without-a-job", ["--strict"] + RESUME_10,
     clip_lines(extra=["fault create-read-job 9"]),
     run=run_after(RESUME_10, between=removing("frames/f_00001.ppm")),
     status=5, stderr="missing 1 of 10 frames (first f_00010.ppm)\n",
     outputs=numbered("frames", TEN[:9]), records={"frames": 1}, requested=["0", "9"],
     values=["1", "-"])
# The stream names an image by its place.
case("strict-stream", ["--strict", "--clip", "clip.braw", "-", "10", "1"],
     clip_lines(extra=["fault image-result 3"]), status=5,
     stderr="missing 1 of 10 frames (first image 4)\n",
     stream=[(f,) + eighth(SIZE) for f in TEN if f != 3], requested=[str(f) for f in TEN],
     values=sequence(10))
# Many clips: one line for each clip that missed frames; 4 (a clip gave nothing) comes before 5.
STRICT_CARD = dict(CARD, **{"A001.braw": clip_file(10, extra=["fault image-result 4"])})
case("strict-clips", ["--strict", "--clips", "thumbs", "5", "1", "A001.braw", "cards/D004.braw"],
     None, status=5, setup=STRICT_CARD, keep=tuple(CARD), before=make_dirs("thumbs"),
     stderr="A001.braw: missing 1 of 5 frames (first f_00003.ppm)\n",
     outputs=dict(clip_outputs("thumbs/A001", [0, 2, None, 6, 8]),
                  **clip_outputs("thumbs/D004", [0, 2], 9)),
     opened=["A001.braw", "cards/D004.braw"], release_order=released(2),
     requested=[str(f) for f in EVEN + [0, 2]], values=sequence(7))
# A read job not made for one sampled frame of one clip: the clip's numbers close up, so the last
# one it planned is the one missing, counted against what was planned, not what was given out.
NO_JOB_CARD = dict(CARD, **{"A001.braw": clip_file(10, extra=["fault create-read-job 4"])})
case("strict-clips-read-job-not-created", ["--strict", "--clips", "thumbs", "5", "1", "A001.braw",
                                           "cards/D004.braw"],
     None, status=5, setup=NO_JOB_CARD, keep=tuple(CARD), before=make_dirs("thumbs"),
     stderr="A001.braw: missing 1 of 5 frames (first f_00005.ppm)\n",
     outputs=dict(clip_outputs("thumbs/A001", [0, 2, 6, 8]),
                  **clip_outputs("thumbs/D004", [0, 2], 9)),
     opened=["A001.braw", "cards/D004.braw"], release_order=released(2),
     requested=[str(f) for f in EVEN + [0, 2]], values=["1", "2", "-", "3", "4", "5", "6"])
case("strict-clips-some-give-nothing", ["--strict", "--clips", "thumbs", "5", "1", "A001.braw",
                                        "B002.braw", "cards/D004.braw"], None,
     status=4, setup=STRICT_CARD, keep=tuple(CARD), before=make_dirs("thumbs"),
     stderr="B002.braw: OpenClip failed\nA001.braw: missing 1 of 5 frames (first f_00003.ppm)\n",
     outputs=dict(clip_outputs("thumbs/A001", [0, 2, None, 6, 8]),
                  **clip_outputs("thumbs/D004", [0, 2], 9)),
     opened=["A001.braw", "B002.braw", "cards/D004.braw"], release_order=released(2),
     requested=[str(f) for f in EVEN + [0, 2]], values=sequence(7))
case("strict-clips-stream", ["--strict", "--clips", "-", "5", "1", "cards/D004.braw",
                             "A001.braw"], None,
     status=5, setup=STRICT_CARD, keep=tuple(CARD),
     stderr="A001.braw: missing 1 of 5 frames (first image 5)\n",
     stream=[(f,) + eighth(SIZE) + (9,) for f in [0, 2]] + [(f,) + eighth(SIZE) for f in [0, 2, 6, 8]],
     opened=["cards/D004.braw", "A001.braw"], release_order=released(2),
     requested=[str(f) for f in [0, 2] + EVEN], values=sequence(7))

# ---- stills: the format follows the name's extension; --quality; --width


def stills(folder, frames, ext, size=SIZE, width=None, mark=0, pattern="f_%05d"):
    """Numbered files in another format or size: each one's expected image as a P6 file, which
    the format's own reader must give back (exactly, but for JPEG)."""
    out = {}
    for n, frame in enumerate(frames, 1):
        if frame is not None:
            image = ppm(frame, *eighth(size), mark)
            out[os.path.join(folder, pattern % n + ext)] = scaled(image, width) if width else image
    return out


for ext in (".png", ".jpg", ".jpeg", ".tif", ".tiff", ".PNG", ".JPG"):
    case("stills-single-frame-" + ext[1:], ["clip.braw", "first" + ext], clip_lines(),
         outputs={"first" + ext: (0,) + eighth(SIZE)}, requested=["0"], values=["0"])
# Any other extension is a PPM under the user's name, as it always was.
case("stills-other-extension-is-ppm", ["clip.braw", "first.raw"], clip_lines(),
     outputs={"first.raw": (0,) + eighth(SIZE)}, requested=["0"], values=["0"])
case("stills-clip-png", ["--name", "f_%05d.png", "--clip", "clip.braw", "frames", "10", "1"],
     clip_lines(size=BIG), outputs=stills("frames", TEN, ".png", BIG),
     requested=[str(f) for f in TEN], values=sequence(10))
case("stills-count-tiff", ["--name", "t_%d.tif", "--count", "4", "--clip", "clip.braw", "thumbs"],
     clip_lines(frames=40), frames_dir="thumbs",
     outputs=stills("thumbs", spread(40, 4), ".tif", pattern="t_%d"),
     requested=[str(f) for f in spread(40, 4)], values=sequence(4))
case("stills-clips-jpeg", ["--name", "f_%05d.jpg", "--clips", "thumbs", "5", "1", "A001.braw",
                           "cards/D004.braw"], None,
     setup={"A001.braw": clip_file(10, size=BIG), "cards/D004.braw": clip_file(4, 9, size=BIG)},
     keep=("A001.braw", "cards/D004.braw"), before=make_dirs("thumbs"),
     outputs=dict(stills("thumbs/A001", EVEN, ".jpg", BIG),
                  **stills("thumbs/D004", [0, 2], ".jpg", BIG, mark=9)),
     opened=["A001.braw", "cards/D004.braw"], release_order=released(2),
     requested=[str(f) for f in EVEN + [0, 2]], values=sequence(7))
# The stream stays PPM whatever the pattern says.
case("stills-stream-stays-ppm", ["--name", "f_%05d.png", "--clip", "clip.braw", "-", "10", "1"],
     clip_lines(), stream=streamed(TEN), requested=[str(f) for f in TEN], values=sequence(10))
# Image formats the tool does not write are refused before anything starts, never given PPM.
FORMATS_LINE = "raw2ppm writes .ppm, .png, .jpg or .jpeg, and .tif or .tiff, not "
for name, args, shown, ext in [
        ("single-bmp", ["clip.braw", "first.bmp"], "first.bmp", ".bmp"),
        ("single-webp-options", ["--start", "2", "clip.braw", "first.webp"], "first.webp", ".webp"),
        ("name-gif", ["--name", "f_%05d.GIF", "--clip", "clip.braw", "frames", "10", "1"],
         "f_%05d.GIF", ".GIF"),
        ("clips-avif", ["--name", "%d.avif", "--count", "2", "--clips", "frames", "clip.braw"],
         "%d.avif", ".avif")]:
    usage = "{clips_usage}" if "--clips" in args else "{usage}"
    case("stills-refused-" + name, args, clip_lines(), status=2, stage=None,
         stderr="%s: %s%s\n%s" % (shown, FORMATS_LINE, ext, usage))


def smaller_at_lower_quality(c, folder, result):
    sizes = [os.path.getsize(os.path.join(folder, name)) for name in ("q20.jpg", "q90.jpg",
                                                                       "q100.jpg")]
    check(sizes[0] < sizes[1] < sizes[2], "JPEG sizes at quality 20, 90, 100: %s" % sizes)
    with open(os.path.join(folder, "q100.jpg"), "rb") as f:
        raster = decoded("q100.jpg", f.read()).split(b"\n", 3)[3]
    want = ppm(0, *eighth(BIG)).split(b"\n", 3)[3]
    mean = sum(abs(a - b) for a, b in zip(raster, want)) / len(want)
    check(mean < 1, "quality 100: mean difference %.2f" % mean)


case("stills-quality-changes-jpeg", ["--quality", "20", "clip.braw", "q20.jpg"],
     clip_lines(size=BIG), run=run_after(["clip.braw", "q90.jpg"],
                                         ["--quality", "100", "clip.braw", "q100.jpg"]),
     outputs={"q90.jpg": (0,) + eighth(BIG)}, allowed=r"q(20|100)\.jpg",
     checks=(smaller_at_lower_quality,), requested=["0"], values=["0"])
# --width: the height keeps the aspect; each pixel the mean of the area it covers. 1920 x 1080
# decodes at 240 x 135; 400 x 200 at 50 x 25, which at 17 wide is 8.5 rows high: 9.
case("stills-width-png", ["--width", "100", "--name", "f_%05d.png", "--clip", "clip.braw",
                          "frames", "10", "1"], clip_lines(size=BIG),
     outputs=stills("frames", TEN, ".png", BIG, width=100),
     requested=[str(f) for f in TEN], values=sequence(10))
case("stills-width-odd-ppm", ["--width", "17", "--clip", "clip.braw", "frames", "10", "1"],
     clip_lines(size=(400, 200)), outputs=stills("frames", TEN, ".ppm", (400, 200), width=17),
     requested=[str(f) for f in TEN], values=sequence(10))
case("stills-width-jpeg-single", ["--width", "64", "clip.braw", "small.jpg"],
     clip_lines(size=BIG), outputs={"small.jpg": scaled(ppm(0, *eighth(BIG)), 64)},
     requested=["0"], values=["0"])
case("stills-width-above-the-image", ["--width", "300", "clip.braw", "first.tif"],
     clip_lines(size=BIG), outputs={"first.tif": (0,) + eighth(BIG)}, requested=["0"],
     values=["0"])
case("stills-width-stream", ["--width", "99", "--clip", "clip.braw", "-", "10", "1"],
     clip_lines(size=BIG), stream=[scaled(ppm(f, *eighth(BIG)), 99) for f in TEN],
     requested=[str(f) for f in TEN], values=sequence(10))



# --resume over every format: a file is kept only when its whole encoded stream is there, and
# only when the record names the same format and settings.
def truncating(path):
    def cut(folder):
        with open(os.path.join(folder, path), "r+b") as f:
            f.truncate(os.path.getsize(os.path.join(folder, path)) // 2)
    return cut


for ext in (".png", ".jpg", ".tif"):
    args = ["--resume", "--name", "f_%05d" + ext, "--clip", "clip.braw", "frames", "10", "1"]
    case("stills-resume-" + ext[1:] + "-truncated-is-redone", ["--verbose"] + args,
         clip_lines(size=BIG), run=run_after(args, between=truncating("frames/f_00003" + ext)),
         outputs=stills("frames", TEN, ext, BIG), records={"frames": 1},
         stderr="wrote 1 of 10 frames to frames\\, kept 9\n", requested=["2"], values=["3"])
for name, first, again in [
        ("quality", ["--quality", "90", "--name", "f_%05d.jpg"],
         ["--quality", "80", "--name", "f_%05d.jpg"]),
        ("width", ["--width", "100", "--name", "f_%05d.png"],
         ["--width", "120", "--name", "f_%05d.png"]),
        ("width-given-ppm", [], ["--width", "16"])]:
    tail = ["--resume", "--clip", "clip.braw", "frames", "10", "1"]
    width = 120 if name == "width" else 16 if name == "width-given-ppm" else None
    ext = ".ppm" if name == "width-given-ppm" else ".jpg" if name == "quality" else ".png"
    case("stills-resume-redone-after-a-new-" + name, ["--verbose"] + again + tail,
         clip_lines(size=BIG), run=run_after(first + tail),
         outputs=stills("frames", TEN, ext, BIG, width=width), records={"frames": 1},
         stderr="wrote 10 of 10 frames to frames\\, kept 0\n",
         requested=[str(f) for f in TEN], values=sequence(10))


# --sheet CxR: each clip's frames in number order, row by row, tiles touching, a tile without a
# frame black; sheet s holds the numbers (s - 1) x C x R + 1 to s x C x R.
def contact(frames, columns, rows, size=SIZE, width=None, mark=0):
    """A sheet's expected P6 file; None in frames is a black tile, and the grid past the frames
    is black too. A frame may be given as its whole P6 image."""
    images = [f if f is None or isinstance(f, bytes) else ppm(f, *eighth(size), mark)
              for f in frames]
    if width:
        images = [None if i is None else scaled(i, width) for i in images]
    w, h = image_size(next(i for i in images if i is not None))
    images += [None] * (columns * rows - len(images))
    rasters = [b"\0" * (3 * w * h) if i is None else i.split(b"\n", 3)[3] for i in images]
    lines = []
    for row in range(rows):
        for y in range(h):
            lines.append(b"".join(r[3 * w * y:3 * w * (y + 1)]
                                  for r in rasters[row * columns:(row + 1) * columns]))
    return b"P6\n%d %d\n255\n" % (columns * w, rows * h) + b"".join(lines)


def sheets(folder, frames, columns, rows, ext=".png", pattern="s_%02d", **tile):
    per = columns * rows
    return {os.path.join(folder, pattern % (n + 1) + ext): contact(frames[at:at + per], columns,
                                                                   rows, **tile)
            for n, at in enumerate(range(0, len(frames), per))}


SHEET_2X2 = ["--sheet", "2x2", "--name", "s_%02d.png"]
case("stills-sheet-png", SHEET_2X2 + ["--clip", "clip.braw", "frames", "10", "1"], clip_lines(),
     outputs=sheets("frames", TEN, 2, 2), requested=[str(f) for f in TEN], values=sequence(10))
case("stills-sheet-width-ppm", ["--sheet", "3x1", "--width", "30", "--clip", "clip.braw",
                                "frames", "10", "1"], clip_lines(size=(400, 200)),
     outputs=sheets("frames", TEN, 3, 1, ext=".ppm", pattern="f_%05d", size=(400, 200),
                    width=30), requested=[str(f) for f in TEN], values=sequence(10))
# A failed frame is a black tile, and --strict counts it missing.
case("stills-sheet-failed-frame-strict", ["--strict"] + SHEET_2X2 + ["--clip", "clip.braw",
                                                                     "frames", "10", "1"],
     clip_lines(extra=["fault image-result 3"]), status=5,
     stderr="missing 1 of 10 frames (first s_01.png tile 4)\n",
     outputs=sheets("frames", [0, 1, 2, None, 4, 5, 6, 7, 8, 9], 2, 2),
     requested=[str(f) for f in TEN], values=sequence(10))
# A card's contact sheets in one command, one sheet per clip.
case("stills-sheet-count-clips", ["--count", "6", "--sheet", "3x2", "--width", "100", "--name",
                                  "sheet_%02d.png", "--clips", "sheets", "A001.braw",
                                  "cards/D004.braw"], None,
     setup={"A001.braw": clip_file(60, size=BIG), "cards/D004.braw": clip_file(4, 9, size=BIG)},
     keep=("A001.braw", "cards/D004.braw"), before=make_dirs("sheets"),
     outputs=dict(sheets("sheets/A001", spread(60, 6), 3, 2, pattern="sheet_%02d", size=BIG,
                         width=100),
                  **sheets("sheets/D004", [0, 1, 2, 3], 3, 2, pattern="sheet_%02d", size=BIG,
                           width=100, mark=9)),
     opened=["A001.braw", "cards/D004.braw"], release_order=released(2),
     requested=[str(f) for f in spread(60, 6) + [0, 1, 2, 3]], values=sequence(10))
RESUME_SHEETS = ["--resume"] + SHEET_2X2 + ["--clip", "clip.braw", "frames", "10", "1"]
case("stills-sheet-resume-keeps-whole-sheets", ["--verbose"] + RESUME_SHEETS, clip_lines(),
     run=run_after(RESUME_SHEETS, between=truncating("frames/s_02.png")),
     outputs=sheets("frames", TEN, 2, 2), records={"frames": 1},
     stderr="wrote 4 of 10 frames to frames\\, kept 6\n", requested=["4", "5", "6", "7"],
     values=["5", "6", "7", "8"])


def mending_the_fault(folder):
    """The clip file as it was, less its fault, keeping its size and last-write time: the same
    clip to the record, whose sheet with a black tile must still be made again."""
    path = os.path.join(folder, "clip.braw")
    stat = os.stat(path)
    with open(path, "rb") as f:
        text = f.read()
    with open(path, "wb") as f:
        f.write(text.replace(b"fault image-result 3", b"#ault image-result 3"))
    os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns))


case("stills-sheet-resume-redoes-a-black-tile", ["--verbose"] + RESUME_SHEETS,
     clip_lines(extra=["fault image-result 3"]),
     run=run_after(RESUME_SHEETS, between=mending_the_fault),
     outputs=sheets("frames", TEN, 2, 2), records={"frames": 1},
     stderr="wrote 10 of 10 frames to frames\\, kept 0\n",
     requested=[str(f) for f in TEN], values=sequence(10))

# ---- running one case


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def prepare(c, folder, opts):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy(opts.tool if c.tool == "raw2ppm" else opts.nomanifest,
                os.path.join(folder, "raw2ppm.exe"))
    if c.lib:
        source = opts.standin if c.lib == "standin" else opts.noentry
        shutil.copy(source, os.path.join(folder, "BlackmagicRawAPI.dll"))
    text = c.clip_text
    if text is None and c.clip is not None:
        text = "\n".join([MAGIC] + list(c.clip)) + "\n"
    if text is not None:
        clip = os.path.join(folder, c.clip_name)
        os.makedirs(os.path.dirname(clip), exist_ok=True)  # a clip inside the frames folder
        with open(clip, "w", encoding="utf-8") as f:
            f.write(text)
    if "--clip" in c.args and c.frames_dir:
        os.makedirs(os.path.join(folder, c.frames_dir), exist_ok=True)
    for name, data in c.setup.items():
        os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def tool_env(c):
    env = dict(os.environ, WINEDEBUG="-all", LC_ALL=c.locale, LANG=c.locale,
               RAW2PPM_STANDIN_LEDGER="ledger.txt")
    env.pop("RAW2PPM_STANDIN_FAULT", None)
    if c.env:
        env["RAW2PPM_STANDIN_FAULT"] = c.env
    return env


def case_args(c, folder):
    return [a.replace("{abs}", windows_path(folder)) for a in c.args]


def run_tool(c, folder, opts, instant=None):
    argv = [opts.wine, "raw2ppm.exe"] + case_args(c, folder)
    if c.run:
        return c.run(c, folder, opts, argv)
    return run_plain(c, folder, argv, instant)


def run_plain(c, folder, argv, instant=None):
    # Files, not pipes: a run that has to start the wineserver also starts Wine's background
    # processes, which inherit the tool's standard streams and would hold pipes open long after
    # the tool has ended.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as errors:
        try:
            done = run_to_end(c, folder, argv, instant=instant, stdout=out, stderr=errors)
        except subprocess.TimeoutExpired:
            raise Failure("raw2ppm.exe did not finish within %d s" % RUN_TIMEOUT)
        out.seek(0)
        errors.seek(0)
        return subprocess.CompletedProcess(argv, done.returncode, out.read(), errors.read())


def files_written(streams):
    """How far each stream that is a file has been written: pipes are left out."""
    sizes = []
    for stream in streams.values():
        try:
            sizes.append(os.fstat(stream.fileno()).st_size)
        except (AttributeError, OSError, ValueError):
            pass
    return sizes


def wait_while(tool, pending):
    """Returns once pending() is false, the tool has ended, or RUN_TIMEOUT has passed."""
    deadline = time.monotonic() + RUN_TIMEOUT
    while pending() and tool.poll() is None and time.monotonic() < deadline:
        time.sleep(0.02)


def end_or_fail(tool, failure):
    """Waits RUN_TIMEOUT for the tool to end; kills it and fails the case when it does not."""
    try:
        tool.wait(timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        tool.kill()
        raise Failure(failure)


def start_tool(c, folder, argv, env=None, instant=None, **streams):
    """Starts the tool as subprocess.Popen does; every way a case starts it comes here. A start
    that Wine failed (it ended at once with status 1, before the program's own code ran, so the
    library never loaded and the ledger is as it was) is made once more, and said: Ctrl+C cases
    and runs into pipes have seen it as well as the plain runs."""
    env = env or tool_env(c)
    instant = INSTANT if instant is None else instant  # the harness's own test sets a longer one
    ledger_name = env.get("RAW2PPM_STANDIN_LEDGER", "ledger.txt")
    ledger = ledger_state(folder, ledger_name)
    written = files_written(streams)
    tool = subprocess.Popen(argv, cwd=folder, env=env, stdin=subprocess.DEVNULL, **streams)
    started = time.monotonic()
    try:
        status = tool.wait(timeout=instant)
    except subprocess.TimeoutExpired:
        return tool
    took = time.monotonic() - started
    # A run that said something into a file was the tool's own (a quick refusal), not Wine's.
    if status != 1 or ledger_state(folder, ledger_name) != ledger or \
            files_written(streams) != written:
        return tool
    print("retry %s: raw2ppm.exe ended at once (status 1, the ledger as it was, %.3f s); "
          "retries 1" % (c.name, took))
    return subprocess.Popen(argv, cwd=folder, env=env, stdin=subprocess.DEVNULL, **streams)


def run_to_end(c, folder, argv, env=None, instant=None, capture_output=False,
               timeout=RUN_TIMEOUT, **streams):
    """subprocess.run for the tool, started by start_tool; TimeoutExpired after timeout."""
    if capture_output:
        streams.update(stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    tool = start_tool(c, folder, argv, env, instant, **streams)
    try:
        out, errors = tool.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        tool.kill()
        tool.wait()
        raise
    return subprocess.CompletedProcess(argv, tool.returncode, out, errors)


def usage_text(folder):
    program = windows_path(os.path.join(folder, "raw2ppm.exe"))  # Wine's argv[0]
    return ("usage: %s <input.braw> <output.ppm>\n"
            "       %s --clip <input.braw> <framesDir> <fps> <seconds>\n"
            "raw2ppm --help lists every form and option\n") % (program, program)


def clips_usage_text(folder):
    """The usage after a mistake in a --clips command line: the --clips forms."""
    program = windows_path(os.path.join(folder, "raw2ppm.exe"))
    return ("usage: %s [options] --clips <framesRoot> <fps> <seconds> <input.braw>...\n"
            "       %s [options] --count N --clips <framesRoot> <input.braw>...\n"
            "raw2ppm --help lists every form and option\n") % (program, program)


def expected_stderr(c, folder):
    if isinstance(c.stderr, re.Pattern):
        return c.stderr
    if c.stderr is not None:
        text = c.stderr.replace("{usage}", usage_text(folder)).replace(
            "{clips_usage}", clips_usage_text(folder))
    elif c.message is None:
        return b""
    elif c.message == "usage":
        text = usage_text(folder)
    else:
        text = MESSAGES[c.message]
    return text.replace("\n", "\r\n").encode()  # stderr is a text-mode stream on Windows


def split_ppm_stream(data):
    """The images of a P6 stream, each as its whole bytes; raises Failure on anything else."""
    images, at = [], 0
    while at < len(data):
        header = re.match(rb"P6\n(\d+) (\d+)\n255\n", data[at:at + 64])
        check(header, "no P6 header at byte %d of the stream" % at)
        end = at + header.end() + 3 * int(header.group(1)) * int(header.group(2))
        check(end <= len(data), "the stream ends inside an image at byte %d" % at)
        images.append(data[at:end])
        at = end
    return images


def check_stream(c, stdout):
    if c.run:  # a custom run reads standard output itself
        return
    if c.stdout is not None:  # a text stream on Windows, like standard error
        want = c.stdout.replace("\n", "\r\n").encode()
        check(stdout == want, "standard output %r, not %r" % (stdout[:600], want))
        return
    if c.stream is None:
        check(stdout == b"", "standard output: %r" % stdout[:200])
        return
    images = split_ppm_stream(stdout)
    check(len(images) == len(c.stream), "%d images on standard output, not %d"
          % (len(images), len(c.stream)))
    for n, (image, expected) in enumerate(zip(images, c.stream), 1):
        if isinstance(expected, bytes):
            check(image == expected, "image %d of the stream is not the one expected" % n)
            continue
        check(image == ppm(*expected),
              "image %d of the stream is not the %dx%d image of source frame %d (mark %d)"
              % ((n,) + tuple(expected[1:3])
                 + (expected[0], expected[3] if len(expected) > 3 else 0)))
    if images:
        result = subprocess.run(["pamfile", "-allimages"], input=stdout, capture_output=True,
                                timeout=RUN_TIMEOUT)
        lines = result.stdout.decode(errors="replace").splitlines()
        check(result.returncode == 0 and len(lines) == len(images),
              "pamfile -allimages: %d lines, %s" % (len(lines), result.stderr[:200]))


def check_files(c, folder):
    inputs = {"raw2ppm.exe", "BlackmagicRawAPI.dll", "ledger.txt", c.clip_name}
    found = set()
    for root, _, files in os.walk(folder):
        for name in files:
            found.add(os.path.relpath(os.path.join(root, name), folder))
    outputs = {os.path.normpath(p): v for p, v in c.outputs.items()}
    kept = {os.path.normpath(p) for p in c.keep}
    records = check_records(c, folder, found)
    texts = {os.path.normpath(p): v for p, v in c.texts.items()}
    left = sorted(p for p in found - inputs - set(outputs) - kept - records - set(texts)
                  if not (c.allowed and re.fullmatch(c.allowed, p)))
    for path, expected in texts.items():
        check(path in found, "%s is missing" % path)
        with open(os.path.join(folder, path), "rb") as f:
            data = f.read()
        check(data == expected, "%s holds %r, not %r" % (path, data[:300], expected[:300]))
    check(not left, "unexpected files: %s" % left[:10])
    # A run leaves its work folder only while something is in it.
    work = sorted(os.path.relpath(os.path.join(root, name), folder) + "/"
                  for root, dirs, _ in os.walk(folder) for name in dirs if name == ".raw2ppm")
    check(all(os.listdir(os.path.join(folder, p)) or (c.allowed and re.fullmatch(c.allowed, p))
              for p in work), "an empty work folder was left: %s" % work)
    missing = sorted((kept if c.some_outputs else set(outputs) | kept) - found)
    check(not missing, "%d files missing: %s" % (len(missing), missing[:10]))
    for path in kept:
        with open(os.path.join(folder, path), "rb") as f:
            check(f.read() == c.setup[path], "%s was changed" % path)
    outputs = {p: v for p, v in outputs.items() if p in found}
    for path, expected in outputs.items():
        with open(os.path.join(folder, path), "rb") as f:
            data = f.read()
        if os.path.splitext(path)[1].lower() in DECODERS:
            check_decoded(path, data, expected_ppm(expected))
        elif isinstance(expected, bytes):
            check(data == expected, "%s: %d bytes, not the expected %d" % (path, len(data),
                                                                           len(expected)))
        else:
            check(data == ppm(*expected), "%s: %d bytes, not the %dx%d image of source frame %d"
                  % (path, len(data), expected[1], expected[2], expected[0]))
    check_with_pamfile(folder, {p: v for p, v in outputs.items()
                                if os.path.splitext(p)[1].lower() not in DECODERS})


# Independent readers of each format, each writing the image as a P6 file.
DECODERS = {".png": "pngtopnm", ".tif": "tifftopnm", ".tiff": "tifftopnm", ".jpg": "jpegtopnm",
            ".jpeg": "jpegtopnm"}
# A JPEG is close, not exact: at quality 90 the mean difference of a sample is at most this much
# (the stand-in's blue ramp wraps from 255 to 0, the hardest edge there is, and a thumbnail has
# more of them for its size: 5.5 at 240 x 135, 11.3 at 64 x 36), and the median of the red and
# green channels, which are flat in a frame and tell frames apart, is exact.
JPEG_MEAN_DIFFERENCE = 12
# And every 8 x 8 block of them is in place: its mean red and green within this much of the
# expected one (a contact sheet's tiles differ by far more).
JPEG_BLOCK = 8
JPEG_BLOCK_DIFFERENCE = 10


def decoded(path, data):
    reader = DECODERS[os.path.splitext(path)[1].lower()]
    done = subprocess.run([reader], input=data, capture_output=True, timeout=RUN_TIMEOUT)
    check(done.returncode == 0, "%s on %s: %s" % (reader, path, done.stderr[:300]))
    return done.stdout


def check_decoded(path, data, want):
    got = decoded(path, data)
    want_raster = want.split(b"\n", 3)[3]
    check(got.split(b"\n", 3)[:3] == want.split(b"\n", 3)[:3],
          "%s: %r, not a %r image" % (path, got[:20], want.split(b"\n", 3)[:3]))
    raster = got.split(b"\n", 3)[3]
    if os.path.splitext(path)[1].lower() not in (".jpg", ".jpeg"):
        check(raster == want_raster, "%s: not the exact pixels expected" % path)
        return
    mean = sum(abs(a - b) for a, b in zip(raster, want_raster)) / len(want_raster)
    check(mean <= JPEG_MEAN_DIFFERENCE, "%s: mean difference %.2f" % (path, mean))
    for channel in (0, 1):
        values = set(want_raster[channel::3])
        if len(values) == 1:
            got_median = sorted(raster[channel::3])[len(raster) // 6]
            check(got_median in values, "%s: channel %d's median %d, not %d"
                  % (path, channel, got_median, min(values)))
    width, height = image_size(want)
    blocks = [(x, y) for y in range(0, height - JPEG_BLOCK + 1, JPEG_BLOCK)
              for x in range(0, width - JPEG_BLOCK + 1, JPEG_BLOCK)]
    worst = max((abs(block_mean(raster, width, x, y, c) - block_mean(want_raster, width, x, y, c))
                 for x, y in blocks for c in (0, 1)), default=0)
    check(worst <= JPEG_BLOCK_DIFFERENCE, "%s: a block's mean is %.1f off" % (path, worst))


def block_mean(raster, width, left, top, channel):
    return sum(raster[3 * ((top + y) * width + left + x) + channel]
               for y in range(JPEG_BLOCK) for x in range(JPEG_BLOCK)) / JPEG_BLOCK ** 2


RECORD = re.compile(r"raw2ppm resume 2\nclip \d+ \d+\nlibrary \d+ \d+ ([0-9a-f]{16}|-)\n"
                    r"frames \d+\nrate ([0-9a-f]{8}|-)\n"
                    r"plan [^\n]+\nname [^\n]+\nnumbers \d+ \d+\nimage \d+ \d+\n"
                    r"output [^\n]+\nend\n")


def check_records(c, folder, found):
    """The --resume records each folder holds, in its hidden .raw2ppm, as many as the case says
    and each in the record's form; returns their paths."""
    records = {p for p in found if re.fullmatch(r"(.*/)?\.raw2ppm/[0-9a-f]{16}\.resume", p)}
    for where in set(c.records) | {os.path.dirname(os.path.dirname(p)) for p in records}:
        here = [p for p in records if os.path.dirname(os.path.dirname(p)) == os.path.normpath(where)]
        check(len(here) == c.records.get(where, 0), "%s holds %d records, not %d"
              % (where, len(here), c.records.get(where, 0)))
        for path in here:
            with open(os.path.join(folder, path), "rb") as f:
                text = f.read().decode("utf-8", errors="replace")
            check(RECORD.fullmatch(text), "%s is not a record: %r" % (path, text[:200]))
    return records


def check_with_pamfile(folder, outputs):
    paths = sorted(outputs)
    for start in range(0, len(paths), 400):
        chunk = paths[start:start + 400]
        result = subprocess.run(["pamfile"] + chunk, cwd=folder, capture_output=True,
                                timeout=RUN_TIMEOUT)
        check(result.returncode == 0, "pamfile: %s" % result.stderr.decode(errors="replace"))
        lines = result.stdout.decode(errors="replace").splitlines()
        check(len(lines) == len(chunk), "pamfile gave %d lines for %d files"
              % (len(lines), len(chunk)))
        for path, line in zip(chunk, lines):
            width, height = image_size(outputs[path])
            check(line.endswith("PPM raw, %d by %d  maxval 255" % (width, height)),
                  "pamfile on %s: %s" % (path, line))


def read_ledger(path):
    ledger = {}
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            key, _, rest = line.partition(" ")
            if key in ("created", "opened", "clip-requests"):
                ledger.setdefault(key, []).append(rest)
            else:
                ledger[key] = rest
    return ledger


def listed(ledger, key):
    """A "key count items..." line as its items, the count checked."""
    words = ledger.get(key, "").split()
    check(words and int(words[0]) == len(words) - 1, "ledger %s line malformed" % key)
    return words[1:]


# How far each kind of run got, as the ledger must show it: release order, whether the clip was
# opened, and whether the run reached SetCallback's success and the wait.
STAGES = {
    "unload": dict(written="unload", entry=0, order=[], opened=False),
    "no-factory": dict(written="process-exit", entry=1, order=[], opened=False),
    "no-codec": dict(order=["factory"], opened=False),
    "bad-codec": dict(order=["codec", "factory"], opened=False),
    "no-clip": dict(order=["codec", "factory"], opened=True),
    "bad-clip": dict(order=["clip", "codec", "factory"], opened=True),
    "run": dict(order=["clip", "codec", "factory"], opened=True, ran=True),
}


VALUED_OPTIONS = {"--start", "--start-number", "--name", "--count", "--every", "--for",
                  "--quality", "--width", "--sheet"}


def input_of(args):
    """The input clip of a command line, past the options."""
    if len(args) == 2 and args[0] == "--info":
        return args[1]
    if len(args) == 2 or (len(args) == 5 and args[0] == "--clip"):
        return args[0] if len(args) == 2 else args[1]
    at = 0
    while args[at].startswith("--") and args[at] != "--clip":
        # --manifest's FILE is optional: the next argument, unless it is an option or a form
        valued = args[at] in VALUED_OPTIONS or (args[at] == "--manifest"
                                                and not args[at + 1].startswith("--"))
        at += 2 if valued else 1
    return args[at + 1] if args[at] == "--clip" else args[at]


def check_ledger(c, folder, args):
    path = os.path.join(folder, "ledger.txt")
    if c.stage is None:  # the library was never loaded, or there was none
        check(not os.path.exists(path), "the library was loaded, yet it should not be")
        return
    check(os.path.exists(path), "no ledger: the library was not loaded or not torn down")
    ledger = read_ledger(path)
    stage = STAGES[c.stage]
    check(ledger.get("written-at") == stage.get("written", "factory-release"),
          "ledger written at %s" % ledger.get("written-at"))
    check(ledger.get("entry-calls") == str(stage.get("entry", 1)), "entry point calls")
    for key in ["leaks", "double-releases", "calls-after-release", "frame-image-refcalls",
                "traps", "misuses", "clip-released-before-jobs"]:
        items = listed(ledger, key)
        check(not items, "ledger %s: %s" % (key, " ".join(items[:10])))
    check(ledger.get("early-read-releases") == "0", "a read job was released too early")
    order = listed(ledger, "release-order")
    want_order = stage["order"] if c.release_order is None else c.release_order
    if callable(want_order):
        check(want_order(order), "release order %s" % order)
    else:
        check(order == want_order, "release order %s, not %s" % (order, want_order))
    opened = ledger.get("opened", [])
    if callable(c.opened):
        check(c.opened(opened), "opened %s" % opened)
    elif c.opened is None:
        check(opened == ([input_of(args)] if stage["opened"] else []), "opened %s" % opened)
    else:
        check(opened == c.opened, "opened %s, not %s" % (opened, c.opened))
    if c.clip_requests is not None:
        asked = [line.split()[1:] for line in ledger.get("clip-requests", [])]
        want = [[str(f) for f in frames] for frames in c.clip_requests]
        check(asked == want, "clips requested %s, not %s" % (asked, want))
    ran = stage.get("ran", False)
    check(ledger.get("unused-notifications") == ("6" if ran else "0"),
          "callback slots 4, 6-10 called %s times" % ledger.get("unused-notifications"))
    waits = int(ledger.get("wait-calls", "0"))
    if not ran:
        check(waits == 0, "WaitForJobs called %d times" % waits)
    elif c.wait_calls is None:
        check(waits >= 1, "WaitForJobs never called")
    else:
        check(waits == c.wait_calls, "WaitForJobs called %d times, not %d" % (waits, c.wait_calls))
    if c.most_frames_held is not None:
        held = int(ledger.get("most-frames-held", "-1"))
        check(0 < held <= c.most_frames_held, "most-frames-held %d, not 1 to %d"
              % (held, c.most_frames_held))
    requested = listed(ledger, "requested")
    check(c.requested is None or requested == c.requested,
          "requested %s" % " ".join(requested[:20]))
    values = listed(ledger, "values")
    check(c.values is None or values == c.values, "user values %s" % " ".join(values[:20]))
    if c.load:
        reads, decodes = int(ledger["started-reads"]), int(ledger["started-decodes"])
        check(reads == decodes == len(c.outputs), "started %d reads, %d decodes"
              % (reads, decodes))
        if c.before_start:
            check(int(ledger["notified-before-start-returned"]) == reads + decodes,
                  "not every notification ran before its StartJob returned")
        else:
            check(int(ledger["most-notifications-at-once"]) > 1,
                  "notifications never overlapped")


class Skipped(Exception):
    pass


def run_case(c, opts):
    folder = os.path.join(opts.work, c.name)
    prepare(c, folder, opts)
    if c.before:
        c.before(c, folder)
    if c.skip:
        reason = c.skip(c, folder)
        if reason:
            raise Skipped(reason)
    started = time.monotonic()
    result = run_tool(c, folder, opts)
    took = time.monotonic() - started
    want = expected_stderr(c, folder)
    if result.returncode != c.status:  # enough to tell the tool, the library and Wine apart
        ledger = os.path.join(folder, "ledger.txt")
        lines = ["no ledger"]
        if os.path.exists(ledger):
            with open(ledger, encoding="utf-8", errors="replace") as f:
                lines = [line[:200] for line in f.read().splitlines()
                         if line.split(" ")[0] in ("written-at", "entry-calls", "release-order",
                                                   "opened", "misuses", "wait-calls",
                                                   "started-reads", "started-decodes",
                                                   "requested", "values")]
        left = sorted(os.path.relpath(os.path.join(root, name), folder)
                      for root, _, names in os.walk(folder) for name in names)
        raise Failure("exit status %d (0x%X), not %d, after %.2f s; standard error %r; "
                      "%d bytes on standard output; ledger: %s; files: %s"
                      % (result.returncode, result.returncode & 0xFFFFFFFF, c.status, took,
                         result.stderr[:600], len(result.stdout), " | ".join(lines), left[:20]))
    if isinstance(want, re.Pattern):
        text = result.stderr.decode(errors="replace").replace("\r\n", "\n")
        check(want.fullmatch(text), "standard error %r does not match %r" % (text[:600], want))
    else:
        check(result.stderr == want,
              "standard error %r, not %r" % (result.stderr[:600], want[:600]))
    check_stream(c, result.stdout)
    check_files(c, folder)
    check_ledger(c, folder, case_args(c, folder))
    for extra in c.checks:
        extra(c, folder, result)


def run_cases(names, run_one, clean_up=lambda name: None, folder_of=lambda name: None):
    """Runs each named case, one line of verdict each; the exit status for CTest: 1 when any
    failed, SKIP_STATUS when every one was skipped. A passed case's folder (folder_of) is removed:
    a suite keeps gigabytes of frames otherwise; a failed one stays to be read."""
    failed = skipped = 0
    for name in names:
        passed = False
        try:
            run_one(name)
            passed = True
            print("ok   %s" % name)
        except Skipped as reason:
            skipped += 1
            print("SKIP %s: %s" % (name, reason))
        except Failure as failure:
            failed += 1
            print("FAIL %s: %s" % (name, failure))
        finally:
            clean_up(name)
        if passed and folder_of(name):
            shutil.rmtree(folder_of(name), ignore_errors=True)
    if failed:
        return 1
    return SKIP_STATUS if names and skipped == len(names) else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--tool")
    parser.add_argument("--standin")
    parser.add_argument("--noentry")
    parser.add_argument("--nomanifest")  # the tool built without its manifest
    parser.add_argument("--holder")  # holds a file open as a viewer does (FileHolder.cpp)
    parser.add_argument("--work")
    parser.add_argument("--wine", default=WINE)
    parser.add_argument("cases", nargs="*")
    opts = parser.parse_args()
    if opts.list:
        print(";".join(CASES))
        return 0
    return run_cases(opts.cases or list(CASES), lambda name: run_case(CASES[name], opts),
                     lambda name: unmount_below(os.path.join(opts.work, name)),
                     lambda name: os.path.join(opts.work, name))


if __name__ == "__main__":
    sys.exit(main())
