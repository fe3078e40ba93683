#!/usr/bin/env python3
"""Stills under Wine: whole runs writing PNG and JPEG files against PPM in the same run and against
ffmpeg writing the same format from the same frames (`-c:v png`, `-c:v mjpeg -q:v 3`), at the
sizes HD and UHD footage give (240x135, 480x270); and a card's contact sheets (--count 12 --sheet
4x3 --width 320, one sheet per clip) against the same card as frames. Everything in RAM. Prints
encoder_bench.exe's lines (each encoder on one image, one thread), then one table, then one
`name: value` line per ratio.

    stills_bench.py BUILD [--frames 600] [--clips 300] [--reps 3]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from measure import WINE, timed_run, wine_held, wine_path  # noqa: E402
from measure import print_table  # noqa: E402

SIZES = {"240x135": (1920, 1080), "480x270": (3840, 2160)}
FORMATS = (".ppm", ".png", ".jpg")
FFMPEG = {".png": ["-c:v", "png"], ".jpg": ["-c:v", "mjpeg", "-q:v", "3"]}


def write_clip(path, frames, size):
    workers = min(os.cpu_count() or 4, 64)
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"RAW2PPM STANDIN CLIP 1\nframes {frames}\nrate 24\nsize {size[0]} {size[1]}\n"
                f"workers {workers}\nfast\n")


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def files_in(folder, ext):
    return sum(name.endswith(ext) for _, _, names in os.walk(folder) for name in names)


class Stills:
    def __init__(self, build, work, frames, clips):
        self.work = work
        tool = fresh(os.path.join(work, "tool"))
        shutil.copy(os.path.join(build, "bin", "raw2ppm.exe"), tool)
        shutil.copy(os.path.join(build, "standin", "BlackmagicRawAPI.dll"), tool)
        self.exe = os.path.join(tool, "raw2ppm.exe")
        self.frames = frames
        self.clips = {}
        for name, size in SIZES.items():
            self.clips[name] = os.path.join(work, f"clip-{name}.braw")
            write_clip(self.clips[name], frames, size)
        self.card = fresh(os.path.join(work, "card"))
        for n in range(1, clips + 1):
            write_clip(os.path.join(self.card, f"C{n:04d}.braw"), 240, SIZES["480x270"])
        self.card_clips = clips

    def tool(self, size, ext, out):
        """Every frame of the clip as numbered files of the extension's format."""
        seconds, _ = timed_run(WINE + [self.exe, "--name", "f_%05d" + ext, "--clip",
                                       wine_path(self.clips[size]), wine_path(fresh(out)), "24",
                                       str(self.frames // 24)])
        if files_in(out, ext) != self.frames:
            sys.exit(f"raw2ppm wrote {files_in(out, ext)} {ext} files, not {self.frames}")
        return seconds

    def ffmpeg(self, ppm_folder, ext, out):
        """ffmpeg reading the PPM files raw2ppm wrote and writing the same format."""
        seconds, _ = timed_run(["ffmpeg", "-nostdin", "-loglevel", "error", "-framerate", "24",
                                "-i", os.path.join(ppm_folder, "f_%05d.ppm")] + FFMPEG[ext]
                               + [os.path.join(fresh(out), "f_%05d" + ext)])
        if files_in(out, ext) != self.frames:
            sys.exit(f"ffmpeg wrote {files_in(out, ext)} {ext} files, not {self.frames}")
        return seconds

    def card_run(self, out, sheets):
        extra = ["--sheet", "4x3", "--width", "320", "--name", "s_%02d.png"] if sheets else []
        seconds, _ = timed_run(WINE + [self.exe, "--count", "12"] + extra + [
            "--clips", wine_path(fresh(out)), wine_path(self.card) + "\\*.braw"])
        want = self.card_clips * (1 if sheets else 12)
        ext = ".png" if sheets else ".ppm"
        if files_in(out, ext) != want:
            sys.exit(f"the card gave {files_in(out, ext)} files, not {want}")
        return seconds


def figures(stills, reps):
    out = os.path.join(stills.work, "out")
    ppm_folder = os.path.join(stills.work, "ppm")
    times = {}
    for rep in range(reps):
        for size in SIZES:
            kinds = [("raw2ppm", ext) for ext in FORMATS] + [("ffmpeg", ext) for ext in FFMPEG]
            for who, ext in (kinds if rep % 2 == 0 else reversed(kinds)):
                if who == "raw2ppm":
                    seconds = stills.tool(size, ext, out)
                else:
                    stills.tool(size, ".ppm", ppm_folder)  # the same frames, as files
                    seconds = stills.ffmpeg(ppm_folder, ext, out)
                times.setdefault((size, who, ext), []).append(seconds)
        for sheets in ((False, True) if rep % 2 == 0 else (True, False)):
            times.setdefault(("card", sheets), []).append(stills.card_run(out, sheets))
    return {key: statistics.median(value) for key, value in times.items()}


def table(f, stills):
    rows, ratios = [], []

    def ratio(name, value):
        ratios.append((name, value))
        return f"{value:.2f}"

    n = stills.frames
    for size in SIZES:
        ppm = n / f[(size, "raw2ppm", ".ppm")]
        for ext, name in ((".png", "png"), (".jpg", "jpeg")):
            mine = n / f[(size, "raw2ppm", ext)]
            theirs = n / f[(size, "ffmpeg", ext)]
            rows.append((f"{name.upper()} files, {size}, {n} frames, shm", f"{mine:.0f} files/s",
                         f"PPM files {ppm:.0f}/s, ffmpeg {' '.join(FFMPEG[ext])}",
                         f"{theirs:.0f} files/s",
                         "÷ PPM " + ratio(f"{name}_over_ppm_files_{size}", mine / ppm)
                         + ", ÷ ffmpeg " + ratio(f"{name}_over_ffmpeg_files_{size}",
                                                 mine / theirs)))
    frames = stills.card_clips * 12
    sheets = f[("card", True)]
    plain = f[("card", False)]
    rows.append((f"--count 12 --sheet 4x3 --width 320, {stills.card_clips} clips 3840x2160, shm",
                 f"{stills.card_clips / sheets:.1f} sheets/s ({frames / sheets:.0f} frames/s)",
                 "the same card as PPM frames", f"{frames / plain:.0f} frames/s",
                 "sheets ÷ frames " + ratio("sheet_card_over_frames_card_fps", plain / sheets)))
    print_table(rows, ratios)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("build", help="the build folder (bin/, standin/)")
    parser.add_argument("--frames", type=int, default=600, help="frames of each clip")
    parser.add_argument("--clips", type=int, default=300, help="clips on the card")
    parser.add_argument("--reps", type=int, default=3, help="repetitions per figure")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="raw2ppm-stills-bench-", dir="/dev/shm")
    try:
        with wine_held(build):
            # Each encoder the tool could use, on one thread (what chose stb for PNG and JPEG).
            encoders = os.path.join(build, "bin", "encoder_bench.exe")
            if os.path.exists(encoders):
                print(subprocess.run(WINE + [encoders], capture_output=True, check=True,
                                     timeout=600).stdout.decode(), flush=True)
            stills = Stills(build, work, args.frames, args.clips)
            table(figures(stills, args.reps), stills)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
