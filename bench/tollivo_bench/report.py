"""bench/RESULTS.md from the recorded results, and the curve's plot."""
import os
import shutil
import subprocess

from .machine import SETTLE_LIMIT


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
