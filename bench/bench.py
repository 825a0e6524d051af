#!/usr/bin/env python3
"""Benchmark cases, each run side by side with its references in one run.

Every repetition runs every contestant of a case once, in an order that
rotates from one repetition to the next (ours first, then the reference
first, ...), so drifting load on a shared machine does not favour one side.
Each case reports min / median / max over its repetitions and the machine's
load before and after it; a case started while other work was running is
marked as measured under load.

patch        xpatch.exe rebuilding real executable data (the PE files of the
             Wine installation, concatenated to 200 MB) from its delta
               vs  wine-pipe: xz.exe -dc DELTA | xdelta3.exe -d, one shell
               vs  native-pipe: xz -dc DELTA | xdelta3 -d (Linux, same shell)
download     blockget.exe fetching 1 GiB from nginx on loopback
               vs  curl.exe -o (and native curl, for scale)
small-files  the whole client install (installer_bench.exe) of 2,000 files
             of 1-24 KB
               vs  wine-ref: one curl.exe fetching every delta over one
                   connection, then one ref_decode.exe rebuilding them all
               vs  native-loop: curl, then xz -dc | xdelta3 -d, per file
mb-files     the same on 200 real files of about 1 MB
curve        the same three contestants as the package grows: file count
             100 -> 10,000 at a fixed total, total size 10 MB -> 2 GB at a
             fixed count; peak memory of the installer process per point;
             drawn into bench/curve.png with gnuplot
memory       TollivoSetup.exe itself, driven through its dialog, installing
             the largest package built in this run (or the mb-files one):
             peak private (anonymous resident) bytes and peak working set of
             its process, read from /proc while it runs
size         stripped TollivoSetup.exe

Only this program writes bench/RESULTS.md. It keeps the latest record of
each case in bench/results.json (with the commit it measured, the load and
the time), so a run of a subset (--only) updates those rows and leaves the
others as they were, each still naming its own commit.
"""
import argparse
import datetime
import json
import math
import os
import random
import shutil
import statistics
import subprocess
import sys
import threading
import time

MiB = 1 << 20
MB = 1000 * 1000
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# PYTHONPATH (bench/run): tools/pack, tests/support (the e2e harness) and
# tests/e2e (the dialog's coordinates and screen states).
import tollivo_pack  # noqa: E402
from tollivo_e2e.display import Display  # noqa: E402
from tollivo_e2e.env import package_server_port  # noqa: E402
from tollivo_e2e.ports import listening  # noqa: E402
from tollivo_e2e.servers import Nginx  # noqa: E402

PACKAGE_PATH = "apps/0/master/packages/latest"
# Real executable data: the PE files Wine installs for 32-bit programs.
PE_DIRS = ["/usr/lib/i386-linux-gnu/wine/i386-windows", "/usr/lib/wine/i386-windows"]


# --- the machine ----------------------------------------------------------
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


