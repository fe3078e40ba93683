"""Whole runs at the image sizes users get (240x135 from an HD clip, 480x270 from UHD), each next to
what the same files cost with nothing else to do and next to the previous release.

Every run writes 2400 frames into a new empty folder of its own, which is removed once the files
are counted (on disk, what earlier runs left unwritten is written back first); the programs take
turns so that they share the machine's noise."""
import os
import shutil

from measure import WINE, Figure, count_files, new_folder, say, settle, timed_run, wine_path
from previous_release import VERSION as PREVIOUS_VERSION

CLIP_FPS = 25  # the clip's rate: the tool takes every frame
WORKERS = 15  # the stand-in's worker threads, which run the tool's writes
FRAMES = 2400
# Image size (one eighth of the clip's) -> clip size.
SIZES = {"240x135": (1920, 1080), "480x270": (3840, 2160)}

# What each program is, in the table; the first is the tool, the others its baselines.
KINDS = {
    "run": "raw2ppm.exe --clip",
    "limit": f"limit: CreateFileW, WriteFile, CloseHandle per file, {WORKERS} threads",
    "atomic_limit": "atomic limit: the same under <name>.part, renamed over <name> through its "
                    "open handle, then closed",
    "previous_release": f"release {PREVIOUS_VERSION}, the same run",
}
# Also measured in the full table: the temporary file closed first, then MoveFileExW over its name;
# and the first release, which wrote under the final name.
FULL_KINDS = {
    "closed_rename_limit": "atomic limit closing first, then MoveFileExW over <name>",
    "release_1_0_0": "release 1.0.0, the same run (no temporary name)",
}


def make_clip(path, width, height):
    """A `fast` stand-in clip (standin/README.md): one image shared by every frame, so that
    decoding costs almost nothing and the run is the files."""
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"RAW2PPM STANDIN CLIP 1\nframes {FRAMES}\nrate {CLIP_FPS}\nsize {width} {height}\n"
                f"workers {WORKERS}\nfast\n")
    return path


class Programs:
    """The command line of each kind of run into a given folder, at one size."""

    def __init__(self, exes, run_limit, work):
        self.exes = exes  # kind -> raw2ppm.exe, each beside the stand-in
        self.run_limit = run_limit
        self.clips = {size: make_clip(os.path.join(work, f"user_{size}.braw"), *clip)
                      for size, clip in SIZES.items()}

    def command(self, kind, size, out):
        width, height = size.split("x")
        limit_modes = {"limit": "plain", "atomic_limit": "rename-open",
                       "closed_rename_limit": "rename-closed"}
        if kind in limit_modes:
            return WINE + [self.run_limit, wine_path(out), width, height, str(FRAMES),
                           str(WORKERS), limit_modes[kind]]
        return WINE + [self.exes[kind], "--clip", wine_path(self.clips[size]), wine_path(out), str(CLIP_FPS),
                       str(FRAMES // CLIP_FPS)]


def file_bytes(folder, number):
    with open(os.path.join(folder, f"f_{number:05d}.ppm"), "rb") as f:
        return f.read()


def one_run(programs, kind, size, parent, check):
    """Seconds of one run into a new empty folder; on the first repetition the first and last
    files are kept in check[kind], so that every kind is seen to write the same bytes."""
    out = new_folder(parent)
    try:
        settle(out)
        seconds, _ = timed_run(programs.command(kind, size, out))
        if count_files(out) != FRAMES:
            raise SystemExit(f"{kind} at {size} wrote {count_files(out)} files, not {FRAMES}")
        if kind not in check:
            check[kind] = (file_bytes(out, 1), file_bytes(out, FRAMES))
        return seconds
    finally:
        shutil.rmtree(out, ignore_errors=True)


def measure(programs, folders, reps, kinds):
    """{(size, folder): {kind: Figure of seconds}}, saying each figure and ratio once known."""
    results = {}
    for folder, parent in folders.items():
        for size in SIZES:
            say(f"measuring {FRAMES} frames of {size} into {folder}, a new empty folder per run: "
                f"{', '.join(kinds)}, {reps} runs each, taking turns")
            figures, check = {kind: Figure() for kind in kinds}, {}
            for rep in range(reps):
                turn = rep % len(kinds)
                for kind in kinds[turn:] + kinds[:turn]:
                    figures[kind].add(one_run(programs, kind, size, parent, check))
            for kind, files in check.items():
                if files != check["run"]:
                    raise SystemExit(f"{kind} wrote other bytes than raw2ppm.exe at {size}")
            for kind in kinds:
                say(f"  {kind}, {size}, {folder}: {figures[kind].text('s')} median (min–max), "
                    f"{figures[kind].rate_text(FRAMES, 'frames/s')}")
            for name, value in ratios(figures, size, folder):
                say(f"  {name}: {value:.2f}")
            results[size, folder] = figures
    return results


def ratios(figures, size, folder):
    """The headline ratios of one size and folder: the tool's median time over each baseline's,
    and the atomic limit's own price over the limit."""
    suffix = f"_{size}_{folder}"
    run = figures["run"].median
    lines = [(f"run_over_{kind}{suffix}", run / figures[kind].median)
             for kind in ("limit", "atomic_limit", "previous_release")]
    lines.append((f"atomic_limit_over_limit{suffix}",
                  figures["atomic_limit"].median / figures["limit"].median))
    if "closed_rename_limit" in figures:
        lines.append((f"closed_rename_limit_over_atomic_limit{suffix}",
                      figures["closed_rename_limit"].median / figures["atomic_limit"].median))
    if "release_1_0_0" in figures:
        lines.append((f"run_over_release_1_0_0{suffix}", run / figures["release_1_0_0"].median))
    return lines


def rows(results):
    """Table rows: the tool's run next to each baseline, then the ratio lines."""
    table, lines = [], []
    for (size, folder), figures in results.items():
        measured = f"{KINDS['run']}, {FRAMES} frames {size}, {folder}, new empty folder per run"
        run = figures["run"]
        for kind, name in list(KINDS.items())[1:] + list(FULL_KINDS.items()):
            if kind not in figures:
                continue
            ratio = run.median / figures[kind].median
            table.append((measured, f"{run.text('s')}, {run.rate_text(FRAMES, 'frames/s')}",
                          name, f"{figures[kind].text('s')}",
                          f"run ÷ {kind.replace('_', ' ')} {ratio:.2f}"))
        lines += ratios(figures, size, folder)
    return table, lines


def user_size_figures(build, releases, work, folders, reps):
    """Measures every size into every folder. releases: {kind: raw2ppm.exe} of the earlier
    releases to run; with release 1.0.0 among them (the full table) the limit that renames after
    closing is measured too."""
    exes = {"run": os.path.join(build, "bin", "raw2ppm.exe"), **releases}
    for kind, exe in exes.items():
        folder = os.path.join(work, kind)
        os.makedirs(folder)
        shutil.copy(exe, os.path.join(folder, "raw2ppm.exe"))
        shutil.copy(os.path.join(build, "standin", "BlackmagicRawAPI.dll"), folder)
        exes[kind] = os.path.join(folder, "raw2ppm.exe")
    programs = Programs(exes, os.path.join(build, "bin", "run_limit.exe"), work)
    kinds = list(KINDS)
    if "release_1_0_0" in releases:
        kinds += list(FULL_KINDS)
    return measure(programs, folders, reps, kinds)
