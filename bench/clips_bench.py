#!/usr/bin/env python3
"""Many clips in one run under Wine: raw2ppm.exe --clips over a card of stand-in clips against a
loop of one process per clip and against one long clip of as many sampled frames; peak memory
with 10 times the clips; --resume on a folder where every frame or half of them exist against a
full run.
Prints one table, then one `name: value` line per ratio. Every baseline is measured in this run.

    clips_bench.py BUILD [--clips 300] [--reps 3]
"""
import argparse
import os
import shlex
import shutil
import statistics
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from measure import WINE, timed_run, wine_held, wine_path  # noqa: E402
from measure import print_table as show_table  # noqa: E402

CLIP_FRAMES = 240
RATE, FPS, SECONDS = 24, 2, 6  # a step of 12 frames, 12 frames from each clip
SAMPLED = FPS * SECONDS
DECODE_MS = 10


def write_clip(path, frames, decode_ms=0):
    """1920x1080 (an eighth: 240x135), `fast`: decoding costs almost nothing, unless decode_ms
    makes each frame take that long, as a real decoder would. One worker per core, as a decoding
    library would use."""
    workers = min(os.cpu_count() or 4, 64)
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"RAW2PPM STANDIN CLIP 1\nframes {frames}\nrate {RATE}\nsize 1920 1080\n"
                f"workers {workers}\nfast\ndecode-ms {decode_ms}\n")


def count_files(root):
    return sum(len([n for n in names if n.endswith(".ppm")]) for _, _, names in os.walk(root))


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


