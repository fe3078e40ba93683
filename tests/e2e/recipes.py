#!/usr/bin/env python3
"""The README's recipes, run as they are written there, on the stand-in's 1920 x 1080 clip.

A recipe is the fenced block after a line `<!-- recipe: NAME -->` in README.md. Each case reads
its block from the README itself, so the two cannot drift apart, runs it with bash (-e, pipefail)
in a fresh folder holding the clip A001.braw, where `raw2ppm` runs raw2ppm.exe under Wine next to
the stand-in library, and checks what it left: exact frames, the contact sheet pixel for pixel,
the proxy's size and frame count, the preview still playing once it has read the stream. A recipe without a check here, or a check
without its recipe, fails.

    recipes.py --list --readme README.md     names of all cases
    recipes.py --readme README.md --tool EXE --standin DLL --work DIR [--wine LOADER] [CASE...]
"""

import argparse
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time

from e2e import (INSTANT, Failure, check, check_decoded, contact, eighth, manifest, ppm,  # the same
                 run_cases, scaled, sheet, time_in_name, timecode)  # frames and checks

WINE = "/usr/lib/wine/wine64"
RUN_TIMEOUT = 240  # seconds for one recipe
SIZE = (1920, 1080)
FRAMES = 300  # past every frame a recipe asks for: ten seconds in, twelve seconds at 1 fps
RATE = 24
IMAGE = eighth(SIZE)  # 240 x 135
CLIP = "RAW2PPM STANDIN CLIP 1\nframes %d\nrate %d\nsize %d %d\nworkers 4\n" % ((FRAMES, RATE)
                                                                                + SIZE)


def recipes(readme):
    """The text of each recipe's block by its name, in the order of the README."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    found = {}
    for match in re.finditer(r"^<!-- recipe: ([\w-]+) -->\n```\n(.*?)^```$", text, re.M | re.S):
        check(match.group(1) not in found, "two recipes named %s" % match.group(1))
        found[match.group(1)] = match.group(2)
    return found


def frame_file(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def check_frames(work, expected, folder="frames", records=0):
    """The folder holds exactly f_00001.ppm... showing the source frames listed, in order, and
    with --resume that many records in its hidden .raw2ppm."""
    names = sorted(os.listdir(os.path.join(work, folder)))
    if records:
        check(".raw2ppm" in names, "%s/ holds no .raw2ppm" % folder)
        names.remove(".raw2ppm")
        found = [n for n in os.listdir(os.path.join(work, folder, ".raw2ppm"))
                 if n.endswith(".resume")]
        check(len(found) == records, "%s/.raw2ppm holds %d records" % (folder, len(found)))
    want = ["f_%05d.ppm" % n for n in range(1, len(expected) + 1)]
    check(names == want, "%s/ holds %s" % (folder, names[:25]))
    for name, frame in zip(names, expected):
        check(frame_file(work, os.path.join(folder, name)) == ppm(frame, *IMAGE),
              "%s/%s is not source frame %d" % (folder, name, frame))


def start_block(block, work, opts, out):
    """Starts the block with bash in a process group of its own, its output into out."""
    tool = os.path.join(opts.work_app, "raw2ppm.exe")
    # A start that Wine failed (at once, status 1, nothing said) is made once more, as every
    # other way the suite starts the tool does; nothing can have reached a pipe before it.
    run = "%s %s" % (shlex.quote(opts.wine), shlex.quote(tool))
    prelude = ('raw2ppm() { local t s=0; t=$(date +%%s%%N); %s "$@" || s=$?; '
               'if [ $s -eq 1 ] && [ $(( $(date +%%s%%N) - t )) -lt %d ]; then '
               's=0; %s "$@" || s=$?; fi; return $s; }\n') % (run, int(INSTANT * 1e9), run)
    env = dict(os.environ, WINEDEBUG="-all", LC_ALL="C.UTF-8", SDL_VIDEODRIVER="dummy",
               SDL_AUDIODRIVER="dummy")
    env.pop("RAW2PPM_STANDIN_FAULT", None)
    env.pop("RAW2PPM_STANDIN_LEDGER", None)
    return subprocess.Popen(["bash", "-e", "-o", "pipefail", "-c", prelude + block], cwd=work,
                            env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                            start_new_session=True)


def stop(shell):
    os.killpg(shell.pid, signal.SIGKILL)  # the recipe's own process group
    shell.wait(timeout=60)


def said(out):
    out.seek(0)
    return out.read().decode(errors="replace")


def gist(text):
    """What a failed recipe said, without ffmpeg's banner."""
    lines = [line for line in text.splitlines() if line.strip() and not line.startswith(" ")
             and not re.match(r"(ff\w+ version|built with|configuration:)", line)]
    return " | ".join(lines[-5:])[-800:]


