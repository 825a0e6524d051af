#!/usr/bin/env python3
"""The install dialog with a game package beside TollivoSetup.exe: the game
is installed after the client ("《NO_NAME》" in the status lines); a game that
fails shows "点击重试" and installs once its files are back; giving up after
a game failure keeps the client (exit 0); a game description that does not
parse stops the full mode before any client work (exit 3).
"""
import json
import os
import random
import shutil
import sys
import time

import dialog_common as dc
import installer_common as ic
from tollivo_e2e import product
from tollivo_e2e.env import parse_args, run_cases

BAD_GAMEINFO_BOX = product.NOTICE  # "游戏安装包描述文件解析失败"


def game_source(env):
    src = os.path.join(env.work, "game-src")
    if not os.path.isdir(src):
        os.makedirs(os.path.join(src, "maps"))
        rnd = random.Random(7)
        with open(os.path.join(src, "game.bin"), "wb") as f:
            f.write(bytes(rnd.getrandbits(8) for _ in range(300000)))
        with open(os.path.join(src, "maps", "first.map"), "w") as f:
            f.write("width=64\nheight=64\n")
    return src


def game_package(env):
    out = os.path.join(env.work, "game-pkg")
    if not os.path.isfile(os.path.join(out, "gameinfo.json")):
        ic.pack(env, game_source(env), "2.0.0.0", out, game=True)
    return out


def put_game_beside_setup(env, drop=None):
    """Copies the game package beside the installer; `drop` leaves out the
    delta of that file key. Returns the path of a dropped delta."""
    pkg = game_package(env)
    info = json.load(open(os.path.join(pkg, "gameinfo.json"), encoding="utf-8"))
    dropped = info["files"][drop]["deltas"][0]["name"] if drop else None
    for name in os.listdir(pkg):
        if name != dropped:
            shutil.copy2(os.path.join(pkg, name), env.app_dir)
    return os.path.join(env.app_dir, dropped) if dropped else None


LIBRARY = "C:\\TollivoLibrary"


def library(env):
    values = env.reg_values(product.PRODUCT_KEY) or {}
    path = values.get("LibraryPath")
    assert path, "no LibraryPath"
    return path


def pin_library(env):
    """The game library on C:. Without LibraryPath the game installer takes
    the roomiest fixed drive, and this prefix's C: and P: (the repository)
    share one volume, so which of them has more room changes while anything
    on the machine writes. e2e_game_uninstall tests that choice with P:
    unmapped; here the library only has to stay out of the repository."""
    env.reg_set(product.PRODUCT_KEY, "LibraryPath", LIBRARY)


def assert_game_installed(env):
    lib = library(env)
    assert lib == LIBRARY, lib
    ic.same_tree(game_source(env), os.path.join(env.host(lib), "temp"))


def assert_client_installed(env):
    values = env.installed()
    assert values and values.get("DisplayVersion") == env.version, values
    assert os.path.isfile(os.path.join(env.program_dir(), "tollivo.exe"))


def game_after_client(env):
    env.clean()
    pin_library(env)
    env.fault(action="clear")
    put_game_beside_setup(env)
    setup = dc.Setup(env)
    setup.wait_shot("game-idle", dc.idle_state, timeout=20)
    setup.click(dc.INSTALL_BUTTON)
    s = setup.wait_shot("game-finished", dc.finished_state, timeout=150)
    # The completion line names the game: "《NO_NAME》安装完成！", wider than
    # the client's "客户端安装完成！".
    assert dc.status_width(s) > 105, dc.status_width(s)
    assert_client_installed(env)
    assert_game_installed(env)
    setup.click(dc.CLOSE_BUTTON)
    assert setup.wait_exit(60) == 0


def install_with_game_file_missing(env, shot):
    """Starts an install whose game package lacks the delta of game.bin and
    waits for the failed bar; returns the dialog, its screenshot and the
    path of the missing delta."""
    env.clean()
    pin_library(env)
    env.fault(action="clear")
    dropped = put_game_beside_setup(env, drop="game.bin")
    setup = dc.Setup(env)
    setup.click(dc.INSTALL_BUTTON)
    s = setup.wait_shot(shot, dc.bar_failed, timeout=150)
    return setup, s, dropped


def game_failure_then_retry(env):
    setup, s, dropped = install_with_game_file_missing(env, "game-failed")
    assert_client_installed(env)   # the client finished before the game ran
    link = dc.retry_link_centre(s)
    assert link is not None, "no retry link"
    shutil.copy2(os.path.join(game_package(env), os.path.basename(dropped)), dropped)
    setup.click(link)
    setup.wait_shot("game-retried-finished", dc.finished_state, timeout=120)
    assert_game_installed(env)
    setup.click(dc.CLOSE_BUTTON)
    assert setup.wait_exit(60) == 0


def game_failure_give_up_keeps_client(env):
    setup, _, _ = install_with_game_file_missing(env, "game-failed-give-up")
    setup.click(dc.CLOSE_BUTTON)
    # Given up, but a game package is present: nothing is taken back.
    assert setup.wait_exit(120) == 0
    assert_client_installed(env)


def bad_game_description(env):
    env.clean()
    with open(os.path.join(env.app_dir, "gameinfo.json"), "w") as f:
        f.write("{ not json")
    proc = dc.subprocess.Popen([env.wine_run, "C:\\tollivo-e2e\\TollivoSetup.exe"],
                               stdout=dc.subprocess.DEVNULL, stderr=dc.subprocess.DEVNULL)
    box = None
    end = time.time() + 60
    while time.time() < end and box is None:
        found = dc.find_windows("^%s$" % BAD_GAMEINFO_BOX)
        box = found[0] if found else None
        time.sleep(0.2)
    assert box is not None, "no message box"
    assert not [w for w in dc.find_windows(dc.TITLE) if dc.window_name(w) == dc.TITLE], "dialog shown"
    dc.xdo("key", "--window", box, "Return")
    assert proc.wait(60) == 3
    assert env.installed() is None


def main():
    env = dc.DialogEnv(parse_args())
    try:
        env.start_server()
        return run_cases(env, [game_after_client, game_failure_then_retry,
                                  game_failure_give_up_keeps_client, bad_game_description])
    finally:
        env.close()


if __name__ == "__main__":
    sys.exit(main())
