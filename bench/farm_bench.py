#!/usr/bin/env python3
"""A card on a one-node Slurm cluster (tests/farm/cluster.py) through farm/slurm/card.sbatch, from
a stand-in library that takes 10 ms a frame: the whole card as one task (one --clips run) against
an array of one task per clip, 8 at a time; frames per second of each, from sbatch to the last
task's end, and a task's overhead from its start (its batch script) to its first frame file.
Prints one table, then one `name: value` line per figure.

    farm_bench.py BUILD [--clips 20] [--reps 3]
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "farm"))
from cluster import Cluster, ClusterError  # noqa: E402
from measure import Figure, print_table, say  # noqa: E402

CARD_SCRIPT = os.path.join(HERE, "..", "farm", "slurm", "card.sbatch")
CLIP_FRAMES = 240
RATE, FPS, SECONDS = 24, 24, 10  # every frame of each clip
DECODE_MS = 10
AT_ONCE = 8
RUN_TIMEOUT = 600

# raw2ppm under Wine; each run notes when its batch script started (from /proc, to 10 ms) and
# when raw2ppm was started, as seconds since the epoch.
WRAPPER = """#!/bin/sh
read up _ < /proc/uptime
started=$(cut -d' ' -f22 /proc/$PPID/stat)
now=$(date +%%s.%%N)
echo "$now $(echo "$up $started $(getconf CLK_TCK)" | awk '{ print $1 - $2 / $3 }')" \\
    > "%(marks)s/${SLURM_ARRAY_TASK_ID}-${SLURM_RESTART_COUNT:-0}.txt"
exec %(wine)s %(tool)s "$@"
"""


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def first_frame(folder):
    """The time the first frame file of a folder was written (its mtime)."""
    times = [os.stat(os.path.join(folder, n)).st_mtime for n in os.listdir(folder)
             if n.endswith(".ppm")]
    return min(times)


class Bench:
    def __init__(self, build, work, clips):
        self.work = work
        self.clips = clips
        tool = os.path.join(work, "tool")
        os.makedirs(tool)
        shutil.copy(os.path.join(build, "bin", "raw2ppm.exe"), tool)
        shutil.copy(os.path.join(build, "standin", "BlackmagicRawAPI.dll"), tool)
        card = os.path.join(work, "card")
        os.makedirs(card)
        # 1920x1080, decoding nearly free but for 10 ms a frame, one worker per core as in
        # clips_bench.py.
        workers = min(os.cpu_count() or 4, 64)
        self.names = ["C%04d" % n for n in range(1, clips + 1)]
        for name in self.names:
            write(os.path.join(card, name + ".braw"),
                  f"RAW2PPM STANDIN CLIP 1\nframes {CLIP_FRAMES}\nrate {RATE}\n"
                  f"size 1920 1080\nworkers {workers}\nfast\ndecode-ms {DECODE_MS}\n")
        self.list = os.path.join(card, "card.txt")
        write(self.list, "".join(n + ".braw\n" for n in self.names))
        self.marks = os.path.join(work, "marks")
        self.wrapper = os.path.join(work, "raw2ppm.sh")
        write(self.wrapper, WRAPPER % dict(marks=self.marks, wine="/usr/lib/wine/wine64",
                                           tool=os.path.join(tool, "raw2ppm.exe")))
        self.cluster = Cluster(os.path.join(work, "cluster"))

    def run(self, array, per_task):
        """Seconds from sbatch to the last task's end, and each task's seconds from its start to
        its first frame."""
        root = os.path.join(self.work, "stills")
        shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(self.marks, ignore_errors=True)
        os.makedirs(self.marks)
        env = dict(self.cluster.env, RAW2PPM="sh " + self.wrapper)
        start = time.perf_counter()
        job = self.cluster.sbatch([array, CARD_SCRIPT, root, str(FPS), str(SECONDS), self.list,
                                   str(per_task)], env=env, cwd=self.work)
        tasks = self.cluster.wait_ended([job], RUN_TIMEOUT)[job]
        seconds = time.perf_counter() - start
        bad = {k: (f["JobState"], f["ExitCode"], f["Restarts"]) for k, f in tasks.items()
               if (f["JobState"], f["ExitCode"], f["Restarts"]) != ("COMPLETED", "0:0", "0")}
        if bad:
            sys.exit(f"tasks did not all complete at once: {bad}")
        files = sum(len([n for n in os.listdir(os.path.join(root, name)) if n.endswith(".ppm")])
                    for name in self.names)
        if files != self.clips * CLIP_FRAMES:
            sys.exit(f"the card gave {files} frames, not {self.clips * CLIP_FRAMES}")
        overheads = []
        for task in tasks:
            with open(os.path.join(self.marks, f"{task}-0.txt")) as f:
                raw2ppm_started, script_age = (float(v) for v in f.read().split())
            folder = os.path.join(root, self.names[(task - 1) * per_task])
            overheads.append(first_frame(folder) - (raw2ppm_started - script_age))
        return seconds, overheads


def figures(bench, reps):
    one, array, one_overhead, task_overhead = Figure(), Figure(), [], []
    frames = bench.clips * CLIP_FRAMES
    for rep in range(reps):
        for kind in (("one", "array") if rep % 2 == 0 else ("array", "one")):
            if kind == "one":
                seconds, overheads = bench.run("--array=1", bench.clips)
                one.add(seconds)
                one_overhead += overheads
            else:
                seconds, overheads = bench.run(f"--array=1-{bench.clips}%{AT_ONCE}", 1)
                array.add(seconds)
                task_overhead += overheads
            say(f"{kind}: {frames / seconds:.1f} frames/s, start to first frame "
                f"{statistics.median(overheads):.2f} s")
    return one, array, one_overhead, task_overhead


def print_figures(bench, one, array, one_overhead, task_overhead):
    frames = bench.clips * CLIP_FRAMES
    ratio = one.median / array.median
    rows = [(f"a card of {bench.clips} clips × {CLIP_FRAMES} frames, {DECODE_MS} ms a frame, as "
             f"a Slurm array of one task per clip, {AT_ONCE} at a time (sbatch to last end)",
             array.rate_text(frames, "frames/s"), "the card as one task (one --clips run)",
             one.rate_text(frames, "frames/s"), f"array ÷ one run {ratio:.2f}"),
            ("a task's start (its batch script) to its first frame file",
             Figure(task_overhead).text("s"), "the one --clips task's",
             Figure(one_overhead).text("s"), "")]
    print_table(rows, [("array_over_one_run_fps", ratio),
                       ("task_start_to_first_frame_s", statistics.median(task_overhead))])


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("build", help="the build folder (bin/, standin/)")
    parser.add_argument("--clips", type=int, default=20, help="clips on the card")
    parser.add_argument("--reps", type=int, default=3, help="repetitions per figure")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="raw2ppm-farm-bench-", dir="/dev/shm")
    try:
        bench = Bench(os.path.abspath(args.build), work, args.clips)
        with bench.cluster:
            print_figures(bench, *figures(bench, args.reps))
    except ClusterError as e:
        sys.exit(f"the cluster did not start or answer: {e}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
