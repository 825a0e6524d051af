#!/usr/bin/env python3
"""A program that crashes under the test runner ends with its exception, and
shows no crash dialog on the test display (the prefix turns the debugger's
dialog off): otherwise a crashing test would wait behind a window until its
timeout instead of failing at once.

crash_probe.exe prints a line and writes through a null pointer. The case
asserts that the line came out (the program ran), that Wine reported the
write fault, that the program ended by itself within a generous timeout, that
its exit status is the access violation's (0xC0000005, of which the shell
sees the low byte), and that no window of it was ever visible.

    crash_ends_run.py --bin B --root R --work W
"""
import os
import subprocess
import sys
import time

from tollivo_e2e.display import Display
from tollivo_e2e.env import Env, parse_args, run_cases

ACCESS_VIOLATION = 0xC0000005
TIMEOUT = 60


def visible_windows(pid):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                       capture_output=True)
    return r.stdout.decode().split()


def test_crash_ends_with_its_exception(env):
    probe = os.path.join(env.bin, "crash_probe.exe")
    assert os.path.isfile(probe), "build crash_probe"
    out_path = os.path.join(env.work, "crash_probe.out")
    windows = set()
    # Output to a file: a Wine helper started on the way may inherit a pipe
    # and keep it open after the program ended.
    with open(out_path, "wb") as out:
        proc = subprocess.Popen([env.wine_run, probe], stdout=out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL)
        end = time.time() + TIMEOUT
        try:
            while proc.poll() is None and time.time() < end:
                windows.update(visible_windows(proc.pid))
                time.sleep(0.2)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait(30)
                raise AssertionError("crash_probe.exe still running after %d s (windows: %s)"
                                     % (TIMEOUT, sorted(windows)))
    text = open(out_path, "rb").read().decode("utf-8", "replace")
    print("  exit status %d; output begins %r" % (proc.returncode, text[:160]), flush=True)
    assert "crashing on purpose" in text, "the probe did not run: %r" % text[-400:]
    # Wine's report of the fault (the debugger writes it without a window).
    assert "page fault on write access to 0" in text, "no fault reported: %r" % text[:400]
    assert proc.returncode == ACCESS_VIOLATION & 0xFF, \
        "exit status %d, expected %d (access violation)" % (proc.returncode, ACCESS_VIOLATION & 0xFF)
    assert not windows, "windows shown: %s" % sorted(windows)


def main():
    env = Env(parse_args())
    display = Display()
    try:
        return run_cases(env, [test_crash_ends_with_its_exception])
    finally:
        display.close()


if __name__ == "__main__":
    sys.exit(main())
