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
               vs  curl.exe -o, then the file flushed to disk (sync), inside
                   the timer: ours flushes every block
               vs  curl.exe -o (and native curl, for scale), never flushed
small-files  the whole client install (installer_bench.exe) of 2,000 files
             of 1-24 KB
               vs  wine-ref: one curl.exe fetching every delta over one
                   connection, then one ref_decode.exe rebuilding them all
               vs  native-loop: curl, then xz -dc | xdelta3 -d, per file
               vs  native-one: one native curl over one connection, then
                   ref_decode built natively, rebuilding them all
               vs  file-floor (information): file_floor.exe, only the file
                   operations ours makes per file (temporary file created,
                   written, flushed, renamed; delta read, working file
                   written and renamed into place; deltas deleted), no
                   network, no decoding: what Wine charges any installer
                   that keeps the same order
             every contestant rebuilds into the package's own folders
             (made before the timer for the references) and every output
             but file-floor's filler is checked against spec.json (size,
             SHA-256) after the timer
mb-files     the same on 200 real files of about 1 MB
curve        the same three contestants as the package grows: file count
             100 -> 10,000 at a fixed total, total size 10 MB -> 2 GB at a
             fixed count; peak memory of the installer process per point;
             drawn into bench/curve.png with gnuplot
memory       TollivoSetup.exe itself, driven through its dialog, each run a
             first install of the largest package built in this run (or the
             mb-files one) and of 12 files of 12-24 MiB (many blocks each):
             peak private (anonymous resident) bytes and peak working set of
             its process, read from /proc while it runs
size         stripped TollivoSetup.exe
wan          whole installs through a wide-area link of our own (wan_link.py:
             one-way delay and a shared bandwidth per direction, a round
             trip per new connection) at each --wan point, on the 2,000
             small files and on ~200 MB of real executables of mixed sizes
               vs  the same install on loopback (the paired difference is
                   what the link costs ours)
               vs  native curl, 8 parallel connections through the same
                   link (small files) / the bytes-over-bandwidth floor

Only this program writes bench/RESULTS.md. It keeps the latest record of
each case in bench/results.json (with the commit it measured, the load and
the time), so a run of a subset (--only) updates those rows and leaves the
others as they were, each still naming its own commit.
"""
import argparse
import json
import os
import subprocess

from . import MB, MiB, ROOT
from . import machine
from .cases import LAST_PACKAGES, case_curve, case_download, case_many, case_memory, \
    case_patch, case_profile, case_size
from .inputs import Package, real_content, synthetic_content
from .machine import commit_text, machine_state
from .report import fmt_state, plot, render
from .wan_cases import case_wan, real_mixed_content
from .wine import Env


def main():
    ap = argparse.ArgumentParser(prog="bench/run", description=__doc__.split("\n")[0])
    ap.add_argument("--root", default=ROOT)
    ap.add_argument("--build", required=True)
    ap.add_argument("--reps", type=int, default=5, help="repetitions of the timed cases (default 5)")
    ap.add_argument("--curve-reps", type=int, default=3)
    ap.add_argument("--memory-runs", type=int, default=3,
                    help="dialog installs of the memory case (default 3; its figure is their max)")
    ap.add_argument("--quick", action="store_true",
                    help="small inputs to check the harness; results go to bench-work, not bench/")
    ap.add_argument("--only", default="patch,download,small-files,mb-files,size",
                    help="cases to run, from patch, download, small-files, mb-files, curve, memory, "
                         "size, profile, wan (default: all but curve, memory and wan)")
    ap.add_argument("--wan", default="40:100,100:20",
                    help="wide-area points RTT_MS:MBIT, comma-separated (default 40:100,100:20)")
    ap.add_argument("--curve-counts", default="100,300,1000,3000,10000")
    ap.add_argument("--curve-count-mb", type=float, default=200)
    ap.add_argument("--curve-sizes-mb", default="10,50,200,500,2000")
    ap.add_argument("--curve-size-count", type=int, default=100)
    ap.add_argument("--curve-max-mb", type=float, default=None,
                    help="leave out size points above this many MB")
    ap.add_argument("--idle-load", type=float, default=0.5,
                    help="a case whose start sees a higher 1-minute load is marked under load")
    a = ap.parse_args()
    commit = commit_text()
    machine.IDLE_LOAD = a.idle_load
    env = Env(os.path.abspath(a.root), os.path.abspath(a.build))
    only = [x for x in a.only.split(",") if x]
    q = a.quick
    print("commit %s; machine before: %s" % (commit, fmt_state(machine_state())), flush=True)
    results_path = os.path.join(env.work if q else os.path.join(a.root, "bench"), "results.json")
    try:
        with open(results_path) as f:
            results = json.load(f)
    except (OSError, ValueError):
        results = {}
    reps = a.reps

    def record(case):
        results[case.name] = case.finish(a.idle_load, commit)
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
        # Files of several blocks each: the most deltas and block buffers in
        # flight and the largest rebuilds side by side.
        n = 3 if q else 12
        large = Package(env, "large-%d" % n,
                        synthetic_content(n, None, 12 * MiB, 24 * MiB, seed=5005))
        record(case_memory(env, [largest, large], runs=a.memory_runs))
    if "size" in only:
        record(case_size(env))
    if "wan" in only:
        n = 100 if q else 2000
        small = small or Package(env, "small-%d" % n,
                                 synthetic_content(n, None, 1024, 24 * 1024, seed=4004))
        total = 8 * MB if q else 200 * MB
        mixed = Package(env, "mixed-%d" % total, real_mixed_content(total))
        for point in a.wan.split(","):
            rtt, mbit = (float(x) for x in point.split(":"))
            tag = "%g-%g" % (rtt, mbit)
            record(case_wan(env, "wan-small-" + tag, small, reps, rtt, mbit, "curl8", 1.5))
            record(case_wan(env, "wan-mixed-" + tag, mixed, reps, rtt, mbit, "floor", 1.15))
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
