#!/usr/bin/env python3
"""The install dialog end to end: TollivoSetup.exe without a switch under
Wine and a display, driven with xdotool against the local package server
(tests/support/fault_server.py on the build's package server port).

Cases: the idle dialog (title, size, look, dragging, closing with and without
the "是否取消安装" box); "立即安装" to completion and "现在启动"; giving up
while installing (the abandoned installation is removed, exit 1); a failure
at the server, "点击重试" after it cleared, completion; giving up after a
failure. Screenshots of every state stay in WORK/screenshots.
"""
import os
import shutil
import sys
import time

import dialog_common as dc
import installer_common as ic
from tollivo_e2e import product
from tollivo_e2e.env import parse_args, run_cases


def assert_not_installed(env):
    assert env.installed() is None, "Uninstall entry still there: %s" % env.installed()
    assert not os.path.exists(env.program_dir()), "install folder still there"
    # The uninstaller copy is made late (step 6), so an abandoned run leaves
    # at most the empty folder that Start made for it, never a copy.
    guid_root = os.path.join(env.drive_c, "windows", "ClientInstaller")
    for d in (os.listdir(guid_root) if os.path.isdir(guid_root) else []):
        left = os.listdir(os.path.join(guid_root, d))
        assert not left, "uninstaller copy left in %s: %s" % (d, left)


def assert_installed(env):
    values = env.installed()
    assert values is not None, "no Uninstall entry"
    assert values.get("DisplayVersion") == env.version, values
    assert values.get("UninstallString", "").endswith("-uninstall"), values
    base = env.program_dir()
    assert os.path.isfile(os.path.join(base, "tollivo.exe"))
    ic.same_tree(env.sample, os.path.join(base, env.version))


def drag_background(x, y, dx, dy):
    """Drags the dialog at (x, y) by a background point, by (dx, dy)."""
    dc.xdo("mousemove", "--sync", x + 30, y + 150)
    dc.xdo("mousedown", 1)
    dc.xdo("mousemove", "--sync", x + 30 + dx, y + 150 + dy)
    dc.xdo("mouseup", 1)


def wait_origin(setup, expected, what, timeout=20):
    """Waits for the dialog's origin to be `expected`; returns it."""
    end = time.time() + timeout
    while True:
        got = setup.origin()
        if got == expected:
            return got
        if time.time() > end:
            raise AssertionError("%s: the window is at %s, expected %s" % (what, got, expected))
        time.sleep(0.1)


def idle_close_and_drag(env):
    env.clean()
    setup = dc.Setup(env)
    assert dc.window_name(setup.wid) == dc.TITLE
    x, y, w, h = dc.geometry(setup.wid)
    assert (w, h) == (dc.WIDTH, dc.HEIGHT), (w, h)
    s = setup.wait_shot("idle", dc.idle_state, timeout=20)
    assert (s.width, s.height) == (dc.WIDTH, dc.HEIGHT)
    assert s.near(5, 5, 0xF7FAF0, 6), s.pixel(5, 5)           # gradient top
    assert s.near(5, 324, 0xE7EAE1, 6), s.pixel(5, 324)       # gradient bottom
    assert s.count(95, 58, 355, 138, dc.is_link_green) > 200   # the logo
    assert s.count(71, 166, 356, 186, dc.is_dark_text) > 20    # "安装至 ..." line
    assert s.count(330, 166, 400, 186, dc.is_link_green) > 5   # "更改"
    assert s.count(100, 278, 350, 298, dc.is_link_green) > 5   # "用户协议"

    # Dragging the background moves the window; pressing on a text does not.
    dc.xdo("mousemove", "--sync", x + 30, y + 150)
    dc.xdo("mousedown", 1)
    for step in range(1, 5):
        dc.xdo("mousemove", "--sync", x + 30 + 15 * step, y + 150 + 10 * step)
        time.sleep(0.1)
    dc.xdo("mouseup", 1)
    nx, ny = wait_origin(setup, (x + 60, y + 40), "dragging the background")
    dc.xdo("mousemove", "--sync", nx + 120, ny + 176)
    dc.xdo("mousedown", 1)
    dc.xdo("mousemove", "--sync", nx + 170, ny + 200)
    dc.xdo("mouseup", 1)
    # A background drag after it: once the window has followed that one
    # (by its own distance only), the press on the text was handled too.
    drag_background(nx, ny, 15, 10)
    wait_origin(setup, (nx + 15, ny + 10), "pressing on the path text, then dragging the background")

    # Close, answer No: the dialog stays. Close, answer Yes: exit 0.
    setup.click(dc.CLOSE_BUTTON)
    setup.answer(setup.message_box(), "n")
    assert setup.running(), "No ended the dialog"
    setup.click(dc.CLOSE_BUTTON)
    setup.answer(setup.message_box(), "Return")
    assert setup.wait_exit(60) == 0
    assert env.installed() is None


