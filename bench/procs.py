"""The processes the bench starts, and what /proc says about them and the host."""
import os
import signal
import subprocess
import time


class Processes:
    """Every process the bench started and has not yet seen end: each in a
    session of its own, so that ending it ends what it started."""

    def __init__(self):
        self.started = []

    def spawn(self, cmd, **kw):
        kw.setdefault("stdin", subprocess.DEVNULL)
        kw.setdefault("stdout", subprocess.DEVNULL)
        kw.setdefault("stderr", subprocess.DEVNULL)
        p = subprocess.Popen(cmd, start_new_session=True, **kw)
        self.started.append(p)
        return p

    def stop(self, p, sig=signal.SIGTERM, grace=5.0):
        if p is None:
            return
        if p.poll() is None:
            try:
                os.killpg(p.pid, sig)
            except OSError:
                pass
            try:
                p.wait(grace)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        if p in self.started:
            self.started.remove(p)

    def timed(self, cmd, timeout=120, **kw):
        """Runs cmd to its end: (wall s, user CPU s, system CPU s of it and its children, exit status)."""
        kw.setdefault("stdin", subprocess.DEVNULL)
        kw.setdefault("stdout", subprocess.DEVNULL)
        kw.setdefault("stderr", subprocess.DEVNULL)
        t0 = time.perf_counter()
        p = subprocess.Popen(cmd, **kw)
        self.started.append(p)
        deadline = time.monotonic() + timeout
        while True:
            pid, status, usage = os.wait4(p.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                p.kill()
                pid, status, usage = os.wait4(p.pid, 0)
                break
            time.sleep(0.002)
        wall = time.perf_counter() - t0
        p.returncode = os.waitstatus_to_exitcode(status)
        self.started.remove(p)
        return wall, usage.ru_utime, usage.ru_stime, p.returncode

    def end_all(self):
        """Asks every process still running to end, then kills what is left after 3 s."""
        for p in reversed(self.started):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except OSError:
                    pass
        deadline = time.monotonic() + 3
        for p in self.started:
            while p.poll() is None and time.monotonic() < deadline:
                time.sleep(0.05)
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except OSError:
                    pass
                p.wait()


def sum_over_threads(pid, name, value):
    """The sum over every thread of the process of value(its /proc file `name`);
    None when the process or a file has gone or reads wrong."""
    if pid is None:
        return None
    total = 0
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/%s" % (pid, task, name)) as f:
                total += value(f)
    except (OSError, IndexError, ValueError):
        return None
    return total


def cpu_seconds(pid):
    """CPU time of every thread of the process, from the scheduler's nanoseconds."""
    ns = sum_over_threads(pid, "schedstat", lambda f: int(f.read().split()[0]))
    return None if ns is None else ns / 1e9


def context_switches(pid):
    """Voluntary and forced context switches of every thread of the process: its wake-ups."""
    return sum_over_threads(pid, "status",
                            lambda f: sum(int(line.split()[1]) for line in f if "ctxt_switches:" in line))


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    rest = f.read().rsplit(")", 1)[1].split()
                if int(rest[1]) == pid:
                    out.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return out


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def host_busy():
    """Jiffies of the whole host, busy and all, for the share of it others use."""
    with open("/proc/stat") as f:
        v = [int(x) for x in f.readline().split()[1:]]
    idle = v[3] + v[4]
    return sum(v[:8]) - idle, sum(v[:8])


def host_line(busy_from, busy_to, label):
    busy = (busy_to[0] - busy_from[0]) / max(1, busy_to[1] - busy_from[1])
    return "%s: host %d CPUs busy %.0f%% on average (all users), load %s" % (
        label, os.cpu_count(), 100 * busy, " ".join("%.1f" % x for x in os.getloadavg()))
