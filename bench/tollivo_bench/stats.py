"""Repetitions in alternating order, their statistics, and one measured case
with the machine's state around it."""
import datetime
import statistics

from .machine import machine_state, settle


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

    def finish(self, idle_load, commit):
        self.after = machine_state(0.5)
        loaded = self.before["load1"] > idle_load or self.before["busy"] > 0.15
        return {
            "description": self.description, "reps": self.reps, "started": self.started,
            "commit": commit, "before": self.before, "after": self.after, "loaded": loaded,
            "series": {k: stats(v) for k, v in self.series.items()}, "figures": self.figures,
            "targets": self.targets, "files": self.files, "mb": self.mb,
        }

    def ratio_target(self, label, ours, ref, limit):
        """The ratio of the medians, and the spread of the ratios paired by
        repetition (both contestants ran in the same repetition)."""
        a, b = self.series.get(ours), self.series.get(ref)
        if a and b:
            self.targets.append((label, statistics.median(a) / statistics.median(b), limit, "x"))
            paired = [x / y for x, y in zip(a, b)]
            self.figures["%s per repetition (min / median / max)" % label] = "%.3f / %.3f / %.3f" % (
                min(paired), statistics.median(paired), max(paired))