class Card:
    def __init__(self, build, work, clips):
        self.work = work
        self.tool = fresh(os.path.join(work, "tool"))
        shutil.copy(os.path.join(build, "bin", "raw2ppm.exe"), self.tool)
        shutil.copy(os.path.join(build, "standin", "BlackmagicRawAPI.dll"), self.tool)
        self.exe = os.path.join(self.tool, "raw2ppm.exe")
        self.cards = {}
        for count in sorted({clips, max(1, clips // 10)}):
            card = fresh(os.path.join(work, f"card{count}"))
            for n in range(1, count + 1):
                write_clip(os.path.join(card, f"C{n:04d}.braw"), CLIP_FRAMES)
            self.cards[count] = card
        self.long_clip = os.path.join(work, "long.braw")
        write_clip(self.long_clip, CLIP_FRAMES * clips)
        # The same card and clip from a library that takes 10 ms a frame.
        self.slow_card = fresh(os.path.join(work, "slow-card"))
        for n in range(1, clips + 1):
            write_clip(os.path.join(self.slow_card, f"C{n:04d}.braw"), CLIP_FRAMES, DECODE_MS)
        self.slow_clip = os.path.join(work, "slow-long.braw")
        write_clip(self.slow_clip, CLIP_FRAMES * clips, DECODE_MS)
        self.clips = clips

    def many(self, out, count, resume=False, ledger=None, slow=False):
        """One --clips run over the card of count clips (or the slow library's card), by
        pattern; out "-" streams."""
        env = dict(os.environ, RAW2PPM_STANDIN_LEDGER=wine_path(ledger)) if ledger else None
        card = self.slow_card if slow else self.cards[count]
        command = WINE + [self.exe] + (["--resume"] if resume else []) + [
            "--clips", "-" if out == "-" else wine_path(out), str(FPS), str(SECONDS),
            wine_path(card) + "\\*.braw"]
        if out == "-":
            return discarded(command), 0
        seconds, peak = timed_run(command, env=env)
        if count_files(out) != count * SAMPLED:
            sys.exit(f"--clips wrote {count_files(out)} files, not {count * SAMPLED}")
        return seconds, peak

    def slow_stream(self, many):
        """The card or the long clip of the slow library, to a reader that discards."""
        if many:
            return discarded(WINE + [self.exe, "--clips", "-", str(FPS), str(SECONDS),
                                     wine_path(self.slow_card) + "\\*.braw"])
        return discarded(WINE + [self.exe, "--clip", wine_path(self.slow_clip), "-", str(FPS),
                                 str(SECONDS * self.clips)])

    def loop(self, out):
        """One process per clip, as a shell loop runs them."""
        card = self.cards[self.clips]
        start = time.perf_counter()
        for name in sorted(os.listdir(card)):
            folder = os.path.join(out, name[:-5])
            os.makedirs(folder)
            timed_run(WINE + [self.exe, "--clip", wine_path(os.path.join(card, name)),
                              wine_path(folder), str(FPS), str(SECONDS)])
        seconds = time.perf_counter() - start
        if count_files(out) != self.clips * SAMPLED:
            sys.exit(f"the loop wrote {count_files(out)} files, not {self.clips * SAMPLED}")
        return seconds

    def one_clip(self, out):
        """One clip as long as the card, sampled the same: the limit of any batching."""
        command = WINE + [self.exe, "--clip", wine_path(self.long_clip),
                          "-" if out == "-" else wine_path(out), str(FPS),
                          str(SECONDS * self.clips)]
        if out == "-":
            return discarded(command)
        seconds, _ = timed_run(command)
        if count_files(out) != self.clips * SAMPLED:
            sys.exit(f"the long clip wrote {count_files(out)} files, not {self.clips * SAMPLED}")
        return seconds


def discarded(command):
    """Seconds of a run whose standard output goes into a reader that discards it."""
    line = " ".join(shlex.quote(a) for a in command) + " | dd of=/dev/null bs=1M status=none"
    return timed_run(["sh", "-ec", line])[0]


def remove_every_other_frame(root):
    removed = 0
    for folder, _, names in os.walk(root):
        for name in sorted(n for n in names if n.endswith(".ppm"))[::2]:
            os.remove(os.path.join(folder, name))
            removed += 1
    return removed


def started_reads(ledger):
    with open(ledger, encoding="utf-8") as f:
        for line in f:
            if line.startswith("started-reads "):
                return int(line.split()[1])
    sys.exit("no started-reads in the ledger")


def figures(card, shm, reps):
    out = os.path.join(shm, "out")
    # Into folders, and into the stream, where no folder of thousands of files weighs on the
    # long clip (Wine looks names up by reading the folder).
    times = {"clips": [], "one": [], "clips-stream": [], "one-stream": [], "clips-slow": [],
             "one-slow": []}
    for rep in range(reps):
        for kind in (list(times) if rep % 2 == 0 else reversed(list(times))):
            if kind.endswith("slow"):
                times[kind].append(card.slow_stream(kind.startswith("clips")))
                continue
            target = "-" if kind.endswith("stream") else fresh(out)
            times[kind].append(card.many(target, card.clips)[0] if kind.startswith("clips")
                               else card.one_clip(target))
    fresh(out)
    loop = card.loop(out)  # a few hundred processes: once is enough to see the cost
    small = min(card.cards)
    peaks = {count: statistics.median(card.many(fresh(out), count)[1] for _ in range(3))
             for count in card.cards}
    # --resume over the complete card (all that is left is the proof), then after half of every
    # clip's frames were lost: no read job for the kept ones. With the library that takes 10 ms a
    # frame, so that what resuming saves shows. The full run is a first try with --resume into
    # empty folders, which leaves the proof the retries keep by. Each full run and the resumed
    # ones after it, back to back, so that all meet the same load.
    full, complete, resumed, reads = [], [], [], []
    ledger = os.path.join(card.work, "ledger.txt")
    for _ in range(reps):
        fresh(out)
        full.append(card.many(out, card.clips, resume=True, slow=True)[0])
        complete.append(card.many(out, card.clips, resume=True, ledger=ledger, slow=True)[0])
        reads.append((started_reads(ledger), 0))
        kept = card.clips * SAMPLED - remove_every_other_frame(out)
        resumed.append(card.many(out, card.clips, resume=True, ledger=ledger, slow=True)[0])
        reads.append((started_reads(ledger), card.clips * SAMPLED - kept))
    shutil.rmtree(out, ignore_errors=True)
    median = {kind: statistics.median(t) for kind, t in times.items()}
    return dict(median, loop=loop, peaks=peaks, small=small, full=statistics.median(full),
                complete=statistics.median(complete), resume=statistics.median(resumed),
                reads=reads)


def print_table(f, clips):
    frames = clips * SAMPLED
    rows, ratios = [], []

    def ratio(name, value):
        ratios.append((name, value))
        return f"{value:.2f}"

    clips_fps = frames / f["clips"]
    rows.append((f"--clips, {clips} clips × {SAMPLED} frames 1920x1080, shm",
                 f"{clips_fps:.1f} frames/s", f"a loop of {clips} single-clip processes",
                 f"{frames / f['loop']:.1f} frames/s",
                 "clips ÷ loop " + ratio("clips_over_loop_fps", f["loop"] / f["clips"])))
    rows.append((f"--clips to -, {clips} clips × {SAMPLED} frames, into a reader that discards",
                 f"{frames / f['clips-stream']:.1f} frames/s",
                 f"one clip of {frames} sampled frames to -",
                 f"{frames / f['one-stream']:.1f} frames/s", "clips ÷ one clip " +
                 ratio("clips_over_one_clip_fps", f["one-stream"] / f["clips-stream"])))
    rows.append((f"--clips to -, the same from a library taking {DECODE_MS} ms a frame",
                 f"{frames / f['clips-slow']:.1f} frames/s", "one clip of as many frames from it",
                 f"{frames / f['one-slow']:.1f} frames/s", "clips ÷ one clip " +
                 ratio("clips_over_one_clip_decoding_fps", f["one-slow"] / f["clips-slow"])))
    rows.append((f"--clips, {clips} clips × {SAMPLED} frames 1920x1080, shm",
                 f"{clips_fps:.1f} frames/s", f"one clip of {frames} sampled frames, one folder",
                 f"{frames / f['one']:.1f} frames/s", "clips ÷ one clip " +
                 ratio("clips_over_one_clip_files_fps", f["one"] / f["clips"])))
    big, small = f["peaks"][clips], f["peaks"][f["small"]]
    rows.append((f"--clips peak RSS, {clips} clips", f"{big / 2**20:.1f} MiB",
                 f"the same, {f['small']} clips", f"{small / 2**20:.1f} MiB",
                 f"{clips} ÷ {f['small']} " +
                 ratio(f"clips_peak_memory_{clips}_over_{f['small']}", big / small)))
    rows.append((f"--resume, every frame there ({f['reads'][0][0]} read jobs)",
                 f"{f['complete']:.2f} s",
                 "the full --clips run before it (both --resume, 10 ms a frame)",
                 f"{f['full']:.2f} s",
                 "complete ÷ full " + ratio("resume_all_over_full_time", f["complete"] / f["full"])))
    reads = ", ".join(f"{got} read jobs for {want} missing" for got, want in f["reads"][1:2])
    rows.append((f"--resume, half of every clip's frames there ({reads})",
                 f"{f['resume']:.2f} s", "the full --clips run before it (both --resume, 10 ms a frame)",
                 f"{f['full']:.2f} s",
                 "resume ÷ full " + ratio("resume_half_over_full_time", f["resume"] / f["full"])))
    show_table(rows, ratios)
    if any(got != want for got, want in f["reads"]):
        sys.exit(f"--resume started read jobs for kept frames: {f['reads']}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("build", help="the build folder (bin/, standin/)")
    parser.add_argument("--clips", type=int, default=300, help="clips on the card")
    parser.add_argument("--reps", type=int, default=3, help="repetitions per figure")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    shm = tempfile.mkdtemp(prefix="raw2ppm-clips-bench-", dir="/dev/shm")
    try:
        with wine_held(build):
            card = Card(build, shm, args.clips)
            print_table(figures(card, shm, args.reps), args.clips)
    finally:
        shutil.rmtree(shm, ignore_errors=True)


if __name__ == "__main__":
    main()