def run_block(block, work, opts):
    """Runs the block to its end, which must be status 0; returns what it printed."""
    with open(os.path.join(work, "recipe-output.txt"), "w+b") as out:
        shell = start_block(block, work, opts, out)
        try:
            status = shell.wait(timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            stop(shell)
            raise Failure("the recipe did not finish within %d s" % RUN_TIMEOUT)
        check(status == 0, "the recipe ended with status %d: %s" % (status, gist(said(out))))
        return said(out)


def run_block_until(block, work, opts, shown):
    """Runs a block that goes on until it is stopped (a player): once its output shows the text
    shown, it must still be running a second later; then it is stopped."""
    with open(os.path.join(work, "recipe-output.txt"), "w+b") as out:
        shell = start_block(block, work, opts, out)
        deadline = time.monotonic() + RUN_TIMEOUT
        while shown not in said(out) and shell.poll() is None and time.monotonic() < deadline:
            time.sleep(0.1)
        if shell.poll() is None:
            time.sleep(1)
        status = shell.poll()
        if status is None:
            stop(shell)
        check(status is None and shown in said(out), "the recipe %s: %s" % (
            "ended with status %d" % status if status is not None else "showed no %r" % shown,
            gist(said(out))))


def proxy(work, block, opts):
    run_block(block, work, opts)
    probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                            "-show_entries", "stream=codec_name,width,height,nb_read_frames",
                            "-of", "csv=p=0", "proxy.mp4"], cwd=work, capture_output=True,
                           timeout=RUN_TIMEOUT)
    # Every frame of the clip (24 fps sampled at 24), padded by one row to an even height.
    check(probe.returncode == 0, "ffprobe: %s" % probe.stderr.decode(errors="replace")[:300])
    check(probe.stdout.decode().strip() == "h264,240,136,%d" % FRAMES,
          "proxy.mp4 is %s" % probe.stdout.decode().strip())


def preview(work, block, opts):
    run_block_until(block, work, opts, "Video: ppm, rgb24, 240x135")


def contact_sheet(work, block, opts):
    run_block(block, work, opts)
    frames = [RATE * n for n in range(12)]  # one a second
    check_frames(work, frames)
    check_sheet(work, frames)


def check_sheet(work, frames):
    """contact-sheet.png is the twelve frames in two rows of six."""
    png = subprocess.run(["pngtopam", "contact-sheet.png"], cwd=work, capture_output=True,
                         timeout=RUN_TIMEOUT)
    check(png.returncode == 0, "pngtopam: %s" % png.stderr.decode(errors="replace")[:300])
    check(png.stdout == sheet(frames, 6, *IMAGE),
          "the contact sheet is not the twelve frames in two rows")


def continue_numbering(work, block, opts):
    run_block(block, work, opts)
    check_frames(work, list(range(0, 100, 5)))  # one step all along: 0, 5, ..., 45, 50, ..., 95


def farm_ranges(work, block, opts):
    run_block(block, work, opts)
    # Two tasks' ranges of the 300 frames, one numbering: 0, 5, ..., 245, then 250, ..., 295;
    # each task's record of what it wrote.
    check_frames(work, list(range(0, 300, 5)), records=2)


def thumbnails_contact_sheet(work, block, opts):
    run_block(block, work, opts)
    # The middles of twelve equal parts of the 300 frames: floor((2k + 1) x 300 / 24).
    frames = [12, 37, 62, 87, 112, 137, 162, 187, 212, 237, 262, 287]
    check_frames(work, frames, "thumbs")
    check_sheet(work, frames)


def thumbnail_every_two_seconds(work, block, opts):
    run_block(block, work, opts)
    # 12.5 s of clip: six parts of 50 frames, each taken at its middle.
    check_frames(work, [25, 75, 125, 175, 225, 275], "thumbs")


def frame_at_position(work, block, opts):
    run_block(block, work, opts)
    check(frame_file(work, "at-10s.ppm") == ppm(240, *IMAGE), "at-10s.ppm is not source frame 240")


def check_named(work, folder, names):
    """The folder holds exactly these files (name: source frame), besides frames.csv."""
    found = sorted(n for n in os.listdir(os.path.join(work, folder)) if n != "frames.csv")
    check(found == sorted(names), "%s/ holds %s" % (folder, found[:25]))
    for name, frame in names.items():
        check(frame_file(work, os.path.join(folder, name)) == ppm(frame, *IMAGE),
              "%s/%s is not source frame %d" % (folder, name, frame))


def check_manifest(work, folder, rows):
    check(frame_file(work, os.path.join(folder, "frames.csv")) == manifest(rows, str(RATE)),
          "%s/frames.csv does not list %s" % (folder, rows[:3]))


