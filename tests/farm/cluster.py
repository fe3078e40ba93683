"""A one-node Slurm cluster of its own in a scratch folder, for the farm test and the farm bench.

Everything is the cluster's own: its slurm.conf (SLURM_CONF), munge key and socket, ports, state,
logs and Wine prefix with a wineserver that outlives every job. Each daemon runs in the foreground
as a child of this process and is stopped by its process id, also when a test fails.

    with Cluster(scratch) as cluster:
        job = cluster.sbatch(["--array=1-4", script, ...])
        cluster.wait_ended([job], timeout=30)
"""

import atexit
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import time

START_TIMEOUT = 20  # seconds for the node to come up idle
COMMAND_TIMEOUT = 30  # seconds for one client command (sbatch, scontrol, srun true)
ENDED = {"COMPLETED", "FAILED", "CANCELLED", "TIMEOUT", "NODE_FAIL", "PREEMPTED", "OUT_OF_MEMORY",
         "BOOT_FAIL", "DEADLINE"}


class ClusterError(Exception):
    """The cluster could not be started or did not answer; says why, with its daemons' logs."""


def free_ports(count):
    """A run of count consecutive TCP ports on localhost that nothing listens on now."""
    for _ in range(200):
        base = random.randrange(20000, 60000 - count)
        taken = []
        try:
            for port in range(base, base + count):
                s = socket.socket()
                taken.append(s)
                s.bind(("127.0.0.1", port))
            return base
        except OSError:
            continue
        finally:
            for s in taken:
                s.close()
    raise ClusterError("no %d free ports in a row on localhost" % count)


