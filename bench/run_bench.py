#!/usr/bin/env python3
"""Runs raw2ppm's benchmarks under Wine and prints one table, then one `name: value` line per ratio;
says each figure on standard error as soon as it is known.

Every figure is the median of several repetitions, shown with its spread where this script times
the repetitions, and is measured in the same run as its baseline; every whole run writes into a
new empty folder of its own.
"""
import argparse
import collections
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from measure import (WINE, Figure, count_files, new_folder, print_table, say,  # noqa: E402
                     settle, timed_run, wine_held, wine_path)
from previous_release import COMMIT, VERSION, release_exe  # noqa: E402
from user_sizes import user_size_figures  # noqa: E402
from user_sizes import rows as user_size_rows  # noqa: E402

SIZES = ["512x270", "1536x810"]
THREADS_SIZE = "1536x810"
# Files per thread in a threaded batch, about 60 MB of them at either size.
FILES_PER_THREAD = {"1536x810": 16, "512x270": 144}
# The writer ÷ floor takes this many times the repetitions of other figures: a batch at these
# sizes takes a tenth of a second, and the figure is a small difference between two costs.
FLOOR_TURNS = 3
CLIP_FPS = 25  # the stand-in clip's rate, so that the tool takes every frame


def run_writer_bench(exe, args):
    """The figure lines of one writer_bench run, each said as it comes; anything else it printed
    is shown, not parsed."""
    fields = {"single": 5, "floor": 7, "threads": 6}[args[0]]
    figures = []
    with subprocess.Popen(WINE + [exe] + args, stdout=subprocess.PIPE, text=True) as process:
        for text in process.stdout:
            line = text.rstrip("\n").split("\t")
            if len(line) == fields and line[0] == args[0]:
                figures.append(line)
                say("  writer_bench " + " ".join(line))
            elif text.strip():
                print("writer_bench printed: %r" % text, file=sys.stderr)
    if process.returncode != 0:
        sys.exit(f"writer_bench {' '.join(args)} failed ({process.returncode})")
    return figures


# One writer ÷ floor figure: the medians of each side (ms per file), and the median of the
# paired repetitions' ratios with the lowest and highest of them.
WriterFloor = collections.namedtuple("WriterFloor", "writer_ms floor_ms ratio low high")


def floor_figures(exe, folder, name, reps, sizes):
    """{size: WriterFloor} on one thread into folder, the writer's batches taking turns with the
    floor's alone, FLOOR_TURNS times reps of them: each ratio is a median of paired repetitions,
    which a load that comes and goes during the run moves far less than a ratio of medians."""
    turns = FLOOR_TURNS * reps
    say(f"measuring the writer against the floor on one thread into {name}: ms per file, "
        f"writer ÷ floor (median of {turns} paired repetitions, lowest–highest)")
    return {size: WriterFloor(*(float(v) for v in values)) for _, size, *values in
            run_writer_bench(exe, ["floor", wine_path(folder), str(turns)] + sizes)}


def floor_row(name, size, floor, ratio):
    """The table row of the writer ÷ floor on one thread, and its ratio line."""
    return (f"writer, 1 thread, {size}, {name}", f"{floor.writer_ms:.2f} ms/file",
            "floor (limit + reading the cells)", f"{floor.floor_ms:.2f} ms/file",
            "writer ÷ floor " + ratio(f"writer_over_floor_{size}_1t_{name}", floor.ratio)
            + f" ({floor.low:.2f}–{floor.high:.2f})")


