"""Whole runs at the image sizes users get (240x135 from an HD clip, 480x270 from UHD), each next to
what the same files cost with nothing else to do and next to the previous release, in wall time
and in CPU time.

Every run writes 2400 frames into a new empty folder of its own, which is removed once the files
are counted (on disk, what earlier runs left unwritten is written back first); the programs take
turns so that they share the machine's noise. The full table adds 12 000 frames of 240x135 into
one folder in RAM next to their limit: under Wine each file costs more the more its folder holds."""
import os
import shutil

from measure import (WINE, Figure, count_files, new_folder, say, settle, timed_cpu_run,
                     wine_path)
from previous_release import VERSION as PREVIOUS_VERSION

CLIP_FPS = 25  # the clip's rate: the tool takes every frame
WORKERS = 15  # the stand-in's worker threads, which run the tool's writes
FRAMES = 2400
LONG_FRAMES = 12000  # the long run of the full table, at LONG_SIZE into RAM
LONG_SIZE = "240x135"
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


def make_clip(path, width, height, frames):
    """A `fast` stand-in clip (standin/README.md): one image shared by every frame, so that
    decoding costs almost nothing and the run is the files."""
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"RAW2PPM STANDIN CLIP 1\nframes {frames}\nrate {CLIP_FPS}\nsize {width} {height}\n"
                f"workers {WORKERS}\nfast\n")
    return path


