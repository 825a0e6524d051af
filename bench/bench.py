#!/usr/bin/env python3
"""Benchmark cases, each side by side with its reference in the same run.

patch       xpatch.exe rebuilding a 200 MB payload from its XZ-compressed
            VCDIFF delta    vs  xz.exe -dc, then xdelta3.exe -d (summed)
download    blockget.exe fetching 1 GiB from nginx on loopback
                            vs  curl.exe -o of the same URL
many-files  the client installer's stages 2 to 4 on 2,000 files (300 MB)
                            vs  one curl.exe fetching every delta (keep-alive)
                                plus the patch reference for every delta
memory      peak private bytes of the installer during many-files
size        stripped TollivoSetup.exe

Inputs come from a seeded generator: a mix of compressible (word-like text,
repeated records) and incompressible (pseudo-random) blocks.
"""
import argparse
import datetime
import json
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import time

MiB = 1 << 20


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Env:
    def __init__(self, root, build):
        self.root = root
        self.build = build
        self.work = os.path.join(build, "bench-work")
        self.prefix = os.environ.get("WINEPREFIX", os.path.join(root, ".wineprefix-bench"))
        self.deps_bin = self._deps_bin()
        os.makedirs(self.work, exist_ok=True)
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all")

    def _deps_bin(self):
        cache = os.environ.get("TOLLIVO_CACHE", os.path.expanduser("~/.cache/tollivo"))
        for name in sorted(os.listdir(cache)):
            p = os.path.join(cache, name)
            if name.startswith("deps-") and os.path.exists(os.path.join(p, ".complete")):
                return os.path.join(p, "bin")
        sys.exit("no dependency prefix: run scripts/bootstrap.sh")

    def win(self, path):
        """Wine path of a file below the repository (drive P:)."""
        rel = os.path.relpath(os.path.abspath(path), self.root)
        assert not rel.startswith(".."), path
        return "P:\\" + rel.replace("/", "\\")

    def exe(self, name):
        """A reference tool copied below the repository so Wine can see it."""
        dst = os.path.join(self.work, "ref", name)
        if not os.path.exists(dst):
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            shutil.copy(os.path.join(self.deps_bin, name), dst)
        return dst

    def wine(self, args, stdout=None, check=True):
        cmd = [os.path.join(self.root, "scripts", "wine-run.sh")] + args
        t0 = time.perf_counter()
        r = subprocess.run(cmd, env=self.env, stdout=stdout or subprocess.PIPE,
                           stderr=subprocess.PIPE)
        dt = time.perf_counter() - t0
        if check and r.returncode != 0:
            raise RuntimeError("%s exited %d: %s" % (args[0], r.returncode,
                                                     r.stderr.decode(errors="replace")[-500:]))
        return dt, r


_POOL = None


def text_pool():
    """1 MiB of word-like text from a fixed seed: the compressible material."""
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


def write_once(path, size, seed):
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


def make_delta(src, delta, empty):
    if os.path.exists(delta):
        return
    vcdiff = delta + ".vcdiff"
    subprocess.run(["xdelta3", "-e", "-f", "-S", "none", "-s", empty, src, vcdiff], check=True)
    subprocess.run(["xz", "-z", "-f", "-6", "-T1", vcdiff], check=True)
    os.replace(vcdiff + ".xz", delta)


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


class Nginx:
    def __init__(self, env, serve):
        self.env, self.serve, self.port = env, serve, free_port()

    def __enter__(self):
        subprocess.run([os.path.join(self.env.root, "scripts", "package-server.sh"), "start",
                        self.serve, str(self.port)], check=True, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, TOLLIVO_BUILD=self.env.build))
        return self

    def __exit__(self, *exc):
        subprocess.run([os.path.join(self.env.root, "scripts", "package-server.sh"), "stop",
                        self.serve, str(self.port)], env=dict(os.environ, TOLLIVO_BUILD=self.env.build))

    @property
    def base(self):
        return "http://127.0.0.1:%d" % self.port


