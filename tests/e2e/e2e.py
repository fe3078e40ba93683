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
import shutil
import subprocess
import sys
import time

WINE = "/usr/lib/wine/wine64"  # the Wine loader; --wine overrides it
RUN_TIMEOUT = 240  # seconds for one run of the tool; a hang fails the case
E_FAIL = "0x80004005"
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


def ppm(frame, width, height):
    """The P6 file of source frame `frame`: R, G, B of each cell; the stand-in's A never appears."""
    header = b"P6\n%d %d\n255\n" % (width, height)
    raster = bytearray()
    for y in range(height):
        for x in range(width):
            raster += bytes((frame & 0xFF, (frame >> 8) & 0xFF, (7 * x + 13 * y + frame) & 0xFF))
    return header + bytes(raster)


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
    outputs: dict = dataclasses.field(default_factory=dict)  # path: (frame, width, height)
    stage: object = "run"  # how far the run got, a key of STAGES; None: library never loaded
    lib: object = "standin"  # "standin", "noentry" or None
    env: object = None  # the stand-in's RAW2PPM_STANDIN_FAULT
    clip_name: str = "clip.braw"
    clip_text: object = None  # the whole clip file instead of clip
    frames_dir: object = "frames"  # made before the run in clip mode; None: none made
    setup: dict = dataclasses.field(default_factory=dict)  # files put there before the run
    keep: tuple = ()  # further files the run must leave exactly as they were put there
    requested: list = dataclasses.field(default_factory=list)
    values: list = dataclasses.field(default_factory=list)
    load: bool = False
    before_start: bool = False
    stream: object = None  # images expected on standard output, in order: (frame, w, h)
    wait_calls: object = 1  # WaitForJobs calls; None: at least one
    most_frames_held: object = None  # the ledger's most-frames-held must not exceed this
    run: object = None  # runs the tool instead of the usual way: run(case, folder, opts, argv)
    checks: tuple = ()  # more checks: check(case, folder, result)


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
    ("open-clip-fails", dict(env="open-clip", message="open", stage="no-clip")),
    ("open-clip-no-object", dict(env="open-clip 0", message="open", stage="no-clip")),
    ("open-clip-fails-with-object",
     dict(env="open-clip-object 1", message="open", stage="bad-clip")),
    ("not-a-clip", dict(clip_text="RAW2PPM STANDIN CLIP 2\nframes 10\n", message="open",
                        stage="no-clip")),
    ("input-missing", dict(clip=None, message="open", stage="no-clip")),
    ("set-callback-fails", dict(extra=["fault set-callback"], message="callback",
                                stage="bad-clip")),
    ("set-callback-positive", dict(extra=["fault set-callback 1"], message="callback",
                                   stage="bad-clip")),
]:
    extra = expect.pop("extra", ())
    clip = expect.pop("clip", clip_lines(extra=extra))
    case("setup-" + name, ["--clip", "clip.braw", "frames", "5", "2"], clip, status=1, **expect)

