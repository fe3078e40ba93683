#!/usr/bin/env python3
"""Runs raw2ppm's benchmarks under Wine and prints one table, then one `name: value` line per ratio.

Every figure is the median of several repetitions and is measured in the same run as its baseline.
"""
import argparse
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WINE = ["/usr/bin/env", "WINEDEBUG=-all", "/usr/lib/wine/wine64"]
SIZES = ["512x270", "1536x810"]
THREADS_SIZE = "1536x810"
# Files per thread in a threaded batch, about 60 MB of them at either size.
FILES_PER_THREAD = {"1536x810": 16, "512x270": 144}
CLIP_FPS = 25  # the stand-in clip's rate, so that the tool takes every frame


def wine_path(path):
    """Wine maps the Unix root to drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_writer_bench(exe, args):
    """The figure lines of one writer_bench run; anything else it printed is shown, not parsed."""
    out = subprocess.run(WINE + [exe] + args, check=True, capture_output=True, text=True).stdout
    fields = {"single": 5, "threads": 6}[args[0]]
    lines = [line.split("\t") for line in out.splitlines() if line]
    for line in lines:
        if len(line) != fields or line[0] != args[0]:
            print("writer_bench printed: %r" % "\t".join(line), file=sys.stderr)
    return [line for line in lines if len(line) == fields and line[0] == args[0]]


def writer_figures(exe, folders, reps):
    """{(folder, size, method): (ms per file, MB/s)} and
    {(folder, size, threads, method): (files/s, MB/s)}."""
    single, threads = {}, {}
    for name, path in folders.items():
        for _, size, method, ms, mbps in run_writer_bench(
                exe, ["single", wine_path(path), str(reps)] + SIZES):
            single[name, size, method] = (float(ms), float(mbps))
        for size in SIZES:
            for _, _, count, method, fps, mbps in run_writer_bench(
                    exe, ["threads", wine_path(path), str(reps), size,
                          str(FILES_PER_THREAD[size])]):
                threads[name, size, int(count), method] = (float(fps), float(mbps))
    return single, threads


def timed_run(command, expected_status=0):
    """Wall seconds and peak resident set (bytes) of one process, from wait4's resource usage."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    error = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if process.returncode != expected_status:
        sys.exit(f"{command[0]} failed ({process.returncode}): {error}")
    return seconds, usage.ru_maxrss * 1024


def count_files(folder):
    return len([n for n in os.listdir(folder) if n.endswith(".ppm")])


