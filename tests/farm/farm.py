#!/usr/bin/env python3
"""raw2ppm as a farm task on a real scheduler: the README's Slurm scripts (farm/slurm/), run as
they stand on a one-node Slurm cluster of the case's own (cluster.py), with raw2ppm.exe under Wine
next to the stand-in library. Tasks are requeued while they run (SIGTERM ends raw2ppm under Wine
at once, as a pre-emption does) and stopped with `scancel --signal=INT --full`; every frame they
leave is checked against the stand-in's pixel rule, and each run's stand-in ledger shows which
frames it asked for.

    farm.py --list                                           names of all cases
    farm.py --tool EXE --standin DLL --work DIR [--wine LOADER] [CASE...]
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from cluster import Cluster, ClusterError  # noqa: E402
from e2e import Failure, check, eighth, ppm, read_ledger, run_cases  # noqa: E402

SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
README = os.path.join(SOURCE, "README.md")
WINE = "/usr/lib/wine/wine64"
CASE_TIMEOUT = 50  # seconds for a case's jobs, from its first submission to its last task's end
STOP_WAIT = 90  # seconds a gracefully stopped task waits before it runs again
MAGIC = "RAW2PPM STANDIN CLIP 1"
SIZE = (64, 48)  # an eighth: 8 x 6, cheap to check pixel by pixel
IMAGE = eighth(SIZE)

# The card: 20 clips at 10 fps, each frame 40 ms on two workers. A stopped run finishes the
# frames in flight, at most raw2ppm's window of four per logical processor (at least 8): each
# clip has 100 frames more, so that a stop leaves some for the retry.
CARD_CLIPS = 20
WINDOW = max(8, 4 * (os.cpu_count() or 1))
CARD_FRAMES = (WINDOW + 109) // 10 * 10
# The first clip, which is stopped, is long: its retry (some 15 s) is still running when scancel
# would repeat the signal, 5 and 11 s after the first.
STOPPED_FRAMES = CARD_FRAMES + 600
CARD_FPS, CARD_SECONDS = "10", str(STOPPED_FRAMES // 10)

# The long clip: 230 frames at 24 fps sampled at 12 (a step of 2), 24 frames a range: five
# ranges, the last one short (frames 192, 194, ..., 228).
LONG_FRAMES = 230
RANGE_FPS, RANGE_SECONDS, RANGE_STEP = 12, 2, 2
RANGES = 5

# raw2ppm under Wine, each run with a stand-in ledger of its own, named after its job, task, run
# and process.
WRAPPER = """#!/bin/sh
name="${SLURM_ARRAY_JOB_ID:-$SLURM_JOB_ID}_${SLURM_ARRAY_TASK_ID:-0}-${SLURM_RESTART_COUNT:-0}-$$"
RAW2PPM_STANDIN_LEDGER="Z:$(printf '%%s' "%(ledgers)s/$name.txt" | tr / '\\\\')"
export RAW2PPM_STANDIN_LEDGER
exec %(wine)s %(tool)s "$@"
"""


def readme_block(kind):
    """The text of the README's Slurm block `<!-- farm: kind -->`."""
    with open(README, encoding="utf-8") as f:
        found = re.search(r"^<!-- farm: %s -->\n```\n(.*?)^```$" % kind, f.read(), re.M | re.S)
    check(found, "README.md has no farm block %s" % kind)
    return found.group(1)


def script(kind):
    """The job-array script farm/slurm/<kind>.sbatch, as sbatch takes it by hand."""
    return os.path.join(SOURCE, "farm", "slurm", kind + ".sbatch")


def readme_stop():
    """The README's graceful stop of one task, as words, `<job>_<task>` last."""
    with open(README, encoding="utf-8") as f:
        found = re.search(r"`(scancel [^`]*--signal=INT[^`]*) <job>_<task>`", f.read())
    check(found, "README.md gives no `scancel ... --signal=INT ... <job>_<task>`")
    return found.group(1).split()