case("setup-empty-input-path", ["", "out.ppm"], clip_lines(), status=1, message="open",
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

# Frames directories: missing (silent, status 1), with a trailing separator, absolute.
case("frames-dir-missing", ["--clip", "clip.braw", "nothere", "10", "1"], clip_lines(), status=1,
     requested=[str(f) for f in TEN], values=sequence(10))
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

# Load: 8 workers, 2000 frames, every frame sampled (24 / 100 rounds to step 1; limit 2000).
for name, extra in [("load-8-workers-2000-frames", []),
                    ("load-8-workers-2000-frames-before-start", ["before-start"])]:
    case(name, ["--clip", "clip.braw", "frames", "100", "20"],
         clip_lines(frames=2000, rate="24", workers=8, extra=extra),
         outputs=numbered("frames", range(2000)), requested=[str(f) for f in range(2000)],
         values=sequence(2000), load=True, before_start=bool(extra))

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
    shutil.copy(opts.tool, os.path.join(folder, "raw2ppm.exe"))
    if c.lib:
        source = opts.standin if c.lib == "standin" else opts.noentry
        shutil.copy(source, os.path.join(folder, "BlackmagicRawAPI.dll"))
    text = c.clip_text
    if text is None and c.clip is not None:
        text = "\n".join([MAGIC] + list(c.clip)) + "\n"
    if text is not None:
        with open(os.path.join(folder, c.clip_name), "w", encoding="utf-8") as f:
            f.write(text)
    if "--clip" in c.args and c.frames_dir:
        os.makedirs(os.path.join(folder, c.frames_dir))
    for name, data in c.setup.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def tool_env(c):
    env = dict(os.environ, WINEDEBUG="-all", LC_ALL="C.UTF-8",
               RAW2PPM_STANDIN_LEDGER="ledger.txt")
    env.pop("RAW2PPM_STANDIN_FAULT", None)
    if c.env:
        env["RAW2PPM_STANDIN_FAULT"] = c.env
    return env


def case_args(c, folder):
    return [a.replace("{abs}", windows_path(folder)) for a in c.args]


def run_tool(c, folder, opts):
    argv = [opts.wine, "raw2ppm.exe"] + case_args(c, folder)
    if c.run:
        return c.run(c, folder, opts, argv)
    try:
        return subprocess.run(argv, cwd=folder, env=tool_env(c), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure("raw2ppm.exe did not finish within %d s" % RUN_TIMEOUT)


def usage_text(folder):
    program = windows_path(os.path.join(folder, "raw2ppm.exe"))  # Wine's argv[0]
    return ("usage: %s <input.braw> <output.ppm>\n"
            "       %s --clip <input.braw> <framesDir> <fps> <seconds>\n") % (program, program)


def expected_stderr(c, folder):
    if c.stderr is not None:
        text = c.stderr.replace("{usage}", usage_text(folder))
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
    if c.stream is None:
        check(stdout == b"", "standard output: %r" % stdout[:200])
        return
    images = split_ppm_stream(stdout)
    check(len(images) == len(c.stream), "%d images on standard output, not %d"
          % (len(images), len(c.stream)))
    for n, (image, (frame, width, height)) in enumerate(zip(images, c.stream), 1):
        check(image == ppm(frame, width, height),
              "image %d of the stream is not the %dx%d image of source frame %d"
              % (n, width, height, frame))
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
    left = sorted(found - inputs - set(outputs) - kept)
    check(not left, "unexpected files: %s" % left[:10])
    missing = sorted((set(outputs) | kept) - found)
    check(not missing, "%d files missing: %s" % (len(missing), missing[:10]))
    for path in kept:
        with open(os.path.join(folder, path), "rb") as f:
            check(f.read() == c.setup[path], "%s was changed" % path)
    for path, (frame, width, height) in outputs.items():
        with open(os.path.join(folder, path), "rb") as f:
            data = f.read()
        check(data == ppm(frame, width, height),
              "%s: %d bytes, not the %dx%d image of source frame %d"
              % (path, len(data), width, height, frame))
    check_with_pamfile(folder, outputs)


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
            _, width, height = outputs[path]
            check(line.endswith("PPM raw, %d by %d  maxval 255" % (width, height)),
                  "pamfile on %s: %s" % (path, line))


def read_ledger(path):
    ledger = {}
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            key, _, rest = line.partition(" ")
            if key in ("created", "opened"):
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


VALUED_OPTIONS = {"--start", "--start-number", "--name"}


def input_of(args):
    """The input clip of a command line, past the options."""
    if len(args) == 2 or (len(args) == 5 and args[0] == "--clip"):
        return args[0] if len(args) == 2 else args[1]
    at = 0
    while args[at].startswith("--") and args[at] != "--clip":
        at += 2 if args[at] in VALUED_OPTIONS else 1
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
                "traps", "misuses"]:
        items = listed(ledger, key)
        check(not items, "ledger %s: %s" % (key, " ".join(items[:10])))
    check(ledger.get("early-read-releases") == "0", "a read job was released too early")
    order = listed(ledger, "release-order")
    check(order == stage["order"], "release order %s, not %s" % (order, stage["order"]))
    input_path = input_of(args)
    opened = ledger.get("opened", [])
    check(opened == ([input_path] if stage["opened"] else []), "opened %s" % opened)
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
    check(requested == c.requested,
          "requested %s" % " ".join(requested[:20]))
    values = listed(ledger, "values")
    check(values == c.values, "user values %s" % " ".join(values[:20]))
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


def run_case(c, opts):
    folder = os.path.join(opts.work, c.name)
    prepare(c, folder, opts)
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
    check(result.stderr == want, "standard error %r, not %r" % (result.stderr[:600], want[:600]))
    check_stream(c, result.stdout)
    check_files(c, folder)
    check_ledger(c, folder, case_args(c, folder))
    for extra in c.checks:
        extra(c, folder, result)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--tool")
    parser.add_argument("--standin")
    parser.add_argument("--noentry")
    parser.add_argument("--work")
    parser.add_argument("--wine", default=WINE)
    parser.add_argument("cases", nargs="*")
    opts = parser.parse_args()
    if opts.list:
        print(";".join(CASES))
        return 0
    failed = 0
    for name in opts.cases or list(CASES):
        try:
            run_case(CASES[name], opts)
            print("ok   %s" % name)
        except Failure as failure:
            failed += 1
            print("FAIL %s: %s" % (name, failure))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