def dataset_times_in_names(work, block, opts):
    run_block(block, work, opts)
    frames = list(range(0, FRAMES, RATE // 2))  # every half second: every 12th frame
    names = ["A001_%s.ppm" % time_in_name(f, str(RATE)) for f in frames]
    check_named(work, "dataset", dict(zip(names, frames)))
    check_manifest(work, "dataset", [(n, k, f) for k, (n, f) in enumerate(zip(names, frames), 1)])


def stills_named_by_timecode(work, block, opts):
    run_block(block, work, opts)
    frames = [25, 75, 125, 175, 225, 275]  # six equal parts of 300 frames, at their middles
    check_named(work, "stills", {"A001_%s.ppm" % timecode(f, str(RATE)).replace(":", "-"): f
                                 for f in frames})
    check_manifest(work, "stills", [("f_%05d.ppm" % k, k, f) for k, f in enumerate(frames, 1)])


def every_two_seconds_of_a_long_take(work, block, opts):
    run_block(block, work, opts)
    check_named(work, "take", {"take_%06d.ppm" % f: f for f in range(0, FRAMES, 2 * RATE)})


def card_contact_sheets(work, block, opts):
    # A second clip on the card, with a mark of its own in its images.
    with open(os.path.join(work, "B002.braw"), "w", encoding="utf-8") as f:
        f.write(CLIP.replace("frames %d\n" % FRAMES, "frames 120\n") + "mark 7\n")
    run_block(block, work, opts)
    for clip, frames, mark in (("A001", FRAMES, 0), ("B002", 120, 7)):
        check(sorted(os.listdir(os.path.join(work, "sheets", clip))) == ["sheet_01.jpg"],
              "sheets/%s holds %s" % (clip, os.listdir(os.path.join(work, "sheets", clip))))
        spread = [(2 * k + 1) * frames // 24 for k in range(12)]
        check_decoded("sheets/%s/sheet_01.jpg" % clip,
                      frame_file(work, "sheets/%s/sheet_01.jpg" % clip),
                      contact(spread, 4, 3, SIZE, mark=mark))


def asset_thumbnails(work, block, opts):
    run_block(block, work, opts)
    names = sorted(os.listdir(os.path.join(work, "thumbs")))
    check(names == ["thumb_%02d.jpg" % n for n in range(1, 11)], "thumbs/ holds %s" % names)
    for name, k in zip(names, range(10)):
        frame = (2 * k + 1) * FRAMES // 20
        check_decoded("thumbs/" + name, frame_file(work, "thumbs/" + name),
                      scaled(ppm(frame, *IMAGE), 160))


def review_stills(work, block, opts):
    run_block(block, work, opts)
    names = sorted(os.listdir(os.path.join(work, "stills")))
    check(names == ["still_%03d.png" % n for n in range(1, 13)], "stills/ holds %s" % names)
    for name, n in zip(names, range(12)):
        check_decoded("stills/" + name, frame_file(work, "stills/" + name), ppm(RATE * n, *IMAGE))
    check_decoded("middle.png", frame_file(work, "middle.png"), ppm(FRAMES // 2, *IMAGE))


CHECKS = {
    "proxy": proxy,
    "preview": preview,
    "contact-sheet": contact_sheet,
    "continue-numbering": continue_numbering,
    "frame-at-position": frame_at_position,
    "thumbnails-contact-sheet": thumbnails_contact_sheet,
    "thumbnail-every-two-seconds": thumbnail_every_two_seconds,
    "farm-ranges": farm_ranges,
    "dataset-times-in-names": dataset_times_in_names,
    "stills-named-by-timecode": stills_named_by_timecode,
    "every-two-seconds-of-a-long-take": every_two_seconds_of_a_long_take,
    "card-contact-sheets": card_contact_sheets,
    "asset-thumbnails": asset_thumbnails,
    "review-stills": review_stills,
}


def run_recipe(name, opts):
    blocks = recipes(opts.readme)
    check(name in blocks, "README.md has no recipe %s" % name)
    check(name in CHECKS, "no check for the README's recipe %s" % name)
    folder = os.path.join(opts.work, name)
    shutil.rmtree(folder, ignore_errors=True)
    opts.work_app = os.path.join(folder, "app")
    work = os.path.join(folder, "work")
    os.makedirs(opts.work_app)
    os.makedirs(work)
    shutil.copy(opts.tool, os.path.join(opts.work_app, "raw2ppm.exe"))
    shutil.copy(opts.standin, os.path.join(opts.work_app, "BlackmagicRawAPI.dll"))
    with open(os.path.join(work, "A001.braw"), "w", encoding="utf-8") as f:
        f.write(CLIP)
    CHECKS[name](work, blocks[name], opts)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    for option in ("--readme", "--tool", "--standin", "--work"):
        parser.add_argument(option)
    parser.add_argument("--wine", default=WINE)
    parser.add_argument("cases", nargs="*")
    opts = parser.parse_args()
    names = list(recipes(opts.readme)) + [n for n in CHECKS if n not in recipes(opts.readme)]
    if opts.list:
        print(";".join(names))
        return 0
    return run_cases(opts.cases or names, lambda name: run_recipe(name, opts),
                     folder_of=lambda name: os.path.join(opts.work, name))


if __name__ == "__main__":
    sys.exit(main())
