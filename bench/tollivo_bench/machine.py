"""The machine: its load before and after a case, what new page-cache data
costs it, the commit being measured, and the memory of a Wine process."""
import os
import subprocess
import threading
import time

from . import ROOT


def cpu_times():
    with open("/proc/stat") as f:
        v = [int(x) for x in f.readline().split()[1:]]
    idle = v[3] + (v[4] if len(v) > 4 else 0)
    return sum(v), idle


def machine_state(sample=1.0):
    """1-minute load average and the share of all CPUs busy over the last
    `sample` seconds (nothing of ours runs while this is read)."""
    t0, i0 = cpu_times()
    time.sleep(sample)
    t1, i1 = cpu_times()
    busy = 1.0 - (i1 - i0) / max(1, t1 - t0)
    return {"load1": os.getloadavg()[0], "busy": round(busy, 3)}


def fresh_page_cost(folder, mib=256, pause=3.0):
    """Seconds per GiB a native process spends writing new file data after a
    pause, in 256 KiB writes. On a VM whose freed memory goes back to the
    host after a few seconds, the first touch of a page costs a host fault:
    this has been seen at 0.2 s and at 6 s per GiB on the same idle machine
    within an hour. Every contestant that writes new data pays it alike, so
    a case that writes much is bounded by it, and its figures are read
    against it."""
    time.sleep(pause)
    path = os.path.join(folder, "page-cost.bin")
    os.makedirs(folder, exist_ok=True)
    chunk = b"\xa5" * (256 * 1024)
    t0 = time.perf_counter()
    with open(path, "wb", buffering=0) as f:
        for _ in range(mib * 4):
            f.write(chunk)
    dt = time.perf_counter() - t0
    os.remove(path)
    return dt * 1024 / mib


IDLE_LOAD = 0.5
SETTLE_LIMIT = 150  # seconds


def settle(name):
    """The machine's state before a case, once the 1-minute load has decayed
    from the previous case's own work (it lags by about a minute): a case is
    not marked as under load for what this harness did just before it, and
    does not start while that is still being written back. Gives up after
    SETTLE_LIMIT seconds: other work then shows in the state it returns."""
    t0 = time.time()
    state = machine_state()
    while state["load1"] > IDLE_LOAD and state["busy"] <= 0.15 and \
            time.time() - t0 < SETTLE_LIMIT:
        state = machine_state(5.0)
    if time.time() - t0 > 2:
        print("  %s: waited %.0f s for the load to settle" % (name, time.time() - t0), flush=True)
    return state


def git(*args):
    return subprocess.run(["git", "-C", ROOT] + list(args), capture_output=True,
                          text=True).stdout.strip()


def commit_text():
    head = git("rev-parse", "HEAD") or "unknown"
    dirty = git("status", "--porcelain", "--untracked-files=no")
    return head[:12] + (" dirty" if dirty else "")


class ProcWatch(threading.Thread):
    """Samples a Wine process's memory from Linux every 20 ms while it runs:
    the largest RssAnon + VmSwap seen (its private bytes: anonymous memory,
    the heap and the buffers) and VmHWM (the kernel's peak resident set, its
    peak working set). The process is the one of our Wine prefix whose
    command line names `exe`."""

    def __init__(self, prefix, exe):
        super().__init__(daemon=True)
        self.prefix, self.exe = prefix.encode(), exe.lower().encode()
        self.private = self.hwm = 0
        self.pid = None
        self.samples = 0
        self._halt = threading.Event()

    def _find(self):
        for p in os.listdir("/proc"):
            if not p.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % p, "rb") as f:
                    cmd = f.read().lower()
                if self.exe not in cmd:
                    continue
                with open("/proc/%s/environ" % p, "rb") as f:
                    if b"WINEPREFIX=" + self.prefix + b"\0" not in f.read() + b"\0":
                        continue
                return p
            except OSError:
                continue
        return None

    def run(self):
        while not self._halt.is_set():
            if self.pid is None:
                self.pid = self._find()
            if self.pid is not None:
                try:
                    with open("/proc/%s/status" % self.pid) as f:
                        fields = dict(line.split(":", 1) for line in f if ":" in line)
                    kb = lambda k: int(fields.get(k, "0 kB").split()[0]) * 1024  # noqa: E731
                    self.private = max(self.private, kb("RssAnon") + kb("VmSwap"))
                    self.hwm = max(self.hwm, kb("VmHWM"))
                    self.samples += 1
                except (OSError, ValueError):
                    self.pid = None
            self._halt.wait(0.02)

    def stop(self):
        self._halt.set()
        self.join()
