"""What every benchmark of raw2ppm shares: Wine, timed processes, new folders, figures with their
spread, and the lines that say what was measured as soon as it is known."""
import contextlib
import os
import statistics
import subprocess
import sys
import tempfile
import time

WINE = ["/usr/bin/env", "WINEDEBUG=-all", "/usr/lib/wine/wine64"]


@contextlib.contextmanager
def wine_held(build):
    """Keeps Wine's server up while the figures are taken (hold_wine.exe runs until its standard
    input is closed), so that no measured process pays for a server start."""
    hold = subprocess.Popen(WINE + [os.path.join(build, "bin", "hold_wine.exe")],
                            stdin=subprocess.PIPE)
    try:
        yield
    finally:
        hold.stdin.close()
        hold.wait(timeout=60)


def say(line):
    """One line of progress, on standard error so that the table stays apart, shown at once."""
    print(line, file=sys.stderr, flush=True)


def wine_path(path):
    """Wine maps the Unix root to drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def timed_run(command, expected_status=0, env=None):
    """Wall seconds and peak resident set (bytes) of one process, from wait4's resource usage."""
    seconds, usage = run_with_usage(command, expected_status, env)
    return seconds, usage.ru_maxrss * 1024


def timed_cpu_run(command, expected_status=0, env=None):
    """Wall seconds and CPU seconds (user and system) of one process and the children it waited
    for. Wine's server is a process of its own, shared by every Wine process of the prefix: what
    it spends for the run is not in the figure."""
    seconds, usage = run_with_usage(command, expected_status, env)
    return seconds, usage.ru_utime + usage.ru_stime


def run_with_usage(command, expected_status, env):
    """Wall seconds and wait4's resource usage of one process."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, env=env)
    try:
        _, status, usage = os.wait4(process.pid, 0)
    except BaseException:
        process.kill()  # interrupted: leave no run writing into a folder about to go
        process.wait()
        raise
    seconds = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    error = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if process.returncode != expected_status:
        sys.exit(f"{command[0]} failed ({process.returncode}): {error}")
    return seconds, usage


def print_table(rows, ratios):
    """The table, then one `name: value` line per ratio."""
    header = ("measured", "raw2ppm", "baseline", "baseline figure", "ratio")
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print()
    for name, value in ratios:
        print(f"{name}: {value:.2f}")


def count_files(folder):
    return len([n for n in os.listdir(folder) if n.endswith(".ppm")])


def new_folder(parent):
    """A folder of its own, new and empty, for one run: under Wine a folder that already holds
    files costs more to write into, and by how much depends on how many it holds."""
    return tempfile.mkdtemp(prefix="run-", dir=parent)


def settle(folder):
    """Before a timed run into folder on disk: writes back what earlier runs left in memory, so
    that no run pays for another's files."""
    if not os.path.realpath(folder).startswith("/dev/shm/"):
        os.sync()


class Figure:
    """The repetitions of one measurement: its median, with the lowest and highest beside it."""

    def __init__(self, values=()):
        self.values = list(values)

    def add(self, value):
        self.values.append(value)
        return value

    @property
    def median(self):
        return statistics.median(self.values)

    def text(self, unit, scale=1.0, digits=2):
        """'median unit (min–max)', each value multiplied by scale."""
        low, mid, high = (v * scale for v in (min(self.values), self.median, max(self.values)))
        return f"{mid:.{digits}f} {unit} ({low:.{digits}f}–{high:.{digits}f})"

    def rate_text(self, count, unit, digits=1):
        """count per median second, with the rates of the slowest and fastest repetitions."""
        low, mid, high = count / max(self.values), count / self.median, count / min(self.values)
        return f"{mid:.{digits}f} {unit} ({low:.{digits}f}–{high:.{digits}f})"