def descendants(pid):
    """Process ids of every living descendant of pid, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


class Cluster:
    def __init__(self, scratch, wine_loader="/usr/lib/wine/wine64"):
        self.dir = os.path.abspath(scratch)
        self.wine_loader = wine_loader
        self.cpus = min(os.cpu_count() or 1, 8)
        self.daemons = []  # (name, Popen), in the order started
        self.env = None

    # ---- start

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        atexit.register(self.stop)
        shutil.rmtree(self.dir, ignore_errors=True)
        for sub in ("state", "spool", "munge", "prefix", "tmp"):
            os.makedirs(os.path.join(self.dir, sub))
        os.chmod(os.path.join(self.dir, "munge"), 0o755)
        key = self.path("munge", "munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o400)
        self.socket = self.path("munge", "munge.socket")
        base = free_ports(24)
        self.conf = self.path("slurm.conf")
        with open(self.conf, "w") as f:
            f.write(self.conf_text(base))
        # WINEPREFIX is always set and its folder made: without one Wine falls back to ~/.wine,
        # and with a missing one it exits 1, which a retry policy cannot tell from raw2ppm's 1.
        self.env = dict(os.environ, SLURM_CONF=self.conf, WINEPREFIX=self.path("prefix"),
                        WINEDEBUG="-all", TMPDIR=self.path("tmp"))
        for name in [n for n in self.env if n.startswith(("SLURM_", "SBATCH_", "SRUN_"))]:
            if name != "SLURM_CONF":
                del self.env[name]
        self.daemon("munged", ["munged", "--foreground", "--force", "--key-file", key,
                               "--socket", self.socket, "--pid-file", self.path("munge", "pid"),
                               "--seed-file", self.path("munge", "seed"),
                               "--log-file", self.path("munged.log")])
        self.wait_for(lambda: os.path.exists(self.socket), 10, "munged made no socket")
        # One wineserver for every job, started here so that no job's end takes it down.
        self.daemon("wineserver", ["wineserver", "--foreground", "--persistent"])
        self.daemon("slurmctld", ["slurmctld", "-D", "-f", self.conf])
        self.daemon("slurmd", ["slurmd", "-D", "-f", self.conf, "-N", "localhost"])
        self.make_prefix()
        self.wait_for(self.idle, START_TIMEOUT, "the node did not come up idle within %d s"
                      % START_TIMEOUT)
        done = self.client(["srun", "--quiet", "true"], check=False)
        if done.returncode != 0:
            raise ClusterError("srun true ended with status %d: %s%s" % (
                done.returncode, done.stderr, self.logs()))

    def conf_text(self, base):
        d = self.dir
        return "\n".join([
            "ClusterName=raw2ppmtest",
            "SlurmctldHost=%s(127.0.0.1)" % socket.gethostname(),
            "SlurmctldPort=%d" % base,
            "SlurmdPort=%d" % (base + 1),
            "SrunPortRange=%d-%d" % (base + 2, base + 23),
            "AuthType=auth/munge",
            "CredType=cred/munge",
            # Credentials live 5 s, not 120: a requeued job may start again only once they expire.
            "AuthInfo=socket=%s,cred_expire=5" % self.socket,
            "SlurmUser=root",
            "SlurmdUser=root",
            "StateSaveLocation=%s/state" % d,
            "SlurmdSpoolDir=%s/spool" % d,
            "SlurmctldPidFile=%s/slurmctld.pid" % d,
            "SlurmdPidFile=%s/slurmd.pid" % d,
            "SlurmctldLogFile=%s/slurmctld.log" % d,
            "SlurmdLogFile=%s/slurmd.log" % d,
            # Processes tracked by their parents, not by cgroups, which would take the shared
            # wineserver down with the first job that started a Wine process.
            "ProctrackType=proctrack/linuxproc",
            "TaskPlugin=task/none",
            "JobAcctGatherType=jobacct_gather/none",
            "AccountingStorageType=accounting_storage/none",
            "JobCompType=jobcomp/none",
            "MpiDefault=none",
            "SwitchType=switch/none",
            "MailProg=/bin/true",
            "SelectType=select/cons_tres",
            "SelectTypeParameters=CR_CPU",
            "SchedulerParameters=batch_sched_delay=0,bf_interval=1,sched_interval=2",
            "ReturnToService=2",
            "KillWait=5",
            "MinJobAge=600",
            # More CPUs than the machine has would leave the node INVAL and srun waiting for ever.
            "NodeName=localhost NodeAddr=127.0.0.1 CPUs=%d RealMemory=1000 State=UNKNOWN"
            % self.cpus,
            "PartitionName=main Nodes=localhost Default=YES MaxTime=INFINITE State=UP",
            ""])

    def daemon(self, name, argv):
        with open(self.path(name + ".out"), "wb") as log:
            try:
                process = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL,
                                           stdout=log, stderr=subprocess.STDOUT,
                                           start_new_session=True)
            except OSError as e:
                raise ClusterError("%s cannot start: %s" % (name, e))
        self.daemons.append((name, process))
        time.sleep(0.2)
        if process.poll() is not None:
            raise ClusterError("%s ended at once with status %d%s" % (
                name, process.returncode, self.logs()))

    def make_prefix(self):
        """Builds the prefix before any job: its background processes then belong to no job."""
        # Its output into a file: the processes it leaves running hold what they were given.
        with open(self.path("wineboot.out"), "wb") as out:
            boot = subprocess.run(["wineboot", "-i"], env=dict(
                self.env, WINEDLLOVERRIDES="mscoree,mshtml="), stdin=subprocess.DEVNULL,
                stdout=out, stderr=subprocess.STDOUT, timeout=120)
        if boot.returncode != 0:
            raise ClusterError("wineboot -i ended with status %d" % boot.returncode)

    def idle(self):
        for name, process in self.daemons:
            if process.poll() is not None:
                raise ClusterError("%s ended with status %d%s" % (
                    name, process.returncode, self.logs()))
        done = self.client(["sinfo", "-h", "-n", "localhost", "-o", "%t"], check=False)
        return done.returncode == 0 and done.stdout.strip() == "idle"

    def wait_for(self, condition, timeout, what):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                raise ClusterError(what + self.logs())
            time.sleep(0.2)

    # ---- use

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def client(self, argv, check=True, timeout=COMMAND_TIMEOUT, env=None, cwd=None):
        """Runs one of Slurm's commands against this cluster; its output as text."""
        try:
            done = subprocess.run(argv, env=env or self.env, cwd=cwd, stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise ClusterError("%s did not end within %d s%s" % (" ".join(argv), timeout,
                                                                 self.logs()))
        if check and done.returncode != 0:
            raise ClusterError("%s ended with status %d: %s%s" % (
                " ".join(argv), done.returncode, done.stderr.strip(), self.logs()))
        return done

    def sbatch(self, argv, env=None, cwd=None):
        """Submits from cwd (where the job's logs go); the job id (an array's own id)."""
        done = self.client(["sbatch", "--parsable"] + argv, env=env, cwd=cwd)
        return done.stdout.strip().split(";")[0]

    def jobs(self, job):
        """Each job (each task of an array) as a dict of scontrol's fields, by job id."""
        done = self.client(["scontrol", "-o", "show", "job", job], check=False)
        found = {}
        for line in done.stdout.splitlines():
            fields = dict(re.findall(r"(\w+)=(\S*)", line))
            if "JobId" in fields:
                found[fields["JobId"]] = fields
        return found

    def tasks(self, job):
        """The tasks of an array by their index (a plain job under 0), and whether some are
        still pending unsplit (scontrol shows those as one record, `ArrayTaskId=5-20%8`)."""
        tasks, unsplit = {}, False
        for fields in self.jobs(job).values():
            index = fields.get("ArrayTaskId", "0")
            if index.isdigit():
                tasks[int(index)] = fields
            else:
                unsplit = True
        return tasks, unsplit

    def wait_ended(self, jobs, timeout):
        """Waits until every task of the given jobs has ended; returns each job's tasks."""
        deadline = time.monotonic() + timeout
        while True:
            found = {job: self.tasks(job) for job in jobs}
            if all(t and not unsplit and all(f["JobState"] in ENDED for f in t.values())
                   for t, unsplit in found.values()):
                return {job: t for job, (t, _) in found.items()}
            if time.monotonic() > deadline:
                states = {job: {k: f["JobState"] for k, f in t.items()}
                          for job, (t, _) in found.items()}
                raise ClusterError("jobs still running after %d s: %s" % (timeout, states))
            time.sleep(0.3)

    def logs(self):
        """The daemons' logs, for a failure message."""
        text = ""
        for name in ("slurmctld.log", "slurmd.log", "munged.log", "slurmctld.out",
                     "slurmd.out", "munged.out"):
            try:
                with open(self.path(name), errors="replace") as f:
                    body = f.read()
            except OSError:
                continue
            text += "\n---- %s ----\n%s" % (name, body[-6000:])
        return text

    # ---- stop

    def stop(self):
        """Cancels what still runs, then stops each daemon it started, and whatever they left,
        by process id."""
        if not self.daemons:
            return
        if all(p.poll() is None for n, p in self.daemons if n in ("slurmctld", "slurmd")):
            self.client(["scancel", "--full", "--signal=KILL", "--user=root"], check=False,
                        timeout=10)
            self.client(["scancel", "--user=root"], check=False, timeout=10)
        # The prefix's background processes, started by wineboot, are nobody's descendants: the
        # prefix's own server ends them, or they outlive it blocked on its pipes (winedevice polls
        # all the while).
        subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30,
                       check=False)
        left = self.prefix_processes()
        for name, process in self.daemons:
            if process.poll() is None:
                left += descendants(process.pid)
        for name, process in reversed(self.daemons):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(timeout=10)
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        self.daemons = []

    def prefix_processes(self):
        """Process ids of every living process that runs in this cluster's Wine prefix."""
        mark = ("WINEPREFIX=" + self.path("prefix")).encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if mark in f.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                continue
        return found
