"""Whole installs through a wide-area link (wan_link.py) beside the same
install on loopback.

What a link costs ours is the paired difference of the two installs in one
repetition (the rebuild and everything local cancel out). It is compared
with what the network itself needs:
  curl8      native curl fetching the same deltas over 8 parallel
             connections through the same link (download only);
  floor      the delta bytes divided by the link's bandwidth.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

from tollivo_e2e.ports import free_port, listening
from tollivo_e2e.servers import Nginx

from . import MB, PACKAGE_PATH
from .inputs import pe_files, tree_files
from .machine import ProcWatch
from .stats import Case, alternate


def real_mixed_content(total):
    """Installed PE files in path order up to `total` bytes: the mix of sizes
    a program folder has (many small files, a few large ones)."""
    def make(content):
        left = total
        for i, (p, size) in enumerate(sorted(pe_files())):
            if size > left:
                continue
            dst = os.path.join(content, "dir%02d" % (i % 16), "%04d_%s" % (i, os.path.basename(p)))
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            shutil.copy(p, dst)
            left -= size
            if left < 64 * 1024:
                break
    return make


class Link:
    """wan_link.py in a process of its own, in front of `port`."""

    def __init__(self, port, rtt_ms, mbit):
        self.port, self.rtt_ms, self.mbit = port, rtt_ms, mbit
        self.listen = free_port()
        self.proc = None

    @property
    def base(self):
        return "http://127.0.0.1:%d" % self.listen

    def __enter__(self):
        here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        self.proc = subprocess.Popen(
            [sys.executable, "-m", "tollivo_bench.wan_link", "--listen", str(self.listen),
             "--to", "127.0.0.1:%d" % self.port, "--rtt-ms", str(self.rtt_ms), "--mbit", str(self.mbit)],
            cwd=here, stdout=subprocess.DEVNULL)
        deadline = time.time() + 30
        while not listening(self.listen):
            if time.time() > deadline or self.proc.poll() is not None:
                raise SystemExit("the wide-area link did not start")
            time.sleep(0.05)
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait()


def wan_runs(env, pkg, reps, rtt_ms, mbit):
    bench = os.path.join(env.bin, "installer_bench.exe")
    work = os.path.join(pkg.dir, "wan")
    private = []

    def fresh():
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(os.path.join(work, "dl"))

    with Nginx(env, pkg.serve, state_dir=env.build) as ng, Link(ng.port, rtt_ms, mbit) as link:
        cfg = os.path.join(pkg.dir, "curl8-%d.cfg" % link.listen)
        with open(cfg, "w") as f:
            for _, name in sorted(pkg.deltas.items()):
                f.write('url = "%s/%s/%s"\noutput = "%s"\n' % (
                    link.base, PACKAGE_PATH, name, os.path.join(work, "dl", name)))

        def run(who):
            fresh()
            if who == "curl8-wan":
                start = time.monotonic()
                subprocess.run(["curl", "-sf", "--parallel", "--parallel-max", "8", "-K", cfg],
                               check=True)
                t = time.monotonic() - start
                for _, name in pkg.deltas.items():
                    got = os.path.getsize(os.path.join(work, "dl", name))
                    assert got == os.path.getsize(os.path.join(pkg.latest, name)), "curl8: " + name
                return t
            base = link.base if who == "ours-wan" else ng.base
            target = os.path.join(work, "install")
            w = ProcWatch(env.prefix, "installer_bench.exe")
            w.start()
            t, _ = env.run([bench, base, env.win(target)], capture=True)
            w.stop()
            private.append(w.private)
            got = tree_files(os.path.join(target, "1.0.0.0"))
            assert {k.replace(os.sep, "/").lower(): v for k, v in got.items()} == \
                {k.lower(): v for k, v in pkg.files.items()}, "%s: installed files differ" % who
            return t

        times = alternate(reps, ["ours-loopback", "ours-wan", "curl8-wan"], run)
    shutil.rmtree(work, ignore_errors=True)
    return times, private


def case_wan(env, name, pkg, reps, rtt_ms, mbit, against, limit):
    """`against` is "curl8" or "floor": what the extra time of the link is
    compared with."""
    c = Case(name, "whole install of %d files (%.0f MB) through %g ms / %g Mbit/s vs loopback" % (
        len(pkg.files), pkg.total / MB, rtt_ms, mbit), reps)
    c.series, private = wan_runs(env, pkg, reps, rtt_ms, mbit)
    c.files, c.mb = len(pkg.files), pkg.total / MB
    extra = [w - l for w, l in zip(c.series["ours-wan"], c.series["ours-loopback"])]
    delta_bytes = sum(os.path.getsize(os.path.join(pkg.latest, n)) for n in pkg.deltas.values())
    floor = delta_bytes * 8 / (mbit * 1e6)
    c.figures = {
        "ours extra over loopback (s, min/median/max)": "%.3f / %.3f / %.3f" % (
            min(extra), statistics.median(extra), max(extra)),
        "delta bytes (MB)": delta_bytes / MB,
        "bytes / bandwidth floor (s)": floor,
        "installer_bench.exe peak private (MiB, max of runs)": max(private) / (1 << 20),
    }
    ref = statistics.median(c.series["curl8-wan"]) if against == "curl8" else floor
    c.targets.append(("ours extra / %s" % ("8-connection curl" if against == "curl8" else
                                           "bytes/bandwidth floor"),
                      statistics.median(extra) / ref, limit, "x"))
    return c