def case_patch(env, reps, size):
    d = os.path.join(env.work, "patch")
    os.makedirs(d, exist_ok=True)
    # Inputs are named by size so that quick and full runs keep their own.
    payload, empty = os.path.join(d, "payload-%d.bin" % size), os.path.join(d, "EMPTY")
    delta = os.path.join(d, "payload-%d.nil.xz" % size)
    open(empty, "wb").close()
    write_once(payload, size, 1001)
    make_delta(payload, delta, empty)
    xpatch = os.path.join(env.build, "bin", "xpatch.exe")
    xz, xd3 = env.exe("xz.exe"), env.exe("xdelta3.exe")
    ours, ref = [], []
    out, vcd, out2 = (os.path.join(d, n) for n in ("out.bin", "ref.vcdiff", "ref.bin"))
    for _ in range(reps):
        for p in (out, vcd, out2):
            if os.path.exists(p):
                os.remove(p)
        t, _ = env.wine([xpatch, env.win(empty), env.win(delta), env.win(out)])
        ours.append(t)
        assert same_file(out, payload), "xpatch output differs"
        with open(vcd, "wb") as f:
            t1, _ = env.wine([xz, "-dc", env.win(delta)], stdout=f)
        t2, _ = env.wine([xd3, "-d", "-f", "-s", env.win(empty), env.win(vcd), env.win(out2)])
        ref.append(t1 + t2)
        assert same_file(out2, payload), "reference output differs"
    return ours, ref


def case_download(env, reps, size):
    d = os.path.join(env.work, "download")
    serve = os.path.join(d, "serve")
    name = "big-%d.bin" % size
    src = os.path.join(serve, name)
    write_once(src, size, 2002)
    blockget = os.path.join(env.build, "bin", "blockget.exe")
    curl = env.exe("curl.exe")
    ours, ref = [], []
    with Nginx(env, serve) as ng:
        url = ng.base + "/" + name
        for _ in range(reps):
            shutil.rmtree(os.path.join(d, "out"), ignore_errors=True)
            os.makedirs(os.path.join(d, "out"))
            a, b = os.path.join(d, "out", "a.bin"), os.path.join(d, "out", "b.bin")
            t, _ = env.wine([blockget, url, env.win(a), str(size)])
            ours.append(t)
            assert same_file(a, src), "blockget output differs"
            os.remove(a)
            t, _ = env.wine([curl, "-s", "-o", env.win(b), url])
            ref.append(t)
            assert same_file(b, src), "curl output differs"
            os.remove(b)
    return ours, ref


def build_many_package(env, count, total):
    d = os.path.join(env.work, "many-%d" % count)
    content = os.path.join(d, "content")
    pkg = os.path.join(d, "serve", "apps", "0", "master", "packages", "latest")
    stamp = os.path.join(d, "packed-%d-%d" % (count, total))
    if os.path.exists(stamp):
        return d, pkg
    for old in os.listdir(d) if os.path.isdir(d) else []:
        if old.startswith("packed-"):
            os.remove(os.path.join(d, old))
    shutil.rmtree(content, ignore_errors=True)
    rng = random.Random(3003)
    # Sizes: many small files and a few large ones, like a real client.
    weights = [rng.paretovariate(1.2) for _ in range(count)]
    scale = total / sum(weights)
    sizes = [max(1, int(w * scale)) for w in weights]
    sizes[-1] += total - sum(sizes)
    for i, size in enumerate(sizes):
        sub = "dir%02d" % (i % 40)
        write_once(os.path.join(content, sub, "file%04d.dat" % i), size, 5000 + i)
    # The package must contain the client's launcher files.
    for exe in ("halcyte_shell.exe", "updater.exe"):
        shutil.copy(os.path.join(env.build, "sample_client", exe), os.path.join(content, exe))
    subprocess.run([sys.executable, os.path.join(env.root, "tools", "pack", "tollivo_pack.py"),
                    "--clean", content, "1.0.0.0", pkg], check=True, stdout=subprocess.DEVNULL)
    open(stamp, "w").close()
    return d, pkg


def installed_size(target):
    """Bytes below the installer's version folder(s)."""
    size = 0
    for name in os.listdir(target):
        if name[:1].isdigit() and os.path.isdir(os.path.join(target, name)):
            for root, _, files in os.walk(os.path.join(target, name)):
                size += sum(os.path.getsize(os.path.join(root, f)) for f in files)
    return size