def fresh_folder(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


class WholeRuns:
    """raw2ppm.exe in clip mode with the stand-in library next to ffmpeg writing the same frames."""

    def __init__(self, build, work, clip_frames=500):
        self.install = fresh_folder(os.path.join(work, "tool"))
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

    def raw2ppm(self, out, frames):
        fresh_folder(out)
        seconds, peak = timed_run(WINE + [self.exe, "--clip", wine_path(self.clip), wine_path(out),
                                          str(CLIP_FPS), str(frames // CLIP_FPS)])
        if count_files(out) != frames:
            sys.exit(f"raw2ppm wrote {count_files(out)} files, not {frames}")
        return seconds, peak

    def unbounded(self, out, frames):
        """The same run with every read job started at once, as release 1.0 did."""
        fresh_folder(out)
        seconds, _ = timed_run(WINE + [self.unbounded_exe, "--clip", wine_path(self.clip),
                                       wine_path(out), str(CLIP_FPS), str(frames // CLIP_FPS)])
        if count_files(out) != frames:
            sys.exit(f"raw2ppm (unbounded) wrote {count_files(out)} files, not {frames}")
        return seconds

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
        out = fresh_folder(os.path.join(self.work, "held"))
        seconds, peak = timed_run(WINE + [exe, "--clip", wine_path(self.holding_clip),
                                          wine_path(out), "100", str(frames // 100)])
        if count_files(out) != frames:
            sys.exit(f"{exe} wrote {count_files(out)} files, not {frames}")
        return peak

    def start_up(self):
        """The tool printing its usage text: Wine's start-up and the tool's own, nothing else."""
        return timed_run(WINE + [self.exe], expected_status=2)[0]

    def ffmpeg(self, out, frames):
        fresh_folder(out)
        # One frame of raw RGBA, read again for every output frame, like the stand-in's reused image.
        seconds, _ = timed_run(["ffmpeg", "-nostdin", "-loglevel", "error", "-stream_loop",
                                str(frames - 1), "-f", "rawvideo", "-pix_fmt", "rgba", "-s",
                                "1536x810", "-i", self.frame, "-frames:v", str(frames), "-f",
                                "image2", "-c:v", "ppm", os.path.join(out, "f_%05d.ppm")])
        if count_files(out) != frames:
            sys.exit(f"ffmpeg wrote {count_files(out)} files, not {frames}")
        return seconds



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
    work = tempfile.mkdtemp(prefix="raw2ppm-bench-", dir=folders["shm"])
    try:
        runs = WholeRuns(build, work, frames)
        figures = {}
        for name, path in folders.items():
            out = os.path.join(path, "frames")
            tool, ff = [], []
            for rep in range(reps):
                # Take turns so that both share the machine's noise.
                order = [("raw2ppm", tool), ("ffmpeg", ff)]
                for kind, times in order if rep % 2 == 0 else reversed(order):
                    if kind == "raw2ppm":
                        times.append(runs.raw2ppm(out, frames)[0])
                    else:
                        times.append(runs.ffmpeg(out, frames))
            shutil.rmtree(out, ignore_errors=True)
            figures[name] = (frames / statistics.median(tool), frames / statistics.median(ff))
        figures["start-up"] = statistics.median(runs.start_up() for _ in range(reps))
        figures["window"] = window_figures(runs, folders["shm"], reps, frames)
        peaks = {}
        out = os.path.join(folders["shm"], "frames")
        for count in (50, 500):
            peaks[count] = statistics.median(runs.raw2ppm(out, count)[1] for _ in range(3))
        shutil.rmtree(out, ignore_errors=True)
        return figures, peaks
    finally:
        shutil.rmtree(work, ignore_errors=True)


def window_figures(runs, shm, reps, frames):
    """Frames/s with the window against every job started at once, and against the stream to a
    reader that discards; peak memory on a library that holds read frames until decoded."""
    out = os.path.join(shm, "frames")
    times = {"bounded": [], "unbounded": [], "stream": [], "pipe": []}
    for rep in range(reps):
        order = list(times) if rep % 2 == 0 else list(reversed(times))
        for kind in order:
            if kind == "bounded":
                times[kind].append(runs.raw2ppm(out, frames)[0])
            elif kind == "unbounded":
                times[kind].append(runs.unbounded(out, frames))
            elif kind == "pipe":
                times[kind].append(runs.pipe(frames))
            else:
                times[kind].append(runs.stream(frames))
    shutil.rmtree(out, ignore_errors=True)
    fps = {kind: frames / statistics.median(t) for kind, t in times.items()}
    peaks = {count: statistics.median(runs.holding_peak(runs.exe, count) for _ in range(3))
             for count in (200, 2000)}
    # Every frame held at once: 2000 would take over 8 GB, so the unbounded run stops at 500.
    unbounded = {count: runs.holding_peak(runs.unbounded_exe, count) for count in (200, 500)}
    return fps, peaks, unbounded


def window_rows(window, rows, ratio):
    fps, peaks, unbounded = window
    rows.append(("raw2ppm.exe --clip with its window, 500 frames 1536x810, shm",
                 f"{fps['bounded']:.1f} frames/s", "every read job started at once",
                 f"{fps['unbounded']:.1f} frames/s", "bounded ÷ unbounded " +
                 ratio("bounded_over_unbounded_fps", fps["bounded"] / fps["unbounded"])))
    rows.append(("raw2ppm.exe --clip to - into a reader that discards, 500 frames 1536x810",
                 f"{fps['stream']:.1f} frames/s", "the same run into files in shm",
                 f"{fps['bounded']:.1f} frames/s", "stream ÷ files " +
                 ratio("stream_over_files_fps", fps["stream"] / fps["bounded"])))
    rows.append(("raw2ppm.exe --clip to - into a reader that discards, 500 frames 1536x810",
                 f"{fps['stream']:.1f} frames/s", "the same bytes alone through the same pipe",
                 f"{fps['pipe']:.1f} frames/s", "stream ÷ pipe " +
                 ratio("stream_over_pipe_fps", fps["stream"] / fps["pipe"])))
    rows.append(("peak RSS, fifo library holding 4 MiB per read frame, 2000 frames",
                 f"{peaks[2000] / 2**20:.1f} MiB", "the same, 200 frames",
                 f"{peaks[200] / 2**20:.1f} MiB",
                 "2000 ÷ 200 " + ratio("peak_memory_held_2000_over_200", peaks[2000] / peaks[200])))
    rows.append(("peak RSS of that run, every read job started at once, 500 frames",
                 f"{unbounded[500] / 2**20:.1f} MiB", "the same, 200 frames",
                 f"{unbounded[200] / 2**20:.1f} MiB", "500 ÷ 200 " +
                 ratio("unbounded_peak_memory_held_500_over_200", unbounded[500] / unbounded[200])))


def floor_rows(single, threads, rows, ratio):
    """The writer and release 1.0's stdio writer against the floor (the limit plus reading the
    cells), on one thread and on eight, and the rename on its own."""
    for folder in ("shm", "disk"):
        for size in SIZES:
            w_ms = single[folder, size, "writer"][0]
            s_ms = single[folder, size, "stdio_1_0"][0]
            floor_ms = single[folder, size, "limit"][0] + single[folder, size, "read_source"][0]
            rows.append((f"writer, 1 thread, {size}, {folder}", f"{w_ms:.2f} ms/file",
                         "floor (limit + reading the cells)", f"{floor_ms:.2f} ms/file",
                         "writer ÷ floor " + ratio(f"writer_over_floor_{size}_1t_{folder}",
                                                   w_ms / floor_ms)))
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


def print_table(single, threads, whole, peaks):
    rows, ratios = [], []

    def ratio(name, value):
        ratios.append((name, value))
        return f"{value:.2f}"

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
    floor_rows(single, threads, rows, ratio)
    if whole:
        start_up = whole.pop("start-up")
        window_rows(whole.pop("window"), rows, ratio)
        for folder, (tool, ff) in whole.items():
            rows.append((f"raw2ppm.exe --clip, 500 frames 1536x810, {folder}", f"{tool:.1f} frames/s",
                         "ffmpeg rawvideo rgba → image2 ppm", f"{ff:.1f} frames/s",
                         "raw2ppm ÷ ffmpeg " + ratio(f"raw2ppm_over_ffmpeg_fps_{folder}", tool / ff)))
        rows.append(("raw2ppm.exe start-up under Wine (usage text only)",
                     f"{start_up * 1e3:.0f} ms", "", "", ""))
        rows.append(("raw2ppm.exe peak RSS, 500 frames", f"{peaks[500] / 2**20:.1f} MiB",
                     "the same, 50 frames", f"{peaks[50] / 2**20:.1f} MiB",
                     "500 ÷ 50 " + ratio("peak_memory_500_over_50", peaks[500] / peaks[50])))
    header = ("measured", "raw2ppm", "baseline", "baseline figure", "ratio")
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print()
    for name, value in ratios:
        print(f"{name}: {value:.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("build", help="the build folder (bin/, standin/)")
    parser.add_argument("--reps", type=int, default=7, help="repetitions per figure")
    parser.add_argument("--run-reps", type=int, default=5, help="repetitions per whole run")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    folders = {"shm": tempfile.mkdtemp(prefix="raw2ppm-bench-", dir="/dev/shm"),
               "disk": tempfile.mkdtemp(prefix="bench-out-", dir=build)}
    # Closing its standard input ends it, whatever happens here.
    hold = subprocess.Popen(WINE + [os.path.join(build, "bin", "hold_wine.exe")],
                            stdin=subprocess.PIPE)
    try:
        single, threads = writer_figures(os.path.join(build, "bin", "writer_bench.exe"), folders,
                                         args.reps)
        whole, peaks = None, None
        if os.path.exists(os.path.join(build, "standin", "BlackmagicRawAPI.dll")):
            whole, peaks = whole_run_figures(build, folders, args.run_reps)
        else:
            print("stand-in library not built: no whole-run figures", file=sys.stderr)
        print_table(single, threads, whole, peaks)
    finally:
        hold.stdin.close()
        hold.wait(timeout=60)
        for path in folders.values():
            shutil.rmtree(path, ignore_errors=True)


if __name__ == "__main__":
    main()
