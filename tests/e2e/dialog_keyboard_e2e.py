#!/usr/bin/env python3
"""The install dialog with the keyboard alone: TollivoSetup.exe under Wine
and a display, driven by xdotool key presses only (no pointer), against the
local package server.

Cases: an install from the first key to the started client (Tab and
Shift+Tab move the dotted focus mark, Enter presses "立即安装", after a
server failure Tab reaches "点击重试" and Enter retries, Enter presses
"现在启动" once it appears); Esc while installing asks "是否取消安装" and
ends nothing by itself; Alt+F4 on the idle dialog asks and then closes it
with exit code 0. Screenshots stay in WORK/screenshots.
"""
import sys
import time

import dialog_common as dc
from dialog_client_e2e import assert_installed, assert_not_installed
from tollivo_e2e import product
from tollivo_e2e.env import parse_args, run_cases

INSTALL_RECT = (123, 206, 204, 62)   # x, y, width, height
TERMS_ROW = 278                      # the agreement line and its link


def keys(setup, *names):
    """Real key presses (XTEST) into the dialog, which gets the input focus
    first; no pointer event is sent."""
    dc.xdo("windowfocus", "--sync", setup.wid)
    for name in names:
        dc.xdo("key", name, check=True)


def mark_pixels(s, rect):
    """Dark pixels on the one-pixel ring 2 px outside rect (the focus mark)."""
    x, y, w, h = rect
    ring = [(px, y - 2) for px in range(x - 2, x + w + 2)] + \
           [(px, y + h + 1) for px in range(x - 2, x + w + 2)] + \
           [(x - 2, py) for py in range(y, y + h)] + [(x + w + 1, py) for py in range(y, y + h)]
    return sum(1 for p in ring if max(s.pixel(*p)) < 0x60)


def wait_for(pred, what, timeout=30):
    end = time.time() + timeout
    while not pred():
        if time.time() > end:
            raise AssertionError("not reached: " + what)
        time.sleep(0.2)


def keyboard_install(env):
    env.clean()
    env.fault(action="clear")
    spec_path = "/%s/spec.json" % product.PACKAGE_PATH
    env.fault(action="add", path=spec_path, fault="status", code=503)
    setup = dc.Setup(env)
    s = setup.wait_shot("kb-idle", dc.idle_state, timeout=20)
    assert mark_pixels(s, INSTALL_RECT) == 0, "a focus mark before any key"

    # Tab: the mark appears, on the terms link; Shift+Tab: back on the
    # install button, which holds the focus from the start.
    keys(setup, "Tab")
    s = setup.wait_shot("kb-terms", lambda s: s.count(100, TERMS_ROW - 3, 350, TERMS_ROW - 1,
                                                      dc.is_dark_text) > 10, timeout=10)
    assert mark_pixels(s, INSTALL_RECT) == 0
    keys(setup, "shift+Tab")
    s = setup.wait_shot("kb-install", lambda s: mark_pixels(s, INSTALL_RECT) > 100, timeout=10)
    assert s.count(100, TERMS_ROW - 3, 350, TERMS_ROW - 1, dc.is_dark_text) == 0

    keys(setup, "Return")
    setup.wait_shot("kb-failed", dc.bar_failed, timeout=60)
    env.fault(action="clear")
    # The install button is gone: the next stop is the retry link.
    keys(setup, "Tab", "Return")
    s = setup.wait_shot("kb-finished", dc.finished_state, timeout=120)
    assert_installed(env)
    assert mark_pixels(s, INSTALL_RECT) > 100, "the launch button holds the focus"
    assert not dc.find_windows("Tollivo Client")
    keys(setup, "Return")
    assert setup.wait_exit(60) == 0
    wait_for(lambda: dc.find_windows("Tollivo Client"), "the client's window")
    names = [dc.window_name(w) for w in dc.find_windows("Tollivo Client")]
    assert "Tollivo Client " + env.version in names, names
    env.kill_programs()


def escape_while_installing(env):
    env.clean()
    env.fault(action="clear")
    # The launcher's delta stalls half way: the installation keeps running.
    env.fault(action="add", path=env.delta_path("halcyte_shell.exe"), fault="stall", after=120000,
              seconds=300, method="GET")
    setup = dc.Setup(env)
    keys(setup, "Return")  # the install button has the focus from the start
    setup.wait_shot("esc-installing", dc.bar_filling, timeout=60)

    # Esc is the close button: it asks, and No keeps the installation.
    keys(setup, "Escape")
    setup.answer(setup.message_box(), "n")
    assert setup.running(), "Esc ended the dialog"
    assert dc.bar_filling(setup.shot("esc-after-no"))
    keys(setup, "Escape")
    setup.answer(setup.message_box(), "Return")
    assert setup.wait_exit(120) == 1
    env.fault(action="clear")
    assert_not_installed(env)


def alt_f4_idle(env):
    env.clean()
    setup = dc.Setup(env)
    setup.wait_shot("altf4-idle", dc.idle_state, timeout=20)
    keys(setup, "alt+F4")
    setup.answer(setup.message_box(), "n")
    assert setup.running(), "No ended the dialog"
    keys(setup, "alt+F4")
    setup.answer(setup.message_box(), "Return")
    assert setup.wait_exit(60) == 0
    assert env.installed() is None


def main():
    env = dc.DialogEnv(parse_args())
    try:
        env.start_server()
        return run_cases(env, [keyboard_install, escape_while_installing, alt_f4_idle])
    finally:
        env.close()


if __name__ == "__main__":
    sys.exit(main())
