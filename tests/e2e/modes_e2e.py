#!/usr/bin/env python3
"""The three message-box modes of TollivoSetup.exe end to end, as processes
under Wine and Xvfb: -simple (folder chooser, message boxes), -uninstall and
-onlygame, answered with xdotool, against the package server the build was
configured with (TOLLIVO_PACKAGE_SERVER, nginx on that port). Checks the exit
codes of each outcome and what landed on disk and in the registry.
"""
import os
import re
import shutil
import subprocess
import sys
import time

from installer_common import find_window, key, pack, same_tree, sha256
from tollivo_e2e.env import Env, cmake_cache, package_server_port, parse_args, run_cases
from tollivo_e2e.ports import port_free
from tollivo_e2e.display import Display
from tollivo_e2e.product import (BROWSE, DISPLAY_NAME, NOTICE, PACKAGE_PATH, PRODUCT_KEY, UNINSTALL,
                                 UNINSTALL_KEY)
from tollivo_e2e.servers import Nginx



def exit_code(signed):
    return signed & 0xFF


class Fixture:
    def __init__(self, env):
        self.env = env
        self.setup = os.path.join(env.bin, "TollivoSetup.exe")
        assert os.path.isfile(self.setup), "build TollivoSetup"
        self.port = package_server_port(env.build)
        self.version = cmake_cache(env.build)["TOLLIVO_VERSION"]
        self.sample = os.path.join(env.build, "sample_client")
        self.serve = os.path.join(env.work, "serve")
        shutil.rmtree(self.serve, ignore_errors=True)
        pack(env, self.sample, self.version, os.path.join(self.serve, PACKAGE_PATH))
        for name in ("apps.json", "deps.json"):
            with open(os.path.join(self.serve, name), "w") as f:
                f.write("{}\n")
        # A driver run just before may leave the port in TIME_WAIT for a minute.
        end = time.time() + 120
        while not port_free(self.port) and time.time() < end:
            time.sleep(1)
        if not port_free(self.port):
            raise SystemExit("port %d (TOLLIVO_PACKAGE_SERVER) is taken" % self.port)
        self.nginx = Nginx(env, self.serve, port=self.port)
        self.display = Display()
        docs = os.path.join(env.drive_c, "users", env.user, "Documents")
        # Wine may link Documents to the host's home; never install there.
        if os.path.islink(docs) or os.path.islink(env.desktop()):
            raise SystemExit("the prefix's shell folders point outside it (see scripts/wine-prefix.sh)")
        self.install_host = os.path.join(docs, "TollivoManager")
        self.install_win = "C:\\users\\%s\\Documents\\TollivoManager" % env.user

    def close(self):
        self.nginx.stop()
        self.display.close()


FIX = None