def install_and_launch(env):
    env.clean()
    env.fault(action="clear")
    # The launcher's delta pauses for a few seconds once: the sample package
    # installs faster than a screenshot is taken, and the bar is shown only
    # while installing.
    env.fault(action="add", path=env.delta_path("halcyte_shell.exe"), fault="stall", after=120000,
              seconds=4, times=1, method="GET")
    setup = dc.Setup(env)
    setup.click(dc.INSTALL_BUTTON)
    s = setup.wait_shot("installing-started", dc.bar_shown, timeout=20, every=0.1)
    env.fault(action="clear")
    assert s.count(60, dc.STATUS_ROW[0], 390, dc.STATUS_ROW[1], dc.is_dark_text) > 10  # status line
    s = setup.wait_shot("finished", dc.finished_state, timeout=120)
    assert 60 < dc.status_width(s) < 95, dc.status_width(s)  # "客户端安装完成！"
    assert_installed(env)
    assert not dc.find_windows("Tollivo Client")
    setup.click(dc.LAUNCH_BUTTON)
    assert setup.wait_exit(60) == 0
    end = time.time() + 30
    while time.time() < end and not dc.find_windows("Tollivo Client"):
        time.sleep(0.3)
    names = [dc.window_name(w) for w in dc.find_windows("Tollivo Client")]
    assert "Tollivo Client " + env.version in names, names
    env.kill_programs()


def cancel_while_installing(env):
    env.clean()
    env.fault(action="clear")
    # The launcher's delta stalls half way: the bar stays part filled.
    env.fault(action="add", path=env.delta_path("halcyte_shell.exe"), fault="stall", after=120000,
              seconds=300, method="GET")
    setup = dc.Setup(env)
    setup.click(dc.INSTALL_BUTTON)
    setup.wait_shot("installing", dc.bar_filling, timeout=60)
    assert env.installed() is not None, "the Uninstall entry is written while installing"

    setup.click(dc.CLOSE_BUTTON)
    setup.answer(setup.message_box(), "n")
    assert setup.running()
    assert dc.bar_filling(setup.shot("installing-after-no"))
    setup.click(dc.CLOSE_BUTTON)
    setup.answer(setup.message_box(), "Return")
    assert setup.wait_exit(120) == 1
    env.fault(action="clear")
    assert_not_installed(env)


def failure_then_retry(env):
    env.clean()
    env.fault(action="clear")
    spec_path = "/%s/spec.json" % product.PACKAGE_PATH
    env.fault(action="add", path=spec_path, fault="status", code=503)
    setup = dc.Setup(env)
    setup.click(dc.INSTALL_BUTTON)
    s = setup.wait_shot("failed", dc.bar_failed, timeout=60)
    assert s.count(100, dc.STATUS_ROW[0], 350, dc.STATUS_ROW[1], dc.is_dark_text) > 10  # "安装出错，请"
    link = dc.retry_link_centre(s)
    assert link is not None, "no retry link"

    env.fault(action="clear")
    setup.click(link)
    setup.wait_shot("retried-finished", dc.finished_state, timeout=120)
    assert_installed(env)
    # Closing after completion asks nothing and ends with 0.
    setup.click(dc.CLOSE_BUTTON)
    assert setup.wait_exit(60) == 0
    assert not dc.find_windows("^%s$" % dc.NOTICE)
    assert_installed(env)


def failure_then_give_up(env):
    env.clean()
    env.fault(action="clear")
    # spec.json is fine, one delta is refused: error 4 after the Uninstall
    # entry and the version folder exist.
    env.fault(action="add", path=env.delta_path("updater.exe"), fault="status", code=500)
    setup = dc.Setup(env)
    setup.click(dc.INSTALL_BUTTON)
    setup.wait_shot("failed-download", dc.bar_failed, timeout=90)
    assert env.installed() is not None
    setup.click(dc.CLOSE_BUTTON)  # no question after a failure
    assert setup.wait_exit(120) == 1
    env.fault(action="clear")
    assert_not_installed(env)


def install_folder_below_a_link(env):
    """The registered install location is a link an ordinary user made: the
    install shows the failed state, the log names the refusal, and nothing
    reaches the link's target (the give-up's clean-up neither)."""
    env.clean()
    env.fault(action="clear")
    base = os.path.join(env.drive_c, "e2e-dialog")
    shutil.rmtree(base, ignore_errors=True)
    target = os.path.join(base, "target")
    os.makedirs(target)
    with open(os.path.join(target, "keep.txt"), "w") as f:
        f.write("decoy")
    link = os.path.join(base, "linked")
    os.symlink(target, link)
    env.reg_set(product.UNINSTALL_KEY, "InstallLocation", "C:\\e2e-dialog\\linked")
    try:
        setup = dc.Setup(env)
        setup.click(dc.INSTALL_BUTTON)
        setup.wait_shot("folder-link-refused", dc.bar_failed, timeout=90)
        setup.click(dc.CLOSE_BUTTON)
        assert setup.wait_exit(120) == 1
        assert os.listdir(target) == ["keep.txt"], os.listdir(target)
        assert dc.read_text(os.path.join(target, "keep.txt")) == "decoy"
        log = env.log_text("TollivoSetup.exe")
        assert "Install folder refused (a link or below one): C:\\e2e-dialog\\linked" in log, log[-600:]
    finally:
        if os.path.islink(link):
            os.remove(link)
        shutil.rmtree(base, ignore_errors=True)
        env.reg_delete(product.UNINSTALL_KEY)


def main():
    env = dc.DialogEnv(parse_args())
    try:
        env.start_server()
        return run_cases(env, [idle_close_and_drag, install_and_launch, cancel_while_installing,
                                  failure_then_retry, failure_then_give_up,
                                  install_folder_below_a_link])
    finally:
        env.close()


if __name__ == "__main__":
    sys.exit(main())