class Programs:
    """The command line of each kind of run into a given folder, at one size."""

    def __init__(self, exes, run_limit, work):
        self.exes = exes  # kind -> raw2ppm.exe, each beside the stand-in
        self.run_limit = run_limit
        self.work = work
        self.clips = {}

    def clip(self, size, frames):
        if (size, frames) not in self.clips:
            self.clips[size, frames] = make_clip(
                os.path.join(self.work, f"user_{size}_{frames}.braw"), *SIZES[size], frames)
        return self.clips[size, frames]

    def command(self, kind, size, frames, out):
        width, height = size.split("x")
        limit_modes = {"limit": "plain", "atomic_limit": "rename-open",
                       "closed_rename_limit": "rename-closed"}
        if kind in limit_modes:
            return WINE + [self.run_limit, wine_path(out), width, height, str(frames),
                           str(WORKERS), limit_modes[kind]]
        return WINE + [self.exes[kind], "--clip", wine_path(self.clip(size, frames)),
                       wine_path(out), str(CLIP_FPS), str(frames // CLIP_FPS)]


def file_bytes(folder, number):
    with open(os.path.join(folder, f"f_{number:05d}.ppm"), "rb") as f:
        return f.read()


def one_run(programs, kind, size, frames, parent, check):
    """Wall and CPU seconds of one run into a new empty folder; on the first repetition the
    first and last files are kept in check[kind], so that every kind is seen to write the same
    bytes. The folder must hold exactly the frames when the run ends: no temporary file, no
    working folder."""
    out = new_folder(parent)
    try:
        settle(out)
        seconds, cpu = timed_cpu_run(programs.command(kind, size, frames, out))
        names = os.listdir(out)
        if count_files(out) != frames or len(names) != frames:
            raise SystemExit(f"{kind} at {size} left {len(names)} names, {count_files(out)} "
                             f"frames, not {frames} frames")
        if kind not in check:
            check[kind] = (file_bytes(out, 1), file_bytes(out, frames))
        return seconds, cpu
    finally:
        shutil.rmtree(out, ignore_errors=True)


class Times:
    """The wall and the CPU seconds of one kind of run."""

    def __init__(self):
        self.wall, self.cpu = Figure(), Figure()

    def add(self, times):
        self.wall.add(times[0])
        self.cpu.add(times[1])


def measure_one(programs, folder, parent, size, frames, reps, kinds):
    """{kind: Times} of one size and count into one folder, saying each figure and ratio."""
    say(f"measuring {frames} frames of {size} into {folder}, a new empty folder per run: "
        f"{', '.join(kinds)}, {reps} runs each, taking turns")
    figures, check = {kind: Times() for kind in kinds}, {}
    for rep in range(reps):
        turn = rep % len(kinds)
        for kind in kinds[turn:] + kinds[:turn]:
            figures[kind].add(one_run(programs, kind, size, frames, parent, check))
    for kind, files in check.items():
        if files != check["run"]:
            raise SystemExit(f"{kind} wrote other bytes than raw2ppm.exe at {size}")
    for kind in kinds:
        say(f"  {kind}, {size}, {folder}: {figures[kind].wall.text('s')} median (min–max), "
            f"{figures[kind].wall.rate_text(frames, 'frames/s')}, CPU "
            f"{figures[kind].cpu.text('s')}")
    for name, value in ratios(figures, suffix(size, frames, folder)):
        say(f"  {name}: {value:.2f}")
    return figures


def suffix(size, frames, folder):
    return f"_{size}_{folder}" if frames == FRAMES else f"_{size}_{frames}_{folder}"


def measure(programs, folders, reps, kinds, long_run):
    """{(size, frames, folder): {kind: Times}}; with long_run also LONG_FRAMES of LONG_SIZE into
    RAM next to their limit."""
    results = {}
    for folder, parent in folders.items():
        for size in SIZES:
            results[size, FRAMES, folder] = measure_one(programs, folder, parent, size, FRAMES,
                                                        reps, kinds)
    if long_run:
        results[LONG_SIZE, LONG_FRAMES, "shm"] = measure_one(
            programs, "shm", folders["shm"], LONG_SIZE, LONG_FRAMES, reps, ["run", "limit"])
    return results


def ratios(figures, end):
    """The headline ratios of one size and folder: the tool's median time over each baseline's,
    its CPU time over the limit's, and the atomic limit's own price over the limit."""
    run = figures["run"].wall.median
    lines = [(f"run_over_{kind}{end}", run / figures[kind].wall.median)
             for kind in ("limit", "atomic_limit", "previous_release") if kind in figures]
    lines.append((f"run_cpu_over_limit_cpu{end}",
                  figures["run"].cpu.median / figures["limit"].cpu.median))
    if "atomic_limit" in figures:
        lines.append((f"atomic_limit_over_limit{end}",
                      figures["atomic_limit"].wall.median / figures["limit"].wall.median))
    if "closed_rename_limit" in figures:
        lines.append((f"closed_rename_limit_over_atomic_limit{end}",
                      figures["closed_rename_limit"].wall.median /
                      figures["atomic_limit"].wall.median))
    if "release_1_0_0" in figures:
        lines.append((f"run_over_release_1_0_0{end}",
                      run / figures["release_1_0_0"].wall.median))
    return lines


def rows(results):
    """Table rows: the tool's run next to each baseline, its CPU time next to the limit's, then
    the ratio lines."""
    table, lines = [], []
    for (size, frames, folder), figures in results.items():
        measured = f"{KINDS['run']}, {frames} frames {size}, {folder}, new empty folder per run"
        run = figures["run"].wall
        for kind, name in list(KINDS.items())[1:] + list(FULL_KINDS.items()):
            if kind not in figures:
                continue
            ratio = run.median / figures[kind].wall.median
            table.append((measured, f"{run.text('s')}, {run.rate_text(frames, 'frames/s')}",
                          name, f"{figures[kind].wall.text('s')}",
                          f"run ÷ {kind.replace('_', ' ')} {ratio:.2f}"))
        cpu, limit_cpu = figures["run"].cpu, figures["limit"].cpu
        table.append((f"{measured}, CPU time", cpu.text("s"), f"{KINDS['limit']}, CPU time",
                      limit_cpu.text("s"),
                      f"run CPU ÷ limit CPU {cpu.median / limit_cpu.median:.2f}"))
        lines += ratios(figures, suffix(size, frames, folder))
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
    full = "release_1_0_0" in releases
    if full:
        kinds += list(FULL_KINDS)
    return measure(programs, folders, reps, kinds, long_run=full)
