"""The contestants and the cases: each case runs ours beside its references
and returns a Case."""
import json
import os
import shutil
import statistics
import subprocess
import time

# PYTHONPATH (bench/run): tests/support (the e2e harness) and tests/e2e (the
# dialog's coordinates and screen states).
from tollivo_e2e.display import Display
from tollivo_e2e.env import package_server_port
from tollivo_e2e.ports import listening
from tollivo_e2e.servers import Nginx

from . import MB, MiB, PACKAGE_PATH
from .inputs import Package, check_outputs, make_delta, make_out_tree, native_ref_decode, \
    pe_files, same_file, synthetic_content, tree_files, \
    write_synthetic
from .machine import ProcWatch, fresh_page_cost, machine_state
from .stats import Case, alternate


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
    c.ratio_target("ours / native-pipe", "ours", "native-pipe", 1.00)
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
            elif who == "curl.exe+flush":
                # The same download, then the file flushed to disk inside
                # the timer (sync FILE: fsync, what a flush under Wine is).
                t, _ = env.run("wine '%s' -s -o '%s' '%s' && sync '%s'" % (
                    curl, env.win(out), url, out), shell=True)
            else:
                t, _ = env.run(["curl", "-s", "-o", out, url])
            assert same_file(out, src), "%s: output differs" % who
            return t

        before = fresh_page_cost(d)
        c.series = alternate(reps, ["ours", "curl.exe+flush", "curl.exe", "native-curl"], run)
        c.figures["flushed to disk inside the timer"] = \
            "ours (every 4 MiB block), curl.exe+flush (once at the end); curl.exe and native-curl never"
        c.figures["new page-cache data, native, after 3 s idle (s per GiB), before / after"] = \
            "%.2f / %.2f" % (before, fresh_page_cost(d))
    shutil.rmtree(os.path.dirname(out), ignore_errors=True)
    c.mb = size / MB
    c.ratio_target("ours / curl.exe+flush", "ours", "curl.exe+flush", 0.90)
    c.ratio_target("ours / curl.exe", "ours", "curl.exe", 1.00)
    return c


def many_files_runs(env, pkg, reps, names=("ours", "wine-ref", "native-loop", "native-one"),
                    watch=None):
    """The whole-install contestants on one package. Returns (times, extra)
    where extra holds ours' own stage split and peak memory. Every
    contestant downloads into one flat folder and rebuilds into the
    package's own folders, as ours does; every output is checked against
    spec.json after the timer."""
    bench = os.path.join(env.bin, "installer_bench.exe")
    floor = os.path.join(env.bin, "file_floor.exe")
    curl, decode = env.exe("curl.exe"), os.path.join(env.bin, "ref_decode.exe")
    native_decode = native_ref_decode(env) if "native-one" in names else None
    work = os.path.join(pkg.dir, "run")
    extra = {"download": [], "rebuild": [], "private": [], "hwm": []}
    items = sorted(pkg.deltas.items())

    def fresh():
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(os.path.join(work, "dl"))
        make_out_tree(pkg, os.path.join(work, "out"))

    with Nginx(env, pkg.serve, state_dir=env.build) as ng:
        base = ng.base + "/" + PACKAGE_PATH + "/"
        # One curl, one connection, every delta (under Wine, and native).
        curl_cfg = os.path.join(pkg.dir, "curl-%d.cfg" % ng.port)
        native_cfg = os.path.join(pkg.dir, "curl-native-%d.cfg" % ng.port)
        with open(curl_cfg, "w") as f, open(native_cfg, "w") as g:
            for rel, name in items:
                f.write('url = "%s%s"\noutput = "%s"\n' % (
                    base, name, env.win(os.path.join(work, "dl", name)).replace("\\", "/")))
                g.write('url = "%s%s"\noutput = "%s"\n' % (base, name, os.path.join(work, "dl", name)))
        decode_list = os.path.join(pkg.dir, "decode.list")
        native_list = os.path.join(pkg.dir, "decode-native.list")
        with open(decode_list, "w", newline="\n") as f, open(native_list, "w", newline="\n") as g:
            for rel, name in items:
                f.write("%s\t%s\n" % (env.win(os.path.join(work, "dl", name)),
                                      env.win(os.path.join(work, "out", rel))))
                g.write("%s\t%s\n" % (os.path.join(work, "dl", name), os.path.join(work, "out", rel)))
        # The file work alone (file_floor.exe): each delta's and file's size
        # and the file's place in the package.
        floor_list = os.path.join(pkg.dir, "floor.list")
        with open(floor_list, "w", newline="\n") as f:
            for rel, name in items:
                f.write("%d %d %s\n" % (os.path.getsize(os.path.join(pkg.latest, name)),
                                        pkg.files[rel], rel))
        # The native pipeline, three processes per file.
        loop = os.path.join(pkg.dir, "native-loop.sh")
        with open(loop, "w") as f:
            f.write("set -e\ncd '%s'\n" % work)
            for rel, name in items:
                f.write("curl -sf -o dl/%s '%s%s'\nxz -dc dl/%s | xdelta3 -d -c -s '%s' > 'out/%s'\n"
                        % (name, base, name, name, env.empty, rel))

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
                check_outputs(pkg, os.path.join(target, "1.0.0.0"), who)
                return t
            if who == "wine-ref":
                t1, _ = env.run([curl, "-sf", "-K", env.win(curl_cfg)])
                t2, _ = env.run([decode, env.win(decode_list)])
                t = t1 + t2
            elif who == "file-floor":
                # Filler bytes, not the package's files: nothing to check.
                t, _ = env.run([floor, env.win(os.path.join(work, "floor")), env.win(floor_list)])
                return t
            elif who == "native-one":
                t1, _ = env.run(["curl", "-sf", "-K", native_cfg])
                t2, _ = env.run([native_decode, native_list])
                t = t1 + t2
            else:
                t, _ = env.run(["bash", loop])
            check_outputs(pkg, os.path.join(work, "out"), who)
            return t

        times = alternate(reps, list(names), run)
    shutil.rmtree(work, ignore_errors=True)
    return times, extra