def case_many(env, reps, count, total, ref_reps):
    d, pkg = build_many_package(env, count, total)
    serve = os.path.join(d, "serve")
    bench = os.path.join(env.build, "bin", "installer_bench.exe")
    deltas = sorted(n for n in os.listdir(pkg) if n.endswith(".xz"))
    with open(os.path.join(pkg, "spec.json"), encoding="utf-8") as f:
        total_size = sum(v["size"] for v in json.load(f)["files"].values())
    curl, xz, xd3 = env.exe("curl.exe"), env.exe("xz.exe"), env.exe("xdelta3.exe")
    ours, ref, peaks = [], [], []
    ref_dir = os.path.join(d, "ref")
    dl_dir, out_dir = os.path.join(ref_dir, "dl"), os.path.join(ref_dir, "out")
    empty = os.path.join(ref_dir, "EMPTY")
    with Nginx(env, serve) as ng:
        for rep in range(reps):
            target = os.path.join(d, "install")
            shutil.rmtree(target, ignore_errors=True)
            _, r = env.wine([bench, ng.base, env.win(target)])
            fields = dict(kv.split("=") for kv in r.stdout.decode().split())
            ours.append(float(fields["stages2to4"]))
            peaks.append(int(fields["peak_private"]))
            assert installed_size(target) == total_size, "installer output differs"
            print("  many-files rep %d: ours %s s (download %s s, rebuild %s s), peak %.1f MiB" % (
                rep + 1, fields["stages2to4"], fields["download"], fields["rebuild"],
                peaks[-1] / MiB), flush=True)
            shutil.rmtree(target, ignore_errors=True)
            if rep >= ref_reps:
                continue
            # Reference: one curl process fetches every delta over one
            # keep-alive connection; then every delta is decompressed by
            # xz.exe (many files per process: the same decoding, fewer
            # process starts, so the reference only gets faster) and applied
            # by one xdelta3.exe -d each, all driven by cmd.exe inside Wine.
            shutil.rmtree(ref_dir, ignore_errors=True)
            os.makedirs(dl_dir)
            os.makedirs(out_dir)
            open(empty, "wb").close()
            urls = os.path.join(ref_dir, "urls.txt")
            with open(urls, "w") as f:
                for n in deltas:
                    f.write('url = "%s/apps/0/master/packages/latest/%s"\n' % (ng.base, n))
                    f.write('output = "%s"\n' % env.win(os.path.join(dl_dir, n)).replace("\\", "/"))
            bat = os.path.join(ref_dir, "patch.bat")
            with open(bat, "w", newline="\r\n") as f:
                f.write("@echo off\n")
                line = ""
                for n in deltas:
                    arg = ' "%s"' % env.win(os.path.join(dl_dir, n))
                    if len(line) + len(arg) > 7000:  # cmd.exe's line limit is 8191
                        f.write('"%s" -d -f%s\n' % (env.win(xz), line))
                        line = ""
                    line += arg
                f.write('"%s" -d -f%s\n' % (env.win(xz), line))
                for n in deltas:
                    vcdiff = env.win(os.path.join(dl_dir, n[:-3]))
                    f.write('"%s" -d -f -s "%s" "%s" "%s"\n' % (
                        env.win(xd3), env.win(empty), vcdiff,
                        env.win(os.path.join(out_dir, n[:-3] + ".bin"))))
            t1, _ = env.wine([curl, "-s", "-K", env.win(urls)])
            t2, _ = env.wine(["cmd", "/c", env.win(bat)])
            ref.append(t1 + t2)
            got = sum(os.path.getsize(os.path.join(out_dir, n)) for n in os.listdir(out_dir))
            assert len(os.listdir(out_dir)) == len(deltas) and got == total_size, \
                "reference output differs"
            print("  many-files rep %d: reference curl %.2f s, xz+xdelta3 %.2f s" % (
                rep + 1, t1, t2), flush=True)
            shutil.rmtree(ref_dir, ignore_errors=True)
    return ours, ref, peaks


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--many-ref-reps", type=int, default=1,
                    help="repetitions of the many-files reference (2,000 xdelta3.exe starts "
                         "under Wine take many minutes); 0 means --reps")
    ap.add_argument("--quick", action="store_true", help="small inputs, to check the harness")
    ap.add_argument("--only", default="patch,download,many-files,size")
    a = ap.parse_args()
    env = Env(a.root, a.build)
    subprocess.run([os.path.join(a.root, "scripts", "wine-prefix.sh")], env=env.env, check=True)
    subprocess.run(["wineserver", "-p"], env=env.env)
    only = set(a.only.split(","))
    many_all = []
    load_start = os.getloadavg()[0]
    q = a.quick
    rows = []

    def row(case, ours, ref, target, unit="s"):
        mo = statistics.median(ours)
        mr = statistics.median(ref) if ref else None
        ratio = mo / mr if mr else None
        ok = (ratio <= target) if ratio is not None else (mo <= target)
        rows.append((case, mo, mr, ratio, target, ok, unit))
        print("%-11s ours %.3f%s ref %s ratio %s" % (case, mo, unit, "%.3f" % mr if mr else "-",
                                                      "%.3f" % ratio if ratio else "-"), flush=True)

    if "patch" in only:
        ours, ref = case_patch(env, a.reps, 8 * MiB if q else 200 * 1000 * 1000)
        row("patch", ours, ref, 1.00)
    if "download" in only:
        ours, ref = case_download(env, a.reps, 64 * MiB if q else 1 << 30)
        row("download", ours, ref, 1.25)
    if "many-files" in only:
        ours, ref, peaks = case_many(env, a.reps, 50 if q else 2000, (20 if q else 300) * 1000 * 1000,
                                     a.many_ref_reps or a.reps)
        # The ratio pairs each reference run with the run of ours in the same
        # repetition (the load of a shared machine drifts between them).
        row("many-files", ours[:len(ref)], ref, 1.30)
        many_all = ours
        rows.append(("memory", max(peaks) / MiB, None, None, 48, max(peaks) <= 48 * MiB, "MiB"))
    if "size" in only:
        src = os.path.join(a.build, "bin", "TollivoSetup.exe")
        dst = os.path.join(env.work, "TollivoSetup.stripped.exe")
        shutil.copy(src, dst)
        subprocess.run(["i686-w64-mingw32-strip", dst], check=True)
        size = os.path.getsize(dst) / MiB
        rows.append(("size", size, None, None, 4, size <= 4, "MiB"))
    subprocess.run(["wineserver", "-k"], env=env.env)

    mem = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / (1 << 30)
    load_end = os.getloadavg()[0]
    many_ref = min(a.many_ref_reps or a.reps, a.reps)
    lines = ["# Benchmark results", "",
             "%s, %d cores, %.0f GiB memory, %d repetitions%s, medians; load average %.1f at "
             "the start, %.1f at the end (the machine may be shared: ours and the reference "
             "run alternately within each repetition)." % (
                 datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
                 os.cpu_count(), mem, a.reps, " (quick inputs)" if q else "", load_start,
                 load_end), "",
             "| case | ours | reference | ratio | target | met |", "|---|---|---|---|---|---|"]
    for case, mo, mr, ratio, target, ok, unit in rows:
        if mr is not None:
            lines.append("| %s | %.2f s | %.2f s | %.3f | ratio ≤ %.2f | %s |" % (
                case, mo, mr, ratio, target, "yes" if ok else "no"))
        else:
            lines.append("| %s | %.1f %s | | | ≤ %g %s | %s |" % (case, mo, unit, target, unit,
                                                                 "yes" if ok else "no"))
    lines += ["", "Times are wall-clock seconds under Wine. patch: xpatch.exe vs xz.exe -dc then "
              "xdelta3.exe -d (summed). download: blockget.exe vs curl.exe -o. many-files: the "
              "installer's stages 2 to 4 (from its own clock) vs one curl.exe for every delta "
              "(keep-alive) plus xz.exe -d (many files per process) and one xdelta3.exe -d per "
              "delta under cmd.exe; the reference ran %d of the %d repetitions (2,000 process "
              "starts under Wine take many minutes) and the row shows the repetitions it ran "
              "in; ours in every repetition: %s s. memory: the installer process's peak "
              "private bytes (GetProcessMemoryInfo, PeakPagefileUsage) over the many-files "
              "repetitions. size: TollivoSetup.exe after i686-w64-mingw32-strip." % (
                  many_ref, a.reps, ", ".join("%.1f" % t for t in many_all) or "-")]
    table = "\n".join(lines) + "\n"
    print()
    print(table)
    if not q:
        with open(os.path.join(a.root, "bench", "RESULTS.md"), "w") as f:
            f.write(table)


if __name__ == "__main__":
    main()