def run_setup(env, *args, exe=None):
    return subprocess.Popen([env.wine_run, exe or FIX.setup] + list(args),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def finish(proc, timeout=120):
    try:
        return exit_code(proc.wait(timeout))
    except subprocess.TimeoutExpired:
        proc.kill()
        raise


def choose_documents(proc):
    # Desktop is selected first; two steps down is Documents.
    key(find_window(BROWSE), "Down", "Down", "Return")


def serving():
    if not FIX.nginx.running:
        FIX.nginx.start()


def ensure_installed(env):
    """The client installed into Documents as the -simple case leaves it;
    installed here (unattended, into the same folder) when it is not, so
    that a case runs alone as well as after that one."""
    values = env.reg_values(UNINSTALL_KEY)
    if (values and values.get("InstallLocation") == FIX.install_win
            and values.get("UninstallString")
            and os.path.isfile(os.path.join(FIX.install_host, "tollivo.exe"))):
        return
    clean_client(env)
    serving()
    assert finish(run_setup(env, "-silent", FIX.install_win), timeout=180) == 0
    assert env.reg_values(UNINSTALL_KEY) is not None


def clean_client(env):
    env.reg_delete(UNINSTALL_KEY)
    shutil.rmtree(FIX.install_host, ignore_errors=True)
    shutil.rmtree(os.path.join(env.drive_c, "windows", "ClientInstaller"), ignore_errors=True)


def test_simple_cancel_exits_1(env):
    clean_client(env)
    proc = run_setup(env, "-simple")
    key(find_window(BROWSE), "Escape")
    assert finish(proc) == 1
    assert env.reg_values(UNINSTALL_KEY) is None


def test_simple_server_down_exits_3(env):
    clean_client(env)
    FIX.nginx.stop()
    proc = run_setup(env, "-simple")
    choose_documents(proc)
    key(find_window("Error Code"), "Return")
    assert finish(proc) == 3
    assert "ClientInstaller Stage = 2 Err = 1" in env.log_text("TollivoSetup.exe")


def test_simple_installs_exits_0(env):
    clean_client(env)
    serving()
    proc = run_setup(env, "-SIMPLE")
    choose_documents(proc)
    key(find_window(NOTICE, timeout=120), "Return")
    assert finish(proc) == 0
    same_tree(FIX.sample, os.path.join(FIX.install_host, FIX.version))
    values = env.reg_values(UNINSTALL_KEY)
    assert values["InstallLocation"] == FIX.install_win, values
    uninstaller = values["UninstallString"].split('"')[1]
    assert sha256(env.host(uninstaller)) == sha256(FIX.setup)
    assert os.path.isfile(os.path.join(env.desktop(), DISPLAY_NAME + ".lnk"))


def test_uninstall_answer_no_exits_minus_1(env):
    ensure_installed(env)
    proc = run_setup(env, "-uninstall")
    key(find_window(UNINSTALL), "Tab", "Return")
    assert finish(proc) == exit_code(-1)
    assert env.reg_values(UNINSTALL_KEY) is not None
    assert os.path.isfile(os.path.join(FIX.install_host, "tollivo.exe"))


def test_uninstall_running_client_exits_minus_2(env):
    ensure_installed(env)
    launcher = os.path.join(FIX.install_host, "tollivo.exe")
    client = subprocess.Popen([env.wine_run, launcher], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        find_window("Tollivo Client %s" % FIX.version)
        proc = run_setup(env, "-uninstall")
        question = find_window(UNINSTALL)
        key(question, "Return")
        key(find_window(UNINSTALL, other_than=question), "Return")
        assert finish(proc) == exit_code(-2)
    finally:
        client.kill()
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-p"], stderr=subprocess.DEVNULL)
        client.wait(30)
    assert os.path.isfile(launcher)
    assert env.reg_values(UNINSTALL_KEY) is not None
    assert os.path.isfile(os.path.join(env.desktop(), DISPLAY_NAME + ".lnk"))


def test_uninstall_yes_exits_0(env):
    ensure_installed(env)
    values = env.reg_values(UNINSTALL_KEY)
    uninstaller = values["UninstallString"].split('"')[1]
    # Run from the uninstaller copy, as the Start menu link does.
    proc = run_setup(env, "-uninstall", exe=env.host(uninstaller))
    question = find_window(UNINSTALL)
    key(question, "Return")
    key(find_window(UNINSTALL, other_than=question), "Return")
    assert finish(proc) == 0
    assert not os.path.exists(FIX.install_host)
    assert env.reg_values(UNINSTALL_KEY) is None
    assert "TollivoManager|||" not in env.installed_programs()
    assert not os.path.exists(os.path.join(env.desktop(), DISPLAY_NAME + ".lnk"))


def setup_copy(env, folder):
    host = env.host(folder)
    shutil.rmtree(host, ignore_errors=True)
    os.makedirs(host)
    exe = os.path.join(host, "TollivoSetup.exe")
    shutil.copy(FIX.setup, exe)
    return host, exe


def test_onlygame_without_package_exits_2(env):
    _, exe = setup_copy(env, "C:\\e2e\\nogame")
    proc = run_setup(env, "-onlygame", exe=exe)
    key(find_window(NOTICE), "Return")
    assert finish(proc) == 2


def test_onlygame_malformed_description_exits_3(env):
    """Error 1 in the "Error Code" box and exit 3, and the game installer
    never runs: no LibraryPath written, no library folder, no step logged."""
    host, exe = setup_copy(env, "C:\\e2e\\badgame")
    with open(os.path.join(host, "gameinfo.json"), "w") as f:
        f.write("{not json")
    env.reg_delete(PRODUCT_KEY, "LibraryPath")
    proc = run_setup(env, "-onlygame", exe=exe)
    box = find_window("Error Code")
    # While the box waits for the user, a started worker would go on.
    time.sleep(2)
    key(box, "Return")
    assert finish(proc) == 3
    log = env.log_text("TollivoSetup.exe")
    assert "GameInstaller Stage = 0 Err = 1" in log, log[-400:]
    assert not re.search(r"GameInstaller Stage = [1-9]", log), log[-400:]
    values = env.reg_values(PRODUCT_KEY) or {}
    assert "LibraryPath" not in values, values


def test_onlygame_installs_exits_0(env):
    src = os.path.join(env.work, "game_src")
    shutil.rmtree(src, ignore_errors=True)
    os.makedirs(os.path.join(src, "Data"))
    with open(os.path.join(src, "Data", "World.bin"), "wb") as f:
        f.write(os.urandom(200000))
    host = env.host("C:\\e2e\\game")
    pack(env, src, "3.1.0.0", host, game=True)
    exe = os.path.join(host, "TollivoSetup.exe")
    shutil.copy(FIX.setup, exe)
    lib = "C:\\e2e\\modes_lib"
    serving()  # the catalogue files come from the package server
    shutil.rmtree(env.host(lib), ignore_errors=True)
    env.reg_set(PRODUCT_KEY, "LibraryPath", lib)
    proc = run_setup(env, "-onlygame", exe=exe)
    key(find_window(NOTICE, timeout=120), "Return")
    assert finish(proc) == 0
    same_tree(src, env.host(lib + "\\temp"))
    assert os.path.isfile(os.path.join(env.host(lib), "apps.json"))
    env.reg_delete(PRODUCT_KEY, "LibraryPath")


CASES = [
    test_simple_cancel_exits_1,
    test_simple_server_down_exits_3,
    test_simple_installs_exits_0,
    test_uninstall_answer_no_exits_minus_1,
    test_uninstall_running_client_exits_minus_2,
    test_uninstall_yes_exits_0,
    test_onlygame_without_package_exits_2,
    test_onlygame_malformed_description_exits_3,
    test_onlygame_installs_exits_0,
]


def main():
    global FIX
    env = Env(parse_args())
    FIX = Fixture(env)
    try:
        return run_cases(env, CASES)
    finally:
        FIX.close()


if __name__ == "__main__":
    sys.exit(main())
