#!/usr/bin/env python3
"""Drives the install dialog of a running TollivoSetup.exe as a person would
(xdotool on the current DISPLAY) for scripts/demo-full.sh, leaving one
screenshot per stage in SHOTS: 1-idle, 2-installing, 3-finished, 4-client.

Usage: demo_full_drive.py SHOTS   (exits 0 when the client window appeared)
"""
import os
import subprocess
import sys
import time

import dialog_common as dc  # PYTHONPATH: tests/support and tests/e2e (demo-full.sh)


def wait_window(name, exact, timeout=90):
    end = time.time() + timeout
    while time.time() < end:
        for w in dc.find_windows(name):
            if not exact or dc.window_name(w) == name:
                return w
        time.sleep(0.3)
    raise SystemExit("window %r did not appear" % name)


def main():
    shots = sys.argv[1]
    os.makedirs(shots, exist_ok=True)
    wid = wait_window(dc.TITLE, True)
    time.sleep(1)

    def click(point):
        x, y, _, _ = dc.geometry(wid)
        dc.xdo("mousemove", "--sync", x + point[0], y + point[1])
        dc.xdo("click", 1)

    def shot_until(name, pred, timeout, every=0.2):
        end = time.time() + timeout
        while True:
            s = dc.Shot(os.path.join(shots, name + ".png"), wid)
            if pred(s) or time.time() > end:
                return pred(s)
            time.sleep(every)

    shot_until("1-idle", dc.idle_state, 20)
    print("dialog shown: %s" % os.path.join(shots, "1-idle.png"), flush=True)
    click(dc.INSTALL_BUTTON)
    shot_until("2-installing", dc.bar_shown, 20, every=0.05)
    print("installing:   %s" % os.path.join(shots, "2-installing.png"), flush=True)
    if not shot_until("3-finished", dc.finished_state, 300, every=0.5):
        raise SystemExit("the installation did not finish (see %s)" % os.path.join(shots, "3-finished.png"))
    print("finished:     %s" % os.path.join(shots, "3-finished.png"), flush=True)
    click(dc.LAUNCH_BUTTON)  # 现在启动
    client = wait_window("Tollivo Client", False, 60)
    time.sleep(1.5)
    subprocess.run(["import", "-window", str(client), os.path.join(shots, "4-client.png")], check=False)
    print("client:       %s (window %r)" % (os.path.join(shots, "4-client.png"), dc.window_name(client)),
          flush=True)


if __name__ == "__main__":
    main()