def case_many(env, name, description, pkg, reps, target_label, limit):
    c = Case(name, description, reps)
    c.series, extra = many_files_runs(
        env, pkg, reps, names=("ours", "wine-ref", "native-loop", "native-one", "file-floor"))
    c.files, c.mb = len(pkg.files), pkg.total / MB
    c.figures = {
        "file-floor (information)": "file_floor.exe under the same Wine: only the file operations "
                                    "ours makes per file (a temporary file created, written, flushed "
                                    "and renamed into the deltas' folder; the delta opened and read, "
                                    "a working file written and renamed into its folder; the deltas "
                                    "deleted), one after the other, with no network and no decoding",
        "ours download (s, median)": statistics.median(extra["download"]),
        "ours rebuild (s, median)": statistics.median(extra["rebuild"]),
        "installer_bench.exe peak private (MiB)": max(extra["private"]) / MiB,
        "installer_bench.exe peak working set (MiB)": max(extra["hwm"]) / MiB,
    }
    c.ratio_target(target_label, "ours", "native-loop", limit)
    c.ratio_target("ours / wine-ref (information)", "ours", "wine-ref", None)
    c.ratio_target("ours / native-one (information)", "ours", "native-one", None)
    c.ratio_target("ours / file-floor (information)", "ours", "file-floor", None)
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


# The packages the curve built in this run: the memory case installs the
# largest of them.
LAST_PACKAGES = []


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



def case_memory(env, pkgs, runs=3, setup_dir_name="tollivo-bench"):
    """TollivoSetup.exe, full dialog install of each package `runs` times:
    watched from Linux. The figure is the largest of the runs' peaks of
    sampled resident anonymous memory (what Wine's process has of its own)."""
    c = Case("memory", "TollivoSetup.exe dialog installs, %d runs of each of: %s" % (runs, "; ".join(
        "%d files, %.0f MB" % (len(p.files), p.total / MB) for p in pkgs)), runs)
    every = []
    for pkg in pkgs:
        peaks = [memory_run(env, pkg, setup_dir_name) for _ in range(runs)]
        every += peaks
        label = "%d files, %.0f MB" % (len(pkg.files), pkg.total / MB)
        c.series["install of %s (s, from the click, screenshot polling)" % label] = [p[2] for p in peaks]
        c.figures["%s: peak private per run (MiB), sampled resident anonymous memory under Wine"
                  % label] = ", ".join("%.2f" % (p[0] / MiB) for p in peaks)
    private = max(p[0] for p in every)
    c.figures["peak private, max of runs (MiB)"] = private / MiB
    c.figures["peak working set, max of runs (MiB)"] = max(p[1] for p in every) / MiB
    c.targets.append(("TollivoSetup.exe peak private (sampled anonymous resident, max of %d runs)"
                      % len(every), private / MiB, 48, "MiB"))
    c.files, c.mb = max(len(p.files) for p in pkgs), max(p.total for p in pkgs) / MB
    return c


UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TollivoManager"


def memory_run(env, pkg, setup_dir_name):
    """One dialog install; (peak private bytes, peak working set, seconds)."""
    import dialog_common as dc  # the dialog's coordinates and screen states
    port = package_server_port(env.build)
    if listening(port):
        raise SystemExit("port %d (the build's package server) is busy" % port)
    # What an earlier run left running (the client the dialog started, a
    # setup still ending) would hold the single-instance mutex or the files.
    subprocess.run(["wineserver", "-k"], env=env.env, stderr=subprocess.DEVNULL, timeout=120)
    drive_c = os.path.join(env.prefix, "drive_c")
    app = os.path.join(drive_c, setup_dir_name)
    shutil.rmtree(app, ignore_errors=True)
    os.makedirs(app)
    shutil.copy2(os.path.join(env.bin, "TollivoSetup.exe"), app)
    # Every run a first install: with an earlier one registered, the dialog
    # proposes its folder and a reinstall of an intact copy fetches nothing.
    subprocess.run(["wine", "reg", "delete", UNINSTALL_KEY, "/f"], env=env.env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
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
            seconds = time.time() - t0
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
    version = os.path.join(drive_c, "Program Files", "TollivoManager", "1.0.0.0")
    placed = sum(len(files) for _, _, files in os.walk(version))
    assert placed == len(pkg.files), "the run placed %d of %d files in %s" % (
        placed, len(pkg.files), version)
    return w.private, w.hwm, seconds


def case_size(env):
    c = Case("size", "stripped TollivoSetup.exe", 1)
    dst = os.path.join(env.work, "TollivoSetup.stripped.exe")
    shutil.copy(os.path.join(env.bin, "TollivoSetup.exe"), dst)
    subprocess.run(["i686-w64-mingw32-strip", dst], check=True)
    size = os.path.getsize(dst) / MiB
    c.figures["stripped size (MiB)"] = size
    c.targets.append(("stripped TollivoSetup.exe", size, 4, "MiB"))
    return c
