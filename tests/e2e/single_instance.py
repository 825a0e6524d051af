#!/usr/bin/env python3
"""The single-instance guard of TollivoSetup.exe, as two real processes under
Wine and Xvfb: while one installer waits in its "-uninstall" question box, a
second one started with any switch shows "已经打开一个安装实例" (title "提示")
and exits 4 once the box is answered; the first keeps running. After the
first has ended, a new installer is not refused.

Standard library only (plus Xvfb and xdotool). Every process started here is
ended here, by its id.

Usage: single_instance.py --bin BUILD/bin --root REPO --work DIR
"""
import os
import subprocess
import sys
import time

from tollivo_e2e import env as e2e_env
from tollivo_e2e.display import Display
from tollivo_e2e.env import parse_args, run_cases
from tollivo_e2e.product import NOTICE


class Setup:
    """One TollivoSetup.exe process (its Linux pid is the Windows process's)."""

    def __init__(self, env, args, log_name):
        self.log = open(os.path.join(env.work, log_name), "wb")
        self.proc = subprocess.Popen([env.wine_run, env.setup] + args, stdout=self.log,
                                     stderr=subprocess.STDOUT, env=env.vars)
        self.env = env

    def windows(self):
        """Visible windows of this process as [(id, title)]."""
        out = xdotool(self.env, "search", "--onlyvisible", "--pid", str(self.proc.pid), check=False)
        found = []
        for wid in out.split():
            title = xdotool(self.env, "getwindowname", wid, check=False).strip()
            found.append((wid, title))
        return found

    def wait_window(self, accept, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            for wid, title in self.windows():
                if accept(title):
                    return wid, title
            assert self.proc.poll() is None, "exited with %s before its window" % self.proc.returncode
            time.sleep(0.3)
        raise AssertionError("no window of pid %d within %d s: %s" %
                             (self.proc.pid, timeout, self.windows()))

    def wait_exit(self, timeout=30):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("pid %d still running after %d s" % (self.proc.pid, timeout))

    def end(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


class Env(e2e_env.Env):
    """The harness's environment with a display of its own (never the one
    ctest runs under: the second instance's box must be the only one) and
    the variables every process of this driver gets."""

    def __init__(self, args):
        super().__init__(args)
        self.setup = os.path.join(self.bin, "TollivoSetup.exe")
        assert os.path.isfile(self.setup), "build TollivoSetup first"
        self.display = Display(use_existing=False)
        self.vars = dict(os.environ)
        self.vars["LC_ALL"] = "C.UTF-8"  # window titles are Chinese

    def screenshot(self, name):
        subprocess.run(["import", "-display", self.vars["DISPLAY"], "-window", "root",
                        os.path.join(self.work, name + ".png")],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.vars)


def xdotool(env, *args, check=True):
    r = subprocess.run(["xdotool"] + list(args), capture_output=True, env=env.vars, timeout=30)
    if check and r.returncode != 0:
        raise AssertionError("xdotool %s: %s" % (" ".join(args), r.stderr.decode(errors="replace")))
    return r.stdout.decode("utf-8", errors="replace")


def second_instance_exits_4(env):
    first = Setup(env, ["-uninstall"], "first.log")
    try:
        # The first installer owns the mutex once its question box is up.
        first.wait_window(lambda title: title != "")
        for switch in (["-simple"], [], ["-ONLYGAME"], ["-uninstall"]):
            label = switch[0] if switch else "-none"
            second = Setup(env, switch, "second%s.log" % label)
            try:
                wid, _ = second.wait_window(lambda title: title == NOTICE)
                env.screenshot("second-instance%s" % label)
                xdotool(env, "key", "--window", wid, "Return")
                code = second.wait_exit()
                assert code == 4, "second instance (%s) exited %d, not 4" % (label, code)
            finally:
                second.end()
            assert first.proc.poll() is None, "the first installer ended (%s)" % first.proc.returncode
            # Its own box is untouched: still there, still not the notice.
            titles = [t for _, t in first.windows()]
            assert titles and NOTICE not in titles, titles
    finally:
        first.end()


def new_instance_after_the_first_ended(env):
    first = Setup(env, ["-uninstall"], "before.log")
    try:
        first.wait_window(lambda title: title != "")
    finally:
        first.end()
    again = Setup(env, ["-uninstall"], "after.log")
    try:
        _, title = again.wait_window(lambda title: title != "")
        assert title != NOTICE, "refused although no installer runs"
        env.screenshot("after-first-ended")
    finally:
        again.end()


def main():
    env = Env(parse_args())
    try:
        return run_cases(env, [second_instance_exits_4, new_instance_after_the_first_ended])
    finally:
        env.display.close()


if __name__ == "__main__":
    sys.exit(main())