def clip_text(frames, rate, mark=0, decode_ms=100, workers=2):
    return "\n".join([MAGIC, "frames %d" % frames, "rate %s" % rate, "size %d %d" % SIZE,
                      "workers %d" % workers, "mark %d" % mark, "decode-ms %d" % decode_ms,
                      "queue fifo"]) + "\n"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class Farm:
    """One case's cluster and folder: the tool, its wrapper, clips and the jobs' logs."""

    def __init__(self, name, opts):
        self.dir = os.path.join(opts.work, name)
        shutil.rmtree(self.dir, ignore_errors=True)
        self.cluster = Cluster(os.path.join(self.dir, "cluster"))
        app = os.path.join(self.dir, "app")
        os.makedirs(app)
        shutil.copy(opts.tool, os.path.join(app, "raw2ppm.exe"))
        shutil.copy(opts.standin, os.path.join(app, "BlackmagicRawAPI.dll"))
        self.ledgers = os.path.join(self.dir, "ledgers")
        os.makedirs(self.ledgers)
        wrapper = os.path.join(self.dir, "raw2ppm.sh")
        write(wrapper, WRAPPER % dict(ledgers=self.ledgers, wine=opts.wine,
                                      tool=os.path.join(app, "raw2ppm.exe")))
        self.raw2ppm = "sh " + wrapper
        # The same through plain `wine`, as a user's RAW2PPM names it: without WINEDEBUG it says
        # on every start that wine32 is missing.
        plain = os.path.join(self.dir, "raw2ppm-plain.sh")
        write(plain, WRAPPER % dict(ledgers=self.ledgers, wine="wine",
                                    tool=os.path.join(app, "raw2ppm.exe")))
        self.plain_raw2ppm = "sh " + plain

    def __enter__(self):
        try:
            self.cluster.start()
        except ClusterError as e:
            self.cluster.stop()
            raise Failure("the cluster did not start: %s" % e)
        return self

    def __exit__(self, *exc):
        self.cluster.stop()
        left = self.cluster.prefix_processes()
        check(exc[0] is not None or not left,
              "processes of the case's Wine prefix outlive its cluster: %s" % left)

    def submit(self, argv, **env):
        """sbatch from the case's folder (where the logs go), with RAW2PPM set."""
        environment = dict(self.cluster.env, **dict({"RAW2PPM": self.raw2ppm}, **env))
        try:
            return self.cluster.sbatch(argv, env=environment, cwd=self.dir)
        except ClusterError as e:
            raise Failure(str(e))

    def client(self, argv):
        try:
            return self.cluster.client(argv)
        except ClusterError as e:
            raise Failure(str(e))

    def wait_ended(self, jobs, deadline):
        try:
            return self.cluster.wait_ended(jobs, max(1, deadline - time.monotonic()))
        except ClusterError as e:
            raise Failure(str(e))

    def tasks(self, job):
        return self.cluster.tasks(job)[0]

    def requeue_held(self, job, task):
        """Requeues a running task as a pre-emption does (SIGTERM ends raw2ppm under Wine at
        once), held, so that what it left can be looked at before its next run; its id."""
        task_id = "%s_%d" % (job, task)  # an array's own job id alone stands for every task
        self.client(["scontrol", "requeuehold", task_id])
        return task_id

    def wait_pending(self, job, task, deadline):
        """Waits until a requeued task has stopped and waits for its next run."""
        while self.tasks(job)[task]["JobState"] != "PENDING":
            check(time.monotonic() < deadline, "task %d was not requeued" % task)
            time.sleep(0.1)

    def release(self, job_id):
        self.client(["scontrol", "release", job_id])

    def stop_gracefully(self, job, task, times, deadline):
        """The README's graceful stop sent `times` times, 0.3 s apart, while other tasks of the
        array are being requeued. Slurm then answers "Job can not be altered now" even where the
        signal arrived, and each scancel sends it again by itself for up to 85 s: they run on in
        the background (returned, to be waited for) while the task stops."""
        argv = readme_stop() + ["%s_%d" % (job, task)]
        sent = []
        for n in range(times):
            sent.append(subprocess.Popen(argv, env=self.cluster.env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            time.sleep(0.3)
        while not re.search(r"run 1 on \S+: stopped", self.log("card", job, task)):
            check(time.monotonic() < deadline, "task %d did not stop" % task)
            time.sleep(0.1)
        return sent

    def summary(self, job):
        try:
            with open(os.path.join(self.dir, "card-%s_summary.log" % job)) as f:
                return f.read()
        except OSError:
            return ""

    def log(self, kind, job, task):
        try:
            with open(os.path.join(self.dir, "%s-%s_%d.log" % (kind, job, task))) as f:
                return f.read()
        except OSError:
            return ""

    def requests(self, job, task):
        """The frames each run of a task asked the library for, by run (0 first): the ledgers
        of the runs that ended cleanly (a run that was killed writes none)."""
        runs = {}
        for name in os.listdir(self.ledgers):
            found = re.fullmatch(r"%s_%d-(\d+)-\d+\.txt" % (job, task), name)
            if found:
                ledger = read_ledger(os.path.join(self.ledgers, name))
                frames = [int(f) for f in ledger.get("requested", "0").split()[1:]]
                runs.setdefault(int(found.group(1)), []).extend(frames)
        return runs


# ---- what a folder holds


def complete_frames(folder, expected):
    """Numbers whose file under its final name holds exactly the expected image."""
    kept = set()
    for number, data in expected.items():
        try:
            with open(os.path.join(folder, "f_%05d.ppm" % number), "rb") as f:
                if f.read() == data:
                    kept.add(number)
        except OSError:
            pass
    return kept


def check_folder(folder, expected, killed=False):
    """The folder holds exactly the expected frames, each exact, and no temporary anywhere in
    it (its hidden .raw2ppm subfolder included), but for those of a run that was killed (a
    requeue ends raw2ppm at once): they wait in .raw2ppm for a run ten minutes later."""
    check(os.path.isdir(folder), "%s was not made" % folder)
    names = sorted(n for n in os.listdir(folder) if n != ".raw2ppm")
    want = ["f_%05d.ppm" % n for n in sorted(expected)]
    check(names == want, "%s holds %s, not %d frames" % (folder, names[:8] + ["..."] +
                                                        names[-4:], len(want)))
    wrong = sorted(set(expected) - complete_frames(folder, expected))
    check(not wrong, "%s: f_%05d.ppm is not its frame" % (folder, wrong[0]) if wrong else "")
    temporaries = [os.path.join(top, n) for top, _, files in os.walk(folder) for n in files
                   if n.endswith(".part")
                   and not (killed and top == os.path.join(folder, ".raw2ppm"))]
    check(not temporaries, "temporaries left: %s" % temporaries[:4])


def count_frames(folder):
    try:
        return len([n for n in os.listdir(folder) if n.endswith(".ppm")])
    except OSError:
        return 0


# ---- interrupting running tasks


def running_with_frames(farm, job, folders, least, most, want, deadline, avoid=()):
    """Waits until `want` tasks run and have written between least and most frames into their
    folders; their indexes."""
    while True:
        picked = [k for k, f in sorted(farm.tasks(job).items())
                  if f["JobState"] == "RUNNING" and k not in avoid
                  and least <= count_frames(folders(k)) <= most]
        if len(picked) >= want:
            return picked[:want]
        check(time.monotonic() < deadline, "no %d running tasks with %d to %d frames each"
              % (want, least, most))
        time.sleep(0.1)


def check_second_run(farm, job, task, planned, kept, what):
    """The task's run after the interruption asked only for the frames it did not have."""
    runs = farm.requests(job, task)
    check(1 in runs, "%s task %d has no ledger of its second run: %s" % (what, task, runs))
    if what.startswith("requeued"):
        # Killed at once, its first run wrote no ledger: it was requeued while it ran.
        check(not runs.get(0), "%s task %d had ended before it was requeued" % (what, task))
    want = sorted(set(planned) - set(kept))
    check(sorted(runs[1]) == want, "%s task %d's second run asked for %s, not %s" % (
        what, task, sorted(runs[1])[:12], want[:12]))


def check_states(tasks, states):
    """Each task's state, exit code and restarts: states maps task to (state, exit, restarts)."""
    for task, (state, code, restarts) in states.items():
        f = tasks[task]
        got = (f["JobState"], f["ExitCode"], int(f["Restarts"]))
        check(got == (state, code, restarts), "task %d ended %s, not %s" % (
            task, got, (state, code, restarts)))


# A line of a task's log: the time, the task, its run and its node, then the script's or
# raw2ppm's own text.
LOG_LINE = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d raw2ppm-(card|ranges) task (\d+), run (\d+) "
                      r"on (\S+): (.*)")


def check_log_form(farm, kind, job, task):
    """Every line of the task's log carries the stamp, each run begins by saying its plan, and
    no line is Wine's."""
    text = farm.log(kind, job, task)
    lines = text.splitlines()
    check(lines, "%s task %d left no log" % (kind, task))
    runs = set()
    for line in lines:
        if line.startswith("slurmstepd"):  # Slurm's own, on a requeue or a cancel
            continue
        found = LOG_LINE.fullmatch(line)
        check(found and found.group(1) == kind and found.group(2) == str(task),
              "%s task %d's log has a line without its stamp: %r" % (kind, task, line))
        check("wine" not in found.group(5).lower(), "a line of Wine's: %r" % line)
        if found.group(3) not in runs:
            runs.add(found.group(3))
            check(found.group(5).startswith("plan: "),
                  "run %s of %s task %d begins %r, not its plan" % (found.group(3), kind, task,
                                                                    line))


# ---- the cases


def card(opts):
    """20 clips as an array 8 at a time into one root; two running tasks requeued, one stopped
    with the README's graceful stop sent three times: every frame exact, no temporary, each
    second run asked only for what it lacked, the stopped task stopped once."""
    with Farm("card", opts) as farm:
        names = ["C%02d" % n for n in range(1, CARD_CLIPS + 1)]
        frames = {task: STOPPED_FRAMES if task == 1 else CARD_FRAMES
                  for task in range(1, CARD_CLIPS + 1)}
        for mark, name in enumerate(names, 1):
            write(os.path.join(farm.dir, "card", name + ".braw"),
                  clip_text(frames[mark], 10, mark, decode_ms=40))
        write(os.path.join(farm.dir, "card", "day1.txt"),
              "# day one\n\n" + "".join(n + ".braw\n" for n in names))
        deadline = time.monotonic() + CASE_TIMEOUT
        job = farm.submit(["--array=1-%d%%8" % CARD_CLIPS, script("card"), "stills", CARD_FPS,
                           CARD_SECONDS, "card/day1.txt"])

        def folder(task):
            return os.path.join(farm.dir, "stills", names[task - 1])

        planned = {task: list(range(frames[task])) for task in frames}
        expected = {task: {n + 1: ppm(f, *IMAGE, mark=task) for n, f in enumerate(planned[task])}
                    for task in range(1, CARD_CLIPS + 1)}
        stopped = 1
        running_with_frames(farm, job, folder, 3, STOPPED_FRAMES, 1, deadline,
                            avoid=range(2, CARD_CLIPS + 1))
        requeued = running_with_frames(farm, job, folder, 5, 40, 2, deadline, avoid=(stopped,))
        held = [farm.requeue_held(job, task) for task in requeued]
        check(count_frames(folder(stopped)) <= 100, "the first clip is nearly done: %d frames"
              % count_frames(folder(stopped)))
        signals = farm.stop_gracefully(job, stopped, 3, deadline)
        kept = {}
        for task, job_id in zip(requeued, held):
            farm.wait_pending(job, task, deadline)
            kept[task] = [n - 1 for n in complete_frames(folder(task), expected[task])]
            farm.release(job_id)
        # The stopped task waits out the repeats before it runs again.
        tasks = farm.wait_ended([job], deadline + STOP_WAIT)[job]
        for scancel in signals:
            scancel.wait(timeout=max(1, deadline + STOP_WAIT - time.monotonic()))
        check(sorted(tasks) == list(range(1, CARD_CLIPS + 1)), "tasks %s" % sorted(tasks))
        interrupted = set(requeued) | {stopped}
        check_states(tasks, {k: ("COMPLETED", "0:0", 1 if k in interrupted else 0)
                             for k in tasks})
        for task in tasks:
            check_folder(folder(task), expected[task], killed=task in requeued)
        for task in requeued:
            check_second_run(farm, job, task, planned[task], kept[task], "requeued")
        # The stopped run finished what it had started and wrote its ledger.
        first = farm.requests(job, stopped).get(0)
        check(first and len(first) < STOPPED_FRAMES, "the stopped run asked for %s" % first)
        check_second_run(farm, job, stopped, planned[stopped], first, "stopped")
        log = farm.log("card", job, stopped)
        check("requeued (retry 1 of 3)" in log, "the stopped task's log: %s" % log[-400:])
        # Three signals, one stop: the retry ran to its end undisturbed.
        check(len(re.findall(r": stopped", log)) == 1 and re.search(r"run 2 on \S+: done$", log, re.M),
              "the stopped task's log: %s" % log[-600:])
        for task in tasks:
            check_log_form(farm, "card", job, task)
        check(sorted(os.listdir(os.path.join(farm.dir, "stills"))) == names,
              "stills/ holds %s" % sorted(os.listdir(os.path.join(farm.dir, "stills"))))


# Slices of lists, each a task of its own: (name, list, fps, seconds, clips per task, RAW2PPM_RETRIES,
# how the task ends (state, exit code, restarts), what its log says).
SLICES = [
    ("not-a-clip", "mixed.txt", "10", "1", 3, None, ("COMPLETED", "0:0", 0),
     ["lists/B.braw: OpenClip failed", "status 4: some clips gave no frame", "not retried"]),
    # Not there: the same again on every retry, so none is made.
    ("every-clip-gone", "gone.txt", "10", "1", 2, "2", ("FAILED", "6:0", 0),
     ["lists/nas/gone1.braw: no such clip", "lists/nas/gone2.braw: no such clip",
      "status 6: no clip there to decode", "not retried"]),
    ("every-frame-fails", "failing.txt", "10", "1", 1, "2", ("FAILED", "1:0", 2),
     ["status 1: nothing written", "requeued (retry 1 of 2)", "requeued (retry 2 of 2)",
      "failed after 2 retries"]),
    ("a-frame-always-fails", "faulty.txt", "10", "1", 1, "1", ("FAILED", "5:0", 1),
     ["missing 1 of 4 frames (first f_00003.ppm)", "status 5: some frames missing",
      "requeued (retry 1 of 1)", "failed after 1 retries"]),
    ("fps-not-a-number", "mixed.txt", "five", "1", 3, None, ("FAILED", "2:0", 0),
     ["status 2: bad command line; not retried"]),
    ("two-clips-one-folder", "twice.txt", "10", "1", 2, None, ("FAILED", "2:0", 0),
     ["would both write into", "status 2: bad command line; not retried"]),
]

# A node whose COM is broken (status 3) on a cluster of one node: (name, RAW2PPM_RETRIES, what
# its log says). Each fails at once; exclusions over several nodes: exclusions.sh.
COM_BROKEN = [
    ("com-nowhere", None, "every node of main is excluded (localhost); failed"),
    ("com-no-retry-left", "0", "status 3: COM broken on this node; failed after 0 retries"),
]

# The array's last task, which has the array's own job id, fails fast while the others run.
LAST_FAILS = ["S1", "S2", "S3", "Z"]


def slices(opts):
    """Slices of @lists, each a task of its own: a clip that is not a clip (finishes, logged),
    clips that are not there (failed at once), slices that always fail (retried to the limit,
    then failed; a retry asks only for the frame that failed), bad command lines (failed at
    once), a node whose COM is broken (failed once no other node is left, or no retry), and an
    array whose last task is retried while the others run, which it leaves alone."""
    with Farm("slices", opts) as farm:
        lists = os.path.join(farm.dir, "lists")
        for name, mark in (("A", 1), ("C", 3), ("other/A", 2)):
            write(os.path.join(lists, name + ".braw"), clip_text(4, 10, mark, decode_ms=0))
        write(os.path.join(lists, "F.braw"), clip_text(4, 10, 6, decode_ms=0)
              + "fault read-result 2\n")
        write(os.path.join(lists, "E.braw"), clip_text(4, 10, 7, decode_ms=0)
              + "fault read-result *\n")
        write(os.path.join(lists, "B.braw"), "RAW2PPM STANDIN CLIP 2\nframes 4\n")
        write(os.path.join(lists, "mixed.txt"), "A.braw\nB.braw\nC.braw\n")
        write(os.path.join(lists, "gone.txt"), "nas/gone1.braw\nnas/gone2.braw\n")
        write(os.path.join(lists, "twice.txt"), "A.braw\nother/A.braw\n")
        write(os.path.join(lists, "faulty.txt"), "F.braw\n")
        write(os.path.join(lists, "failing.txt"), "E.braw\n")
        for mark, name in enumerate(LAST_FAILS[:-1], 1):
            write(os.path.join(lists, name + ".braw"), clip_text(120, 10, mark, decode_ms=200))
        write(os.path.join(lists, "Z.braw"), clip_text(4, 10, 9, decode_ms=0)
              + "fault read-result *\n")
        write(os.path.join(lists, "last.txt"), "".join(n + ".braw\n" for n in LAST_FAILS))
        broken = os.path.join(farm.dir, "com-broken.sh")
        write(broken, "echo CoInitializeEx failed >&2\nexit 3\n")
        deadline = time.monotonic() + CASE_TIMEOUT
        last = farm.submit(["--array=1-%d" % len(LAST_FAILS), script("card"), "last", "10", "12",
                            "lists/last.txt"], RAW2PPM_RETRIES="1")
        jobs = {}
        for name, listed, fps, seconds, per, retries, _, _ in SLICES:
            env = {"RAW2PPM_RETRIES": retries} if retries else {}
            # Each into a root of its own: the same clip in two slices at once is no slice.
            jobs[name] = farm.submit(["--array=1", script("card"), name, fps, seconds,
                                      "lists/" + listed, str(per)], **env)
        # A tool that cannot start COM on this node.
        com = {}
        for name, retries, _ in COM_BROKEN:
            env = {"RAW2PPM_RETRIES": retries} if retries else {}
            com[name] = farm.submit(["--array=1", script("card"), name, "10", "1",
                                     "lists/mixed.txt", "3"], RAW2PPM="sh " + broken, **env)
        # While the last task is requeued the others still run, and go on.
        while "requeued (retry 1 of 1)" not in farm.log("card", last, len(LAST_FAILS)):
            check(time.monotonic() < deadline, "the last task was not requeued")
            time.sleep(0.2)
        running = farm.tasks(last)
        check(all(running[k]["JobState"] == "RUNNING" for k in range(1, len(LAST_FAILS))),
              "the other tasks were %s when the last was requeued"
              % [running[k]["JobState"] for k in range(1, len(LAST_FAILS))])
        ended = farm.wait_ended(list(jobs.values()) + [last] + list(com.values()), deadline)
        for name, _, _, _, _, _, state, said in SLICES:
            check_states(ended[jobs[name]], {1: state})
            log = farm.log("card", jobs[name], 1)
            for text in said:
                check(text in log, "%s: the log says no %r: %s" % (name, text, log[-600:]))
            check_log_form(farm, "card", jobs[name], 1)
        check_states(ended[last], {1: ("COMPLETED", "0:0", 0), 2: ("COMPLETED", "0:0", 0),
                                   3: ("COMPLETED", "0:0", 0), 4: ("FAILED", "1:0", 1)})
        for mark, name in enumerate(LAST_FAILS[:-1], 1):
            check_folder(os.path.join(farm.dir, "last", name),
                         {n: ppm(n - 1, *IMAGE, mark=mark) for n in range(1, 121)})
        for name, mark in (("A", 1), ("C", 3)):
            check_folder(os.path.join(farm.dir, "not-a-clip", name),
                         {n: ppm(n - 1, *IMAGE, mark=mark) for n in range(1, 5)})
        check(not os.path.exists(os.path.join(farm.dir, "not-a-clip", "B")), "B.braw got a folder")
        check_folder(os.path.join(farm.dir, "a-frame-always-fails", "F"),
                     {n: ppm(n - 1, *IMAGE, mark=6) for n in (1, 2, 4)})
        runs = farm.requests(jobs["a-frame-always-fails"], 1)
        check(runs == {0: [0, 1, 2, 3], 1: [2]}, "the failing frame's runs asked for %s" % runs)
        for name in ("fps-not-a-number", "two-clips-one-folder"):
            check(not farm.requests(jobs[name], 1), "%s loaded the library" % name)
        for name, _, said in COM_BROKEN:
            check_states(ended[com[name]], {1: ("FAILED", "3:0", 0)})
            log = farm.log("card", com[name], 1)
            check(said in log, "%s's log: %s" % (name, log[-400:]))


def ranges(opts):
    """Five ranges of a long clip into one folder, two of them requeued while they run: every
    frame exact, no gaps, no duplicates, each second run asked only for its own missing
    frames. A sixth task, past the clip's end, is done without decoding; a clip that is not
    there fails at once."""
    with Farm("ranges", opts) as farm:
        write(os.path.join(farm.dir, "long.braw"), clip_text(LONG_FRAMES, 24, decode_ms=150))
        frames = os.path.join(farm.dir, "frames")
        deadline = time.monotonic() + CASE_TIMEOUT
        job = farm.submit(["--array=0-%d" % RANGES, script("ranges"), "long.braw",
                           "frames", str(RANGE_FPS), str(RANGE_SECONDS)])
        gone = farm.submit(["--array=0", script("ranges"), "gone.braw", "frames-gone",
                            str(RANGE_FPS), str(RANGE_SECONDS)])
        per_range = RANGE_FPS * RANGE_SECONDS
        sources = list(range(0, LONG_FRAMES, RANGE_STEP))
        expected = {n + 1: ppm(f, *IMAGE) for n, f in enumerate(sources)}

        def planned(task):
            return sources[per_range * task:per_range * (task + 1)]

        def written(task):
            numbers = range(per_range * task + 1, per_range * (task + 1) + 1)
            return len(complete_frames(frames, {n: expected[n] for n in numbers
                                                if n in expected}))

        while True:
            running = [k for k, f in sorted(farm.tasks(job).items())
                       if f["JobState"] == "RUNNING" and 4 <= written(k) <= per_range - 6]
            if len(running) >= 2:
                break
            check(time.monotonic() < deadline, "no two running ranges with frames written")
            time.sleep(0.1)
        kept = {}
        held = [farm.requeue_held(job, task) for task in running[:2]]
        for task, job_id in zip(running, held):
            farm.wait_pending(job, task, deadline)
            kept[task] = [sources[n - 1] for n in complete_frames(frames, expected)
                          if sources[n - 1] in planned(task)]
            farm.release(job_id)
        ended = farm.wait_ended([job, gone], deadline)
        tasks = ended[job]
        check_states(tasks, {k: ("COMPLETED", "0:0", 1 if k in kept else 0)
                             for k in range(RANGES + 1)})
        check_folder(frames, expected, killed=True)
        past = farm.log("ranges", job, RANGES)
        check("range %d starts at frame %d, past the clip's end (%d frames); done"
              % (RANGES, per_range * RANGE_STEP * RANGES, LONG_FRAMES) in past,
              "the task past the end: %s" % past[-400:])
        check(not any(farm.requests(job, RANGES).values()), "the task past the end decoded")
        check_states(ended[gone], {0: ("FAILED", "6:0", 0)})
        check("status 6: no clip there to decode" in farm.log("ranges", gone, 0),
              "the missing clip's log: %s" % farm.log("ranges", gone, 0)[-400:])
        for task in range(RANGES + 1):
            check_log_form(farm, "ranges", job, task)
        for task in kept:
            check_second_run(farm, job, task, planned(task), kept[task], "requeued range")


def readme_submit(farm, block, env, replace=()):
    """Runs a README block by bash from the case's folder, with /nas/ the case's own and each
    (old, new) of replace in its text; the job ids its submit script names: the array's, printed,
    then its summary's, if any, from the line the script says."""
    text = block.replace("/nas/", os.path.join(farm.dir, "nas") + "/")
    for old, new in replace:
        check(old in text, "README.md's block has no %r: %s" % (old, block))
        text = text.replace(old, new)
    done = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", text], cwd=farm.dir, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=CASE_TIMEOUT)
    check(done.returncode == 0, "%r ended with status %d: %s" % (
        text, done.returncode, done.stderr[-400:]))
    check(re.fullmatch(r"\d+\n", done.stdout), "%r printed %r, not a job id" % (text, done.stdout))
    summary = re.search(r"its summary, job (\d+)", done.stderr)
    return [done.stdout.strip()] + ([summary.group(1)] if summary else [])


def readme_frames(farm, root, names):
    """One a second of each 24 fps clip of the card, for 12 seconds."""
    for mark, name in enumerate(names, 1):
        check_folder(os.path.join(farm.dir, "nas", root, name),
                     {n: ppm(24 * (n - 1), *IMAGE, mark=mark) for n in range(1, 13)})


def readme(opts):
    """The README's Slurm blocks as they stand, run by bash from a folder where farm/ is the
    source tree's and /nas/ a folder of the case's own, with plain `wine` and no WINEDEBUG: a
    card of five clips, two a task, from `ls`, from a list with a BOM, CR LF, a comment and a
    blank line, and from a UTF-16LE one; a card with an incomplete clip and one that is not a
    clip; a clip of 2 500 frames in ten ranges; one task submitted again. Every frame exact, each
    summary right and ending 0 only for a complete card, no line of Wine's in any log."""
    with Farm("readme", opts) as farm:
        nas = os.path.join(farm.dir, "nas")
        day1 = ["A%03d" % n for n in range(1, 6)]
        for mark, name in enumerate(day1, 1):
            write(os.path.join(nas, "cards", "day1", name + ".braw"),
                  clip_text(300, 24, mark, decode_ms=0))
        write(os.path.join(nas, "cards", "A001.braw"), clip_text(2500, 24, decode_ms=0))
        # Frame 3 (source frame 48) fails every time; N001 is not a clip.
        write(os.path.join(nas, "cards", "day2", "F001.braw"),
              clip_text(300, 24, 1, decode_ms=0) + "fault read-result 48\n")
        write(os.path.join(nas, "cards", "day2", "G001.braw"), clip_text(300, 24, 2, decode_ms=0))
        write(os.path.join(nas, "cards", "day2", "N001.braw"), "RAW2PPM STANDIN CLIP 2\n")
        names = "".join("nas/cards/day1/%s.braw\r\n" % n for n in day1)
        with open(os.path.join(farm.dir, "bom.txt"), "wb") as f:
            f.write(b"\xef\xbb\xbf# day one, from the camera cart\r\n\r\n" + names.encode())
        with open(os.path.join(farm.dir, "utf16.txt"), "wb") as f:
            f.write(b"\xff\xfe" + ("# day one\r\n" + names).encode("utf-16-le"))
        write(os.path.join(farm.dir, "day2.txt"),
              "".join("nas/cards/day2/%s.braw\n" % n for n in ("F001", "G001", "N001")))
        os.symlink(os.path.join(SOURCE, "farm"), os.path.join(farm.dir, "farm"))
        deadline = time.monotonic() + 2 * CASE_TIMEOUT
        env = dict(farm.cluster.env, RAW2PPM=farm.plain_raw2ppm)
        del env["WINEDEBUG"]
        card = readme_block("card")
        check("/nas/" in card, "README.md's farm block card names no /nas/: %s" % card)
        submit = [line for line in card.splitlines() if line.startswith("farm/slurm/submit-card ")]
        check(len(submit) == 1, "README.md's card block submits no card: %s" % card)
        cards = {"stills": readme_submit(farm, card, env)}
        for listed in ("bom", "utf16"):
            cards[listed] = readme_submit(farm, submit[0], env, [
                ("day1.txt", listed + ".txt"), ("/stills ", "/stills-%s " % listed)])
        cards["day2"] = readme_submit(farm, submit[0], dict(env, RAW2PPM_RETRIES="0"), [
            ("day1.txt", "day2.txt"), ("/stills ", "/stills-day2 ")])
        ranges = readme_submit(farm, readme_block("ranges"), env)
        ended = farm.wait_ended([j for ids in cards.values() for j in ids] + ranges, deadline)
        for listed in ("stills", "bom", "utf16"):
            job, summary = cards[listed]
            check_states(ended[job], {k: ("COMPLETED", "0:0", 0) for k in (1, 2, 3)})
            check(sorted(ended[job]) == [1, 2, 3], "%s: tasks %s" % (listed, sorted(ended[job])))
            for task in (1, 2, 3):
                check_log_form(farm, "card", job, task)
            readme_frames(farm, "stills" if listed == "stills" else "stills-" + listed, day1)
            check_states(ended[summary], {0: ("COMPLETED", "0:0", 0)})
            said = farm.summary(job)
            for name in day1:
                check(re.search(r"^\S*%s\.braw: complete, 12 frames$" % name, said, re.M),
                      "%s's summary: %s" % (listed, said))
            check(said.endswith("5 of 5 clips complete\n"), "%s's summary: %s" % (listed, said))
        # The summary by hand, as the README gives it, says what the chained one said.
        with open(README, encoding="utf-8") as f:
            by_hand = re.search(r"`(farm/slurm/card-summary\.sbatch [^`]+)`", f.read())
        check(by_hand, "README.md gives no card-summary.sbatch by hand")
        done = subprocess.run(["bash", "-c", by_hand.group(1).replace("/nas/", nas + "/")],
                              cwd=farm.dir, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=CASE_TIMEOUT)
        check(done.returncode == 0 and done.stdout == farm.summary(cards["stills"][0]),
              "the summary by hand ended with %d: %s%s" % (done.returncode, done.stdout,
                                                           done.stderr[-300:]))
        job, summary = cards["day2"]
        check_states(ended[job], {1: ("FAILED", "5:0", 0), 2: ("FAILED", "6:0", 0)})
        check_states(ended[summary], {0: ("FAILED", "1:0", 0)})
        said = farm.summary(job)
        for line in ("F001.braw: missing 1 of 12 frames (first f_00003.ppm)",
                     "G001.braw: complete, 12 frames", "N001.braw: failed: not there, or not a clip",
                     "1 of 3 clips complete"):
            check(re.search(r"^(\S*/)?%s$" % re.escape(line), said, re.M),
                  "day2's summary says no %r: %s" % (line, said))
        check_states(ended[ranges[0]], {k: ("COMPLETED", "0:0", 0) for k in range(10)})
        check(sorted(ended[ranges[0]]) == list(range(10)), "ranges %s" % sorted(ended[ranges[0]]))
        check_folder(os.path.join(nas, "frames", "A001"),
                     {n: ppm(5 * (n - 1), *IMAGE) for n in range(1, 501)})
        # One task again, as if cancelled: it keeps its clips' frames and decodes nothing.
        again = readme_block("again").replace("/nas/", nas + "/")
        done = subprocess.run(["bash", "-e", "-c", again], cwd=farm.dir, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=CASE_TIMEOUT)
        found = re.fullmatch(r"Submitted batch job (\d+)\n", done.stdout)
        check(done.returncode == 0 and found, "the README's block again: %s%s" % (
            done.stdout, done.stderr[-400:]))
        task = int(re.search(r"--array=(\d+) ", again).group(1))
        check_states(farm.wait_ended([found.group(1)], deadline)[found.group(1)],
                     {task: ("COMPLETED", "0:0", 0)})
        readme_frames(farm, "stills", day1)
        runs = farm.requests(found.group(1), task)
        check(runs.get(0) == [], "the task submitted again asked for %s" % runs)


CASES = {"card": card, "slices": slices, "ranges": ranges, "readme": readme}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--tool")
    parser.add_argument("--standin")
    parser.add_argument("--work")
    parser.add_argument("--wine", default=WINE)
    parser.add_argument("cases", nargs="*")
    opts = parser.parse_args()
    if opts.list:
        print(";".join(CASES))
        return 0
    opts.work = os.path.abspath(opts.work)
    # A signal ends the case through its finally clauses, which stop the cluster.
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda n, frame: sys.exit(128 + n))
    return run_cases(opts.cases or list(CASES), lambda name: CASES[name](opts),
                     folder_of=lambda name: os.path.join(opts.work, name))


if __name__ == "__main__":
    sys.exit(main())