def writer_figures(exe, folders, reps):
    """{(folder, size, method): (ms per file, MB/s)},
    {(folder, size, threads, method): (files/s, MB/s)} and {(folder, size): WriterFloor}."""
    single, threads, floors = {}, {}, {}
    for name, path in folders.items():
        say(f"measuring the writer on one thread into {name}: ms per file, MB/s "
            f"(median of {reps})")
        for _, size, method, ms, mbps in run_writer_bench(
                exe, ["single", wine_path(path), str(reps)] + SIZES):
            single[name, size, method] = (float(ms), float(mbps))
        for size, floor in floor_figures(exe, path, name, reps, SIZES).items():
            floors[name, size] = floor
        for size in SIZES:
            say(f"measuring the writer on 1 to 16 threads, {size}, into {name}: files/s, MB/s")
            for _, _, count, method, fps, mbps in run_writer_bench(
                    exe, ["threads", wine_path(path), str(reps), size,
                          str(FILES_PER_THREAD[size])]):
                threads[name, size, int(count), method] = (float(fps), float(mbps))
    return single, threads, floors


class WholeRuns:
    """raw2ppm.exe in clip mode with the stand-in library next to ffmpeg writing the same frames.
    Every run that writes files gets a new empty folder of its own under the given parent."""

    def __init__(self, build, work, clip_frames=500):
        self.install = os.path.join(work, "tool")
        os.makedirs(self.install)
        shutil.copy(os.path.join(build, "bin", "raw2ppm.exe"), self.install)
        shutil.copy(os.path.join(build, "standin", "BlackmagicRawAPI.dll"), self.install)
        self.exe = os.path.join(self.install, "raw2ppm.exe")
        self.unbounded_exe = os.path.join(self.install, "raw2ppm_unbounded.exe")
        shutil.copy(os.path.join(build, "bin", "raw2ppm_unbounded.exe"), self.unbounded_exe)
        self.work = work
        self.writer_bench = os.path.join(build, "bin", "writer_bench.exe")
        self.holding_clip = os.path.join(work, "holding.braw")
        with open(self.holding_clip, "w", encoding="utf-8") as f:
            f.write("RAW2PPM STANDIN CLIP 1\nframes 2000\nrate 24\nsize 61 45\nworkers 8\n"
                    "queue fifo\nframe-bytes 4194304\ndecode-ms 2\n")
        self.clip = make_standin_clip(os.path.join(work, "bench.braw"), clip_frames)
        self.frame = os.path.join(work, "frame.rgba")
        with open(self.frame, "wb") as f:
            f.write(bytes(range(256)) * (1536 * 810 * 4 // 256))

    @staticmethod
    def into_new_folder(parent, frames, what, command_for):
        """Seconds and peak memory of command_for(folder) run into a new empty folder, which is
        removed once its files are counted."""
        out = new_folder(parent)
        try:
            settle(out)
            seconds, peak = timed_run(command_for(out))
            if count_files(out) != frames:
                sys.exit(f"{what} wrote {count_files(out)} files, not {frames}")
            return seconds, peak
        finally:
            shutil.rmtree(out, ignore_errors=True)

    def clip_command(self, exe, clip, rate, frames):
        return lambda out: WINE + [exe, "--clip", wine_path(clip), wine_path(out), str(rate),
                                   str(frames // rate)]

    def raw2ppm(self, parent, frames):
        return self.into_new_folder(parent, frames, "raw2ppm",
                                    self.clip_command(self.exe, self.clip, CLIP_FPS, frames))

    def unbounded(self, parent, frames):
        """The same run with every read job started at once, as release 1.0 did."""
        return self.into_new_folder(
            parent, frames, "raw2ppm (unbounded)",
            self.clip_command(self.unbounded_exe, self.clip, CLIP_FPS, frames))[0]

    def stream(self, frames):
        """The same run to standard output, into a reader that discards what it reads."""
        command = " ".join(shlex.quote(a) for a in WINE + [
            self.exe, "--clip", wine_path(self.clip), "-", str(CLIP_FPS),
            str(frames // CLIP_FPS)]) + " | dd of=/dev/null bs=1M status=none"
        return timed_run(["sh", "-ec", command])[0]

    def pipe(self, frames):
        """The same bytes as the stream of frames, through the same pipe, written and nothing
        else: the limit of any stream."""
        size = len(b"P6\n1536 810\n255\n") + 1536 * 810 * 3
        command = " ".join(shlex.quote(a) for a in WINE + [
            self.writer_bench, "pipe", str(size * frames)]) + " | dd of=/dev/null bs=1M status=none"
        return timed_run(["sh", "-ec", command])[0]

    def holding_peak(self, exe, frames):
        """Peak memory of a run on a library that keeps one queue in submission order and holds
        each read frame's 4 MiB until it is decoded (2 ms a frame, 8 workers)."""
        return self.into_new_folder(self.work, frames, exe,
                                    self.clip_command(exe, self.holding_clip, 100, frames))[1]

    def start_up(self):
        """The tool printing its usage text: Wine's start-up and the tool's own, nothing else."""
        return timed_run(WINE + [self.exe], expected_status=2)[0]

    def ffmpeg(self, parent, frames):
        # One frame of raw RGBA, read again for every output frame, like the stand-in's reused image.
        return self.into_new_folder(parent, frames, "ffmpeg", lambda out: [
            "ffmpeg", "-nostdin", "-loglevel", "error", "-stream_loop", str(frames - 1), "-f",
            "rawvideo", "-pix_fmt", "rgba", "-s", "1536x810", "-i", self.frame, "-frames:v",
            str(frames), "-f", "image2", "-c:v", "ppm", os.path.join(out, "f_%05d.ppm")])[0]


def make_standin_clip(path, frames):
    """A stand-in clip (standin/README.md) of 12288x6480, so that the tool's one eighth is
    1536x810; `fast` makes the image once and shares it, so decoding costs almost nothing. One
    worker per core, as a decoding library would use."""
    workers = min(os.cpu_count() or 4, 64)
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"RAW2PPM STANDIN CLIP 1\nframes {frames}\nrate {CLIP_FPS}\nsize 12288 6480\n"
                f"workers {workers}\nfast\n")
    return path


def whole_run_figures(build, folders, reps, frames=500):
    """{folder: {kind: Figure of seconds}} of 500-frame runs of 1536x810, the kinds taking turns;
    in shm the tool's runs are shared by every row that names them, so those rows agree. Then
    start-up, and peak memory of the tool and of the window."""
    work = tempfile.mkdtemp(prefix="raw2ppm-bench-", dir=folders["shm"])
    try:
        runs = WholeRuns(build, work, frames)
        measures = {"raw2ppm": lambda parent: runs.raw2ppm(parent, frames)[0],
                    "ffmpeg": lambda parent: runs.ffmpeg(parent, frames),
                    "unbounded": lambda parent: runs.unbounded(parent, frames),
                    "stream": lambda parent: runs.stream(frames),
                    "pipe": lambda parent: runs.pipe(frames)}
        figures = {}
        for name, parent in folders.items():
            kinds = list(measures) if name == "shm" else ["raw2ppm", "ffmpeg"]
            say(f"measuring {frames} frames of 1536x810 ({name}, a new empty folder per run): "
                f"{', '.join(kinds)}, {reps} runs each, taking turns")
            figures[name] = {kind: Figure() for kind in kinds}
            for rep in range(reps):
                turn = rep % len(kinds)
                for kind in kinds[turn:] + kinds[:turn]:
                    figures[name][kind].add(measures[kind](parent))
            for kind in kinds:
                say(f"  {kind}, {name}: {figures[name][kind].rate_text(frames, 'frames/s')}")
        start_up = Figure(runs.start_up() for _ in range(reps))
        say(f"  start-up under Wine: {start_up.text('ms', 1e3, 0)}")
        peaks = {count: Figure(runs.raw2ppm(folders["shm"], count)[1] for _ in range(3))
                 for count in (50, 500)}
        held = {count: Figure(runs.holding_peak(runs.exe, count) for _ in range(3))
                for count in (200, 2000)}
        # Every frame held at once: 2000 would take over 8 GB, so the unbounded run stops at 500.
        unbounded = {count: Figure([runs.holding_peak(runs.unbounded_exe, count)])
                     for count in (200, 500)}
        for label, figure in [("peak, 50 frames", peaks[50]), ("peak, 500 frames", peaks[500]),
                              ("peak held, 200", held[200]), ("peak held, 2000", held[2000]),
                              ("peak held unbounded, 200", unbounded[200]),
                              ("peak held unbounded, 500", unbounded[500])]:
            say(f"  {label}: {figure.text('MiB', 2**-20, 1)}")
        return figures, start_up, (peaks, held, unbounded)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def whole_run_rows(figures, start_up, memory, rows, ratio, frames=500):
    """Rows of the 1536x810 runs: frames/s as median (slowest–fastest run)."""
    shm = figures["shm"]
    fps = {kind: frames / figure.median for kind, figure in shm.items()}
    text = {kind: figure.rate_text(frames, "frames/s") for kind, figure in shm.items()}
    tool = f"raw2ppm.exe --clip, {frames} frames 1536x810"
    rows.append((f"{tool}, with its window, shm", text["raw2ppm"],
                 "every read job started at once", text["unbounded"], "bounded ÷ unbounded " +
                 ratio("bounded_over_unbounded_fps", fps["raw2ppm"] / fps["unbounded"])))
    rows.append((f"{tool} to - into a reader that discards", text["stream"],
                 "the same run into files in shm", text["raw2ppm"], "stream ÷ files " +
                 ratio("stream_over_files_fps", fps["stream"] / fps["raw2ppm"])))
    rows.append((f"{tool} to - into a reader that discards", text["stream"],
                 "the same bytes alone through the same pipe", text["pipe"], "stream ÷ pipe " +
                 ratio("stream_over_pipe_fps", fps["stream"] / fps["pipe"])))
    for folder, kinds in figures.items():
        tool_fps = frames / kinds["raw2ppm"].median
        ff_fps = frames / kinds["ffmpeg"].median
        rows.append((f"{tool}, {folder}", kinds["raw2ppm"].rate_text(frames, "frames/s"),
                     "ffmpeg rawvideo rgba → image2 ppm", kinds["ffmpeg"].rate_text(frames,
                                                                                "frames/s"),
                     "raw2ppm ÷ ffmpeg " + ratio(f"raw2ppm_over_ffmpeg_fps_{folder}",
                                                 tool_fps / ff_fps)))
    peaks, held, unbounded = memory
    mib = {"unit": "MiB", "scale": 2**-20, "digits": 1}
    rows.append(("peak RSS, fifo library holding 4 MiB per read frame, 2000 frames",
                 held[2000].text(**mib), "the same, 200 frames", held[200].text(**mib),
                 "2000 ÷ 200 " + ratio("peak_memory_held_2000_over_200",
                                       held[2000].median / held[200].median)))
    rows.append(("peak RSS of that run, every read job started at once, 500 frames",
                 unbounded[500].text(**mib), "the same, 200 frames", unbounded[200].text(**mib),
                 "500 ÷ 200 " + ratio("unbounded_peak_memory_held_500_over_200",
                                      unbounded[500].median / unbounded[200].median)))
    rows.append(("raw2ppm.exe start-up under Wine (usage text only)",
                 start_up.text("ms", 1e3, 0), "", "", ""))
    rows.append(("raw2ppm.exe peak RSS, 500 frames", peaks[500].text(**mib),
                 "the same, 50 frames", peaks[50].text(**mib),
                 "500 ÷ 50 " + ratio("peak_memory_500_over_50",
                                     peaks[500].median / peaks[50].median)))


def quick_writer_rows(exe, shm, reps, rows, ratio):
    """The writer against the floor on one thread at the smaller size, into RAM: the one writer
    figure of the quick table."""
    size = SIZES[0]
    rows.append(floor_row("shm", size, floor_figures(exe, shm, "shm", reps, [size])[size], ratio))


def floor_rows(single, threads, floors, rows, ratio):
    """The writer and release 1.0's stdio writer against the floor (the limit plus reading the
    cells), on one thread and on eight, and the rename on its own."""
    for folder in ("shm", "disk"):
        for size in SIZES:
            w_ms = single[folder, size, "writer"][0]
            s_ms = single[folder, size, "stdio_1_0"][0]
            floor_ms = single[folder, size, "limit"][0] + single[folder, size, "read_source"][0]
            rows.append(floor_row(folder, size, floors[folder, size], ratio))
            rows.append((f"writer, 1 thread, {size}, {folder}", f"{w_ms:.2f} ms/file",
                         "1.0 writer (stdio, 48 KiB, SSE2)", f"{s_ms:.2f} ms/file",
                         "1.0 ÷ floor " + ratio(f"stdio_1_0_over_floor_{size}_1t_{folder}",
                                                s_ms / floor_ms)
                         + ", writer ÷ 1.0 " + ratio(f"writer_over_stdio_1_0_{size}_1t_{folder}",
                                                     w_ms / s_ms)))
            h_ms = single[folder, size, "writer_1_1"][0]
            rows.append((f"1.1 writer (closed, then MoveFileEx), 1 thread, {size}, {folder}",
                         f"{h_ms:.2f} ms/file", "floor (limit + reading the cells)",
                         f"{floor_ms:.2f} ms/file", "÷ floor " +
                         ratio(f"writer_1_1_over_floor_{size}_1t_{folder}", h_ms / floor_ms)))
            r_ms = single[folder, size, "rename"][0]
            rows.append((f"rename alone (MoveFileEx over the name), {size}, {folder}",
                         f"{r_ms * 1e3:.0f} µs/file", "writer, its rename included",
                         f"{w_ms:.2f} ms/file", "rename ÷ writer " +
                         ratio(f"rename_share_of_writer_{size}_{folder}", r_ms / w_ms)))
            # Eight threads: seconds per file of each method, from files/s.
            w8, l8, r8, s8, h8 = (1 / threads[folder, size, 8, m][0] for m in
                                  ("writer", "limit", "read_source", "stdio_1_0",
                                   "writer_1_1"))
            rows.append((f"writer, 8 threads, {size}, {folder}", f"{1 / w8:.0f} files/s",
                         "floor (limit + reading the cells) on 8 threads",
                         f"{1 / (l8 + r8):.0f} files/s",
                         "writer ÷ floor " + ratio(f"writer_over_floor_{size}_8t_{folder}",
                                                   w8 / (l8 + r8))
                         + ", 1.0 ÷ floor " + ratio(f"stdio_1_0_over_floor_{size}_8t_{folder}",
                                                    s8 / (l8 + r8))
                         + ", 1.1 writer ÷ floor "
                         + ratio(f"writer_1_1_over_floor_{size}_8t_{folder}", h8 / (l8 + r8))))


def writer_rows(single, threads, floors, rows, ratio):
    """The writer against the limit and one fwrite per pixel, and on 1 to 16 threads."""
    for folder in ("shm", "disk"):
        for size in SIZES:
            w_ms, w_mb = single[folder, size, "writer"]
            l_ms, l_mb = single[folder, size, "limit"]
            p_ms, p_mb = single[folder, size, "per_pixel"]
            rows.append((f"writer, {size}, {folder}", f"{w_ms:.2f} ms/file, {w_mb:.0f} MB/s",
                         "limit (one fwrite per file)", f"{l_ms:.2f} ms/file, {l_mb:.0f} MB/s",
                         "writer ÷ limit " + ratio(f"writer_over_limit_{size}_{folder}",
                                                   w_ms / l_ms)))
            rows.append((f"writer, {size}, {folder}", f"{w_ms:.2f} ms/file, {w_mb:.0f} MB/s",
                         "one 3-byte fwrite per pixel", f"{p_ms:.2f} ms/file, {p_mb:.0f} MB/s",
                         "per-pixel ÷ writer " + ratio(f"per_pixel_over_writer_{size}_{folder}",
                                                       p_ms / w_ms)))
            r_ms = single[folder, size, "read_source"][0]
            rows.append((f"reading the RGBA source alone, {size}, {folder}",
                         f"{r_ms:.2f} ms/image", "limit (one fwrite per file)",
                         f"{l_ms:.2f} ms/file", "floor (limit + read) ÷ limit " +
                         ratio(f"floor_over_limit_{size}_{folder}", (l_ms + r_ms) / l_ms)))
    for folder in ("shm", "disk"):
        w1 = threads[folder, THREADS_SIZE, 1, "writer"][0]
        l1 = threads[folder, THREADS_SIZE, 1, "limit"][0]
        for count in (1, 2, 4, 8, 16):
            w_fps, w_mb = threads[folder, THREADS_SIZE, count, "writer"]
            l_fps, l_mb = threads[folder, THREADS_SIZE, count, "limit"]
            rows.append((f"writer, {count} threads, {THREADS_SIZE}, {folder}",
                         f"{w_fps:.0f} files/s, {w_mb:.0f} MB/s, ×{w_fps / w1:.2f}",
                         f"limit on {count} threads", f"{l_fps:.0f} files/s, {l_mb:.0f} MB/s, "
                         f"×{l_fps / l1:.2f}",
                         "writer scaling " + ratio(f"writer_scaling_{count}t_{folder}", w_fps / w1)
                         + ", limit scaling " + ratio(f"limit_scaling_{count}t_{folder}", l_fps / l1)
                         + ", writer ÷ limit " + ratio(f"writer_over_limit_{count}t_{folder}",
                                                       l_fps / w_fps)))
    floor_rows(single, threads, floors, rows, ratio)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("build", help="the build folder (bin/, standin/)")
    parser.add_argument("--reps", type=int, default=7, help="repetitions per figure")
    parser.add_argument("--run-reps", type=int, default=5, help="repetitions per whole run")
    parser.add_argument("--quick", action="store_true",
                        help="only the whole runs at the sizes users get, in RAM, 3 runs each, "
                             "and the writer on one thread at 512x270 in RAM")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    cache = os.path.join(build, "releases")
    releases = {"previous_release": release_exe(source, cache)}
    if not args.quick:
        releases["release_1_0_0"] = release_exe(source, cache, "1.0.0")
    folders = {"shm": tempfile.mkdtemp(prefix="raw2ppm-bench-", dir="/dev/shm"),
               "disk": tempfile.mkdtemp(prefix="bench-out-", dir=build)}
    if args.quick:
        say("make bench-quick: only the headline whole runs, 240x135 and 480x270 into RAM, "
            "3 runs each, and the writer on one thread at 512x270 (make bench: disk too, 5 runs "
            "each, 12 000 frames, and every other figure)")
    rows, ratios = [], []
    started = time.monotonic()

    def ratio(name, value):
        ratios.append((name, value))
        return f"{value:.2f}"

    try:
        with wine_held(build):
            user_folders = {"shm": folders["shm"]} if args.quick else folders
            user = user_size_figures(build, releases, folders["shm"], user_folders,
                                     3 if args.quick else args.run_reps)
            table, lines = user_size_rows(user)
            rows += table
            ratios += lines
            if args.quick:
                quick_writer_rows(os.path.join(build, "bin", "writer_bench.exe"), folders["shm"],
                                  args.reps, rows, ratio)
            else:
                single, threads, floors = writer_figures(
                    os.path.join(build, "bin", "writer_bench.exe"), folders, args.reps)
                writer_rows(single, threads, floors, rows, ratio)
                whole_run_rows(*whole_run_figures(build, folders, args.run_reps), rows, ratio)
            say(f"previous release: {VERSION} at {COMMIT[:7]}; measured in "
                f"{time.monotonic() - started:.0f} s")
            print_table(rows, ratios)
    finally:
        for path in folders.values():
            shutil.rmtree(path, ignore_errors=True)


if __name__ == "__main__":
    main()