# --- environment ----------------------------------------------------------
class Env:
    def __init__(self, root, build):
        self.root = root
        self.build = build
        self.bin = os.path.join(build, "bin")
        self.work = os.path.join(build, "bench-work")
        os.makedirs(self.work, exist_ok=True)
        self.prefix = os.environ.get("WINEPREFIX", os.path.join(root, ".wineprefix-bench"))
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all", WINEARCH="win32",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        self.deps_bin = self._deps_bin()
        subprocess.run([os.path.join(root, "scripts", "wine-prefix.sh")], env=self.env,
                       check=True, stdout=subprocess.DEVNULL)
        # One persistent wineserver for every contestant: none pays its start.
        subprocess.run(["wineserver", "-p"], env=self.env)
        self.empty = os.path.join(self.work, "EMPTY")
        open(self.empty, "wb").close()

    def _deps_bin(self):
        cache = os.environ.get("TOLLIVO_CACHE", os.path.expanduser("~/.cache/tollivo"))
        prefix = None
        with open(os.path.join(self.build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("TOLLIVO_DEPS_PREFIX:"):
                    prefix = line.split("=", 1)[1].strip()
        if not prefix:
            ready = [os.path.join(cache, n) for n in sorted(os.listdir(cache)) if n.startswith("deps-")]
            prefix = next((p for p in ready if os.path.exists(os.path.join(p, "bin", "xz.exe"))), None)
        if not prefix or not os.path.exists(os.path.join(prefix, "bin", "xz.exe")):
            sys.exit("no reference tools (curl.exe, xz.exe, xdelta3.exe): run scripts/bootstrap.sh")
        return os.path.join(prefix, "bin")

    def win(self, path):
        """Wine path of a file below the repository (drive P:)."""
        rel = os.path.relpath(os.path.abspath(path), self.root)
        assert not rel.startswith(".."), path
        return "P:\\" + rel.replace("/", "\\")

    def exe(self, name):
        """A reference tool copied below the repository so Wine can see it."""
        dst = os.path.join(self.work, "ref", name)
        src = os.path.join(self.deps_bin, name)
        if not os.path.exists(dst) or os.path.getmtime(dst) < os.path.getmtime(src):
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            shutil.copy2(src, dst)
        return dst

    def run(self, cmd, capture=False, check=True, shell=False):
        """Runs a command (a Windows program through `wine` when its first
        word ends in .exe) and returns its wall-clock seconds and its output.
        Output goes through files, not pipes: a Wine helper process started
        on the way inherits the handles and would hold a pipe open."""
        if not shell and cmd[0].endswith(".exe"):
            cmd = ["wine"] + cmd
        out_path, err_path = os.path.join(self.work, "run.out"), os.path.join(self.work, "run.err")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            t0 = time.perf_counter()
            r = subprocess.run(["bash", "-c", cmd] if shell else cmd, env=self.env,
                               stdout=out if capture else subprocess.DEVNULL, stderr=err,
                               stdin=subprocess.DEVNULL)
            dt = time.perf_counter() - t0
        with open(err_path, "rb") as f:
            err_text = f.read().decode(errors="replace")
        if check and r.returncode != 0:
            raise RuntimeError("%s exited %d: %s" % (cmd if shell else cmd[0], r.returncode,
                                                     err_text[-800:]))
        with open(out_path, "rb") as f:
            return dt, f.read().decode(errors="replace") if capture else ""


# --- inputs ---------------------------------------------------------------
_POOL = None


def text_pool():
    """2 MiB of word-like text from a fixed seed: the compressible material."""
    global _POOL
    if _POOL is None:
        rng = random.Random(77)
        words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
                 for _ in range(4096)]
        out = bytearray()
        while len(out) < 2 * MiB:
            out += b" ".join(rng.choice(words) for _ in range(1000)) + b"\n"
        _POOL = bytes(out)
    return _POOL


def mixed_bytes(rng, size):
    """Half compressible (text), half incompressible (random), in 64 KiB runs."""
    pool = text_pool()
    out = bytearray()
    while len(out) < size:
        n = min(64 * 1024, size - len(out))
        if rng.random() < 0.5:
            out += rng.randbytes(n)
        else:
            o = rng.randrange(len(pool) - n)
            out += pool[o:o + n]
    return bytes(out)


def write_synthetic(path, size, seed):
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    rng = random.Random(seed)
    with open(path + ".tmp", "wb") as f:
        left = size
        while left:
            n = min(16 * MiB, left)
            f.write(mixed_bytes(rng, n))
            left -= n
    os.replace(path + ".tmp", path)


def pe_files():
    """(path, size) of the installed PE files, in a fixed order."""
    out = []
    for d in PE_DIRS:
        if os.path.isdir(d):
            for n in sorted(os.listdir(d)):
                p = os.path.join(d, n)
                if os.path.isfile(p) and n.lower().endswith((".dll", ".exe", ".drv", ".sys", ".ocx")):
                    out.append((p, os.path.getsize(p)))
            break
    return out


def make_delta(src, delta, empty):
    if os.path.exists(delta):
        return
    tmp = delta + ".part"
    tollivo_pack.make_nil_delta(src, tmp, empty)
    os.replace(tmp, delta)


def same_file(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(MiB), fb.read(MiB)
            if x != y:
                return False
            if not x:
                return True


def tree_files(top):
    out = {}
    for root, _, files in os.walk(top):
        for n in files:
            p = os.path.join(root, n)
            out[os.path.relpath(p, top)] = os.path.getsize(p)
    return out


# --- measuring ------------------------------------------------------------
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


def alternate(reps, names, run):
    """Runs run(name) for every contestant in every repetition, the order
    rotating between repetitions; returns {name: [seconds, ...]}."""
    times = {n: [] for n in names}
    for rep in range(reps):
        k = rep % len(names)
        order = names[k:] + names[:k]
        for n in order:
            times[n].append(run(n))
        print("  rep %d: %s" % (rep + 1, ", ".join("%s %.3f s" % (n, times[n][-1]) for n in order)),
              flush=True)
    return times


def stats(values):
    return {"min": min(values), "median": statistics.median(values), "max": max(values),
            "all": [round(v, 4) for v in values]}


class Case:
    """One measured case: its contestants' times, extra figures, targets."""

    def __init__(self, name, description, reps):
        self.name, self.description, self.reps = name, description, reps
        self.before = settle(name)
        self.started = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
        self.series = {}
        self.figures = {}
        self.targets = []  # (label, value, limit, unit)
        self.files = self.mb = None

    def finish(self, idle_load):
        self.after = machine_state(0.5)
        loaded = self.before["load1"] > idle_load or self.before["busy"] > 0.15
        return {
            "description": self.description, "reps": self.reps, "started": self.started,
            "commit": COMMIT, "before": self.before, "after": self.after, "loaded": loaded,
            "series": {k: stats(v) for k, v in self.series.items()}, "figures": self.figures,
            "targets": self.targets, "files": self.files, "mb": self.mb,
        }

    def ratio_target(self, label, ours, ref, limit):
        a, b = self.series.get(ours), self.series.get(ref)
        if a and b:
            self.targets.append((label, statistics.median(a) / statistics.median(b), limit, "x"))


COMMIT = None


# --- cases ----------------------------------------------------------------
def case_patch(env, reps, size, quick):
    c = Case("patch", "rebuild of %.0f MB %s from one delta" % (
        size / MB, "of real PE files" if not quick else "(quick)"), reps)
    d = os.path.join(env.work, "patch")
    os.makedirs(d, exist_ok=True)
    payload = os.path.join(d, "payload-%d.bin" % size)
    if not (os.path.exists(payload) and os.path.getsize(payload) == size):
        pes = pe_files()
        if sum(s for _, s in pes) >= size:
            with open(payload + ".tmp", "wb") as out:
                left = size
                for p, _ in pes:
                    with open(p, "rb") as f:
                        data = f.read(left)
                    out.write(data)
                    left -= len(data)
                    if not left:
                        break
            os.replace(payload + ".tmp", payload)
        else:
            c.description = "rebuild of %.0f MB of generated data (no PE files found)" % (size / MB)
            write_synthetic(payload, size, 1001)
    delta = payload + ".nil.xz"
    make_delta(payload, delta, env.empty)
    xpatch = os.path.join(env.bin, "xpatch.exe")
    xz, xd3 = env.exe("xz.exe"), env.exe("xdelta3.exe")
    out = os.path.join(d, "out.bin")

    def run(name):
        if os.path.exists(out):
            os.remove(out)
        if name == "ours":
            t, _ = env.run([xpatch, env.win(env.empty), env.win(delta), env.win(out)])
        elif name == "wine-pipe":
            t, _ = env.run("wine '%s' -dc '%s' | wine '%s' -d -c -s '%s' > '%s'" % (
                xz, env.win(delta), xd3, env.win(env.empty), out), shell=True)
        else:
            t, _ = env.run("xz -dc '%s' | xdelta3 -d -c -s '%s' > '%s'" % (delta, env.empty, out),
                           shell=True)
        assert same_file(out, payload), "%s: output differs" % name
        return t

    c.series = alternate(reps, ["ours", "wine-pipe", "native-pipe"], run)
    c.mb = size / MB
    c.ratio_target("ours / native-pipe", "ours", "native-pipe", 1.10)
    c.ratio_target("ours / wine-pipe", "ours", "wine-pipe", 1.00)
    return c


def case_download(env, reps, size):
    c = Case("download", "download of %.2f GiB from nginx on loopback" % (size / (1 << 30)), reps)
    d = os.path.join(env.work, "download")
    serve = os.path.join(d, "serve")
    name = "big-%d.bin" % size
    src = os.path.join(serve, name)
    write_synthetic(src, size, 2002)
    blockget = os.path.join(env.bin, "blockget.exe")
    curl = env.exe("curl.exe")
    out = os.path.join(d, "out", "a.bin")
    with Nginx(env, serve, state_dir=env.build) as ng:
        url = ng.base + "/" + name

        def run(who):
            shutil.rmtree(os.path.dirname(out), ignore_errors=True)
            os.makedirs(os.path.dirname(out))
            if who == "ours":
                t, _ = env.run([blockget, url, env.win(out), str(size)])
            elif who == "curl.exe":
                t, _ = env.run([curl, "-s", "-o", env.win(out), url])
            else:
                t, _ = env.run(["curl", "-s", "-o", out, url])
            assert same_file(out, src), "%s: output differs" % who
            return t

        before = fresh_page_cost(d)
        c.series = alternate(reps, ["ours", "curl.exe", "native-curl"], run)
        c.figures["new page-cache data, native, after 3 s idle (s per GiB), before / after"] = \
            "%.2f / %.2f" % (before, fresh_page_cost(d))
    shutil.rmtree(os.path.dirname(out), ignore_errors=True)
    c.mb = size / MB
    c.ratio_target("ours / curl.exe", "ours", "curl.exe", 0.90)
    return c


class Package:
    """A package built from a content folder and served by nginx."""

    def __init__(self, env, key, make_content):
        self.dir = os.path.join(env.work, "pkg-" + key)
        self.content = os.path.join(self.dir, "content")
        self.serve = os.path.join(self.dir, "serve")
        self.latest = os.path.join(self.serve, *PACKAGE_PATH.split("/"))
        stamp = os.path.join(self.dir, "packed")
        if not os.path.exists(stamp):
            shutil.rmtree(self.dir, ignore_errors=True)
            os.makedirs(self.content)
            make_content(self.content)
            # The package must carry the client's launcher files.
            for exe in ("halcyte_shell.exe", "updater.exe"):
                shutil.copy(os.path.join(env.build, "sample_client", exe), self.content)
            t0 = time.time()
            print("  packing %s ..." % key, flush=True)
            tollivo_pack.pack(self.content, "1.0.0.0", self.latest, clean=True)
            for n in ("apps.json", "deps.json"):
                with open(os.path.join(self.serve, n), "w") as f:
                    f.write('{"%s": []}\n' % n[:-5])
            print("  packed %s in %.0f s" % (key, time.time() - t0), flush=True)
            open(stamp, "w").close()
        with open(os.path.join(self.latest, "spec.json"), encoding="utf-8") as f:
            self.spec = json.load(f)
        self.files = {rel: v["size"] for rel, v in self.spec["files"].items()}
        self.deltas = {rel: v["deltas"][0]["name"] for rel, v in self.spec["files"].items()}
        self.total = sum(self.files.values())


def synthetic_content(count, total, low=None, high=None, seed=3003):
    """count files: sizes uniform in [low, high] when given, else spread like
    a real client (many small files, a few large) to `total` bytes."""
    def make(content):
        rng = random.Random(seed)
        if low is not None:
            sizes = [rng.randint(low, high) for _ in range(count)]
        else:
            weights = [rng.paretovariate(1.2) for _ in range(count)]
            scale = total / sum(weights)
            sizes = [max(1, int(w * scale)) for w in weights]
            sizes[-1] = max(1, sizes[-1] + total - sum(sizes))
        for i, size in enumerate(sizes):
            write_synthetic(os.path.join(content, "dir%02d" % (i % 40), "file%05d.dat" % i), size,
                            seed + i)
    return make


def real_content(count, near):
    """The `count` installed PE files whose sizes are closest to `near`."""
    def make(content):
        pes = sorted(pe_files(), key=lambda ps: (abs(math.log(max(ps[1], 1) / near)), ps[0]))[:count]
        if len(pes) < count:
            raise SystemExit("not enough PE files for the real-files case")
        for i, (p, _) in enumerate(sorted(pes)):
            dst = os.path.join(content, "dir%02d" % (i % 10), os.path.basename(p))
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            shutil.copy(p, dst)
    return make


def many_files_runs(env, pkg, reps, names=("ours", "wine-ref", "native-loop"), watch=None):
    """The whole-install contestants on one package. Returns (times, extra)
    where extra holds ours' own stage split and peak memory."""
    bench = os.path.join(env.bin, "installer_bench.exe")
    curl, decode = env.exe("curl.exe"), os.path.join(env.bin, "ref_decode.exe")
    work = os.path.join(pkg.dir, "run")
    extra = {"download": [], "rebuild": [], "private": [], "hwm": []}

    def fresh():
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(os.path.join(work, "dl"))
        os.makedirs(os.path.join(work, "out"))

    with Nginx(env, pkg.serve, state_dir=env.build) as ng:
        base = ng.base + "/" + PACKAGE_PATH + "/"
        # One curl.exe, one connection, every delta.
        curl_cfg = os.path.join(pkg.dir, "curl-%d.cfg" % ng.port)
        with open(curl_cfg, "w") as f:
            for rel, name in sorted(pkg.deltas.items()):
                f.write('url = "%s%s"\noutput = "%s"\n' % (
                    base, name, env.win(os.path.join(work, "dl", name)).replace("\\", "/")))
        decode_list = os.path.join(pkg.dir, "decode.list")
        with open(decode_list, "w", newline="\n") as f:
            for i, (rel, name) in enumerate(sorted(pkg.deltas.items())):
                f.write("%s\t%s\n" % (env.win(os.path.join(work, "dl", name)),
                                      env.win(os.path.join(work, "out", "%05d.bin" % i))))
        # The native pipeline, three processes per file.
        loop = os.path.join(pkg.dir, "native-loop.sh")
        with open(loop, "w") as f:
            f.write("set -e\ncd '%s'\n" % work)
            for i, (rel, name) in enumerate(sorted(pkg.deltas.items())):
                f.write("curl -sf -o dl/%s '%s%s'\nxz -dc dl/%s | xdelta3 -d -c -s '%s' > out/%05d.bin\n"
                        % (name, base, name, name, env.empty, i))

        def run(who):
            fresh()
            if who == "ours":
                target = os.path.join(work, "install")
                w = ProcWatch(env.prefix, "installer_bench.exe")
                w.start()
                t, text = env.run([bench, ng.base, env.win(target)], capture=True)
                w.stop()
                fields = dict(kv.split("=") for kv in text.split())
                extra["download"].append(float(fields["download"]))
                extra["rebuild"].append(float(fields["rebuild"]))
                extra["private"].append(w.private)
                extra["hwm"].append(w.hwm)
                got = tree_files(os.path.join(target, "1.0.0.0"))
                assert {k.replace(os.sep, "/").lower(): v for k, v in got.items()} == \
                    {k.lower(): v for k, v in pkg.files.items()}, "ours: installed files differ"
            else:
                if who == "wine-ref":
                    t1, _ = env.run([curl, "-sf", "-K", env.win(curl_cfg)])
                    t2, _ = env.run([decode, env.win(decode_list)])
                    t = t1 + t2
                else:
                    t, _ = env.run(["bash", loop])
                got = sorted(tree_files(os.path.join(work, "out")).values())
                assert got == sorted(pkg.files.values()), "%s: rebuilt files differ" % who
            return t

        times = alternate(reps, list(names), run)
    shutil.rmtree(work, ignore_errors=True)
    return times, extra


def case_many(env, name, description, pkg, reps, target_label, limit):
    c = Case(name, description, reps)
    c.series, extra = many_files_runs(env, pkg, reps)
    c.files, c.mb = len(pkg.files), pkg.total / MB
    c.figures = {
        "ours download (s, median)": statistics.median(extra["download"]),
        "ours rebuild (s, median)": statistics.median(extra["rebuild"]),
        "installer_bench.exe peak private (MiB)": max(extra["private"]) / MiB,
        "installer_bench.exe peak working set (MiB)": max(extra["hwm"]) / MiB,
    }
    c.ratio_target(target_label, "ours", "native-loop", limit)
    c.ratio_target("ours / wine-ref (information)", "ours", "wine-ref", None)
    return c


def case_profile(env, pkg):
    """Where the per-file time goes: the download loop (download_profile.exe,
    the installer's calling order and pacing, then the single-block path part
    by part) and the rebuild loop (patch_profile.exe) on one package; their
    reports verbatim."""
    c = Case("profile", "download and rebuild loops split, %d files of %.1f MB" % (
        len(pkg.files), pkg.total / MB), 1)
    work = os.path.join(pkg.dir, "profile")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    items = sorted(pkg.deltas.items())
    sizes = {name: os.path.getsize(os.path.join(pkg.latest, name)) for _, name in items}
    with Nginx(env, pkg.serve) as ng:
        base = ng.base + "/" + PACKAGE_PATH + "/"
        dl_list = os.path.join(work, "download.list")
        with open(dl_list, "w") as f:
            for _, name in items:
                f.write("%s %d %s\n" % (base + name, sizes[name], env.win(os.path.join(work, name))))
        reports = []
        # The installer's own pacing, then the single-block path (every delta
        # of this package fits one block) split into its parts.
        for args in (["idle"], ["0", "single"]):
            for _, name in items:
                if os.path.exists(os.path.join(work, name)):
                    os.remove(os.path.join(work, name))
            _, text = env.run([os.path.join(env.bin, "download_profile.exe"), env.win(dl_list)] + args,
                              capture=True)
            reports.append(text.strip())
    # The targets in the package's own folders, as the installer lays them
    # out: creating a file costs more in a crowded folder under Wine.
    patch_list = os.path.join(work, "patch.list")
    with open(patch_list, "w") as f:
        for rel, name in items:
            f.write("%s %s\n" % (env.win(os.path.join(work, name)),
                                 env.win(os.path.join(work, "out", rel.lower()))))
    os.makedirs(os.path.join(work, "out"))
    _, text = env.run([os.path.join(env.bin, "patch_profile.exe"), env.win(env.empty),
                       env.win(patch_list)], capture=True)
    reports.append(text.strip())
    c.figures["report"] = "\n\n".join(reports)
    c.files, c.mb = len(pkg.files), pkg.total / MB
    shutil.rmtree(work, ignore_errors=True)
    return c


def case_curve(env, reps, counts, count_total, sizes, size_count, idle_load):
    c = Case("curve", "total time as the package grows (file count at %.0f MB; size at %d files)"
             % (count_total / MB, size_count), reps)
    points = []
    for axis, values in (("count", counts), ("size", sizes)):
        for v in values:
            count, total = (v, count_total) if axis == "count" else (size_count, v)
            pkg = Package(env, "curve-%d-%d" % (count, total), synthetic_content(count, total))
            LAST_PACKAGES.append(pkg)
            state = machine_state(0.5)
            times, extra = many_files_runs(env, pkg, reps)
            p = {"axis": axis, "count": len(pkg.files), "mb": pkg.total / MB, "load1": state["load1"],
                 "busy": state["busy"], "private_mib": max(extra["private"]) / MiB,
                 "hwm_mib": max(extra["hwm"]) / MiB}
            for who, ts in times.items():
                p[who] = statistics.median(ts)
            points.append(p)
            print("  curve %s=%s: %s" % (axis, v, json.dumps(p)), flush=True)
    c.figures = {"points": points}
    return c


LAST_PACKAGES = []


def case_memory(env, pkg, setup_dir_name="tollivo-bench"):
    """TollivoSetup.exe, full dialog install of `pkg`: watched from Linux."""
    import dialog_common as dc  # the dialog's coordinates and screen states
    c = Case("memory", "TollivoSetup.exe dialog install of %d files, %.0f MB" % (
        len(pkg.files), pkg.total / MB), 1)
    port = package_server_port(env.build)
    if listening(port):
        raise SystemExit("port %d (the build's package server) is busy" % port)
    drive_c = os.path.join(env.prefix, "drive_c")
    app = os.path.join(drive_c, setup_dir_name)
    shutil.rmtree(app, ignore_errors=True)
    os.makedirs(app)
    shutil.copy2(os.path.join(env.bin, "TollivoSetup.exe"), app)
    shutil.rmtree(os.path.join(drive_c, "Program Files", "TollivoManager"), ignore_errors=True)
    display = Display()
    env.env["DISPLAY"] = os.environ["DISPLAY"]
    w = ProcWatch(env.prefix, "TollivoSetup.exe")
    try:
        with Nginx(env, pkg.serve, port, state_dir=env.build):
            w.start()
            proc = subprocess.Popen(["wine", "C:\\%s\\TollivoSetup.exe" % setup_dir_name], env=env.env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wid, end = None, time.time() + 60
            while wid is None and time.time() < end:
                wid = next((x for x in dc.find_windows(dc.TITLE) if dc.window_name(x) == dc.TITLE), None)
                time.sleep(0.2)
            assert wid is not None, "the install dialog did not appear"
            time.sleep(1)
            x, y, _, _ = dc.geometry(wid)
            dc.xdo("mousemove", "--sync", x + dc.INSTALL_BUTTON[0], y + dc.INSTALL_BUTTON[1])
            dc.xdo("click", 1)
            t0 = time.time()
            shots = os.path.join(env.work, "memory-shot.png")
            while True:
                time.sleep(1.0)
                s = dc.Shot(shots, wid)
                if dc.finished_state(s):
                    break
                if time.time() - t0 > 3600 or proc.poll() is not None:
                    raise AssertionError("the dialog install did not finish (see %s)" % shots)
            c.figures["install (s, from the click, screenshot polling)"] = time.time() - t0
            dc.xdo("mousemove", "--sync", x + dc.CLOSE_BUTTON[0], y + dc.CLOSE_BUTTON[1])
            dc.xdo("click", 1)
            try:
                proc.wait(60)
            except subprocess.TimeoutExpired:
                proc.kill()
            w.stop()
    finally:
        if w.is_alive():
            w.stop()
        display.close()
    assert w.samples > 0, "TollivoSetup.exe was never seen in /proc"
    c.figures["peak private (MiB)"] = w.private / MiB
    c.figures["peak working set (MiB)"] = w.hwm / MiB
    c.figures["samples"] = w.samples
    c.targets.append(("TollivoSetup.exe peak private", w.private / MiB, 48, "MiB"))
    c.files, c.mb = len(pkg.files), pkg.total / MB
    return c


def case_size(env):
    c = Case("size", "stripped TollivoSetup.exe", 1)
    dst = os.path.join(env.work, "TollivoSetup.stripped.exe")
    shutil.copy(os.path.join(env.bin, "TollivoSetup.exe"), dst)
    subprocess.run(["i686-w64-mingw32-strip", dst], check=True)
    size = os.path.getsize(dst) / MiB
    c.figures["stripped size (MiB)"] = size
    c.targets.append(("stripped TollivoSetup.exe", size, 4, "MiB"))
    return c


# --- report ---------------------------------------------------------------
def fmt_state(s):
    return "load %.2f, CPUs %d%% busy" % (s["load1"], round(100 * s["busy"]))


def render(results, idle_load):
    cores = os.cpu_count()
    lines = ["# Benchmark results", "",
             "Written by bench/run; every section names the commit it measured (\"dirty\": the "
             "working tree had changes), when it ran and the machine's load before and after it "
             "(%d cores). A section marked **under load** started while other work was running "
             "(1-minute load above %.2f or more than 15%% of the CPUs busy; before each case the "
             "harness waits up to %d s for the load of its own previous case to decay): its "
             "figures are not final. Times are wall-clock seconds, including process starts; contestants "
             "alternate within each repetition." % (cores, idle_load, SETTLE_LIMIT), ""]
    summary = ["## Targets", "", "| case | figure | measured | target | met | commit | load |",
               "|---|---|---|---|---|---|---|"]
    body = []
    order = ["patch", "download", "small-files", "mb-files", "curve", "memory", "size", "profile"]
    for name in [n for n in order if n in results] + sorted(set(results) - set(order)):
        r = results[name]
        flag = " **under load**" if r["loaded"] else ""
        body += ["## %s%s" % (name, flag), "",
                 "%s. Commit %s, %s, %d repetition%s; before: %s; after: %s." % (
                     r["description"], r["commit"], r["started"], r["reps"],
                     "s" if r["reps"] != 1 else "", fmt_state(r["before"]), fmt_state(r["after"])), ""]
        if r["series"]:
            body += ["| contestant | min | median | max | per file (ms) | per MB (ms) | median vs ours |",
                     "|---|---|---|---|---|---|---|"]
            ours = r["series"].get("ours", {}).get("median")
            for who, s in r["series"].items():
                pf = "%.2f" % (1000 * s["median"] / r["files"]) if r.get("files") else ""
                pm = "%.1f" % (1000 * s["median"] / r["mb"]) if r.get("mb") else ""
                rel = "%.3f" % (ours / s["median"]) if ours and who != "ours" else ""
                body.append("| %s | %.3f | %.3f | %.3f | %s | %s | %s |" % (
                    who, s["min"], s["median"], s["max"], pf, pm, rel))
            body.append("")
        if name == "curve":
            body += ["| axis | files | MB | ours | wine-ref | native-loop | ours peak private MiB | "
                     "ours peak working set MiB | load |", "|---|---|---|---|---|---|---|---|---|"]
            for p in r["figures"]["points"]:
                body.append("| %s | %d | %.0f | %.2f | %.2f | %.2f | %.1f | %.1f | %.2f |" % (
                    p["axis"], p["count"], p["mb"], p.get("ours", 0), p.get("wine-ref", 0),
                    p.get("native-loop", 0), p["private_mib"], p["hwm_mib"], p["load1"]))
            body += ["", "![curve](curve.png)", ""]
        elif name == "profile":
            body += ["```", r["figures"]["report"], "```", ""]
        else:
            for k, v in r["figures"].items():
                body.append("- %s: %s" % (k, "%.3f" % v if isinstance(v, float) else v))
            if r["figures"]:
                body.append("")
        for label, value, limit, unit in r["targets"]:
            if limit is None:
                met = "-"
            else:
                met = "yes" if value <= limit else "no"
                if r["loaded"]:
                    met += " (under load)"
            summary.append("| %s | %s | %.3f%s | %s | %s | %s | %s |" % (
                name, label, value, " " + unit if unit != "x" else "×",
                "≤ %g%s" % (limit, " " + unit if unit != "x" else "×") if limit else "",
                met, r["commit"], "%.2f" % r["before"]["load1"]))
    return "\n".join(lines + summary + [""] + body) + "\n"


def plot(results, out_png, work):
    r = results.get("curve")
    if not r or not shutil.which("gnuplot"):
        return False
    pts = r["figures"]["points"]
    dat = {}
    for axis in ("count", "size"):
        path = os.path.join(work, "curve-%s.dat" % axis)
        with open(path, "w") as f:
            f.write("# files MB ours wine-ref native-loop private_mib hwm_mib\n")
            for p in sorted((p for p in pts if p["axis"] == axis),
                            key=lambda p: p["count"] if axis == "count" else p["mb"]):
                f.write("%d %.3f %.3f %.3f %.3f %.2f %.2f\n" % (
                    p["count"], p["mb"], p.get("ours", 0), p.get("wine-ref", 0),
                    p.get("native-loop", 0), p["private_mib"], p["hwm_mib"]))
        dat[axis] = path
    script = """
set terminal pngcairo size 1500,480 font ",10"
set output '{png}'
set multiplot layout 1,3 title "Commit {commit}, {started}{loaded}"
set logscale xy
set grid
set key top left
set xlabel "files (total {total:.0f} MB)"
set ylabel "seconds"
plot '{c}' u 1:3 w lp t 'ours (installer)', '' u 1:4 w lp t 'curl.exe + ref\\_decode.exe (Wine)', '' u 1:5 w lp t 'native curl, xz | xdelta3 per file'
set xlabel "total MB ({n} files)"
plot '{s}' u 2:3 w lp t 'ours (installer)', '' u 2:4 w lp t 'curl.exe + ref\\_decode.exe (Wine)', '' u 2:5 w lp t 'native curl, xz | xdelta3 per file'
unset logscale y
set ylabel "MiB"
set yrange [0:*]
set key bottom right
plot '{s}' u 2:6 w lp t 'installer peak private', '' u 2:7 w lp t 'installer peak working set', 48 w l dt 2 t 'target 48 MiB'
unset multiplot
""".format(png=out_png, commit=r["commit"], started=r["started"], c=dat["count"], s=dat["size"],
           loaded=" - under load, not final" if r["loaded"] else "",
           total=max([p["mb"] for p in pts if p["axis"] == "count"] or [0]),
           n=max([p["count"] for p in pts if p["axis"] == "size"] or [0]))
    gp = os.path.join(work, "curve.gp")
    with open(gp, "w") as f:
        f.write(script)
    return subprocess.run(["gnuplot", gp]).returncode == 0


def main():
    global COMMIT
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--root", default=ROOT)
    ap.add_argument("--build", required=True)
    ap.add_argument("--reps", type=int, default=5, help="repetitions of the timed cases (default 5)")
    ap.add_argument("--curve-reps", type=int, default=1)
    ap.add_argument("--quick", action="store_true",
                    help="small inputs to check the harness; results go to bench-work, not bench/")
    ap.add_argument("--only", default="patch,download,small-files,mb-files,size",
                    help="cases to run, from patch, download, small-files, mb-files, curve, memory, "
                         "size, profile (default: all but curve and memory)")
    ap.add_argument("--curve-counts", default="100,300,1000,3000,10000")
    ap.add_argument("--curve-count-mb", type=float, default=200)
    ap.add_argument("--curve-sizes-mb", default="10,50,200,500,2000")
    ap.add_argument("--curve-size-count", type=int, default=100)
    ap.add_argument("--curve-max-mb", type=float, default=None,
                    help="leave out size points above this many MB")
    ap.add_argument("--idle-load", type=float, default=0.5,
                    help="a case whose start sees a higher 1-minute load is marked under load")
    a = ap.parse_args()
    global IDLE_LOAD
    COMMIT = commit_text()
    IDLE_LOAD = a.idle_load
    env = Env(os.path.abspath(a.root), os.path.abspath(a.build))
    only = [x for x in a.only.split(",") if x]
    q = a.quick
    print("commit %s; machine before: %s" % (COMMIT, fmt_state(machine_state())), flush=True)
    results_path = os.path.join(env.work if q else os.path.join(a.root, "bench"), "results.json")
    try:
        with open(results_path) as f:
            results = json.load(f)
    except (OSError, ValueError):
        results = {}
    reps = a.reps

    def record(case):
        results[case.name] = case.finish(a.idle_load)
        r = results[case.name]
        print("%s: %s%s" % (case.name, ", ".join(
            "%s %.3f" % (k, v["median"]) for k, v in r["series"].items()),
            "  (under load)" if r["loaded"] else ""), flush=True)
        with open(results_path, "w") as f:
            json.dump(results, f, indent=1)

    small = None
    if "patch" in only:
        record(case_patch(env, reps, 8 * MB if q else 200 * MB, q))
    if "download" in only:
        record(case_download(env, reps, 64 * MiB if q else 1 << 30))
    if "small-files" in only:
        n = 100 if q else 2000
        small = Package(env, "small-%d" % n, synthetic_content(n, None, 1024, 24 * 1024, seed=4004))
        record(case_many(env, "small-files", "whole install of %d files of 1-24 KB" % n, small, reps,
                         "ours / native-loop", 0.5))
    if "profile" in only:
        n = 100 if q else 2000
        small = small or Package(env, "small-%d" % n,
                                 synthetic_content(n, None, 1024, 24 * 1024, seed=4004))
        record(case_profile(env, small))
    mb = None
    if "mb-files" in only or "memory" in only:
        n = 10 if q else 200
        mb = Package(env, "real-%d" % n, real_content(n, MB))
    if "mb-files" in only:
        record(case_many(env, "mb-files", "whole install of %d real PE files of about 1 MB" % n, mb,
                         reps, "ours / native-loop", 1.3))
    if "curve" in only:
        counts = [int(x) for x in a.curve_counts.split(",")]
        sizes = [float(x) * MB for x in a.curve_sizes_mb.split(",")]
        if a.curve_max_mb:
            sizes = [s for s in sizes if s <= a.curve_max_mb * MB]
        if q:
            counts, sizes = [20, 60], [2 * MB, 6 * MB]
        record(case_curve(env, a.curve_reps, counts, (6 if q else a.curve_count_mb) * MB,
                          [int(s) for s in sizes], 10 if q else a.curve_size_count, a.idle_load))
    if "memory" in only:
        largest = max(LAST_PACKAGES + [mb], key=lambda p: p.total)
        record(case_memory(env, largest))
    if "size" in only:
        record(case_size(env))
    subprocess.run(["wineserver", "-k"], env=env.env)

    out_dir = env.work if q else os.path.join(a.root, "bench")
    if "curve" in only:
        plot(results, os.path.join(out_dir, "curve.png"), env.work)
    text = render(results, a.idle_load)
    with open(os.path.join(out_dir, "RESULTS.md"), "w") as f:
        f.write(text)
    print()
    print(text)
    print("machine after: %s; written %s" % (fmt_state(machine_state()),
                                             os.path.join(out_dir, "RESULTS.md")))


if __name__ == "__main__":
    main()
