#!/usr/bin/env python3
"""The unattended tails of TollivoSetup.exe end to end, as a deployment
script would run them under Wine and Xvfb: "-silent <folder>", "-silent",
"-uninstall -silent". Checks the exit codes, the files, the registry, the
game package beside the executable, the log lines, and that the process
never shows a window: a relative or unusable folder and a failing server end
with 3, a second instance with 4, files in use with -2.
"""
import os
import shutil
import subprocess
import sys
import time

from installer_common import build_settings, find_window, key, pack, same_tree, serve_sample, sha256
from tollivo_e2e.display import Display
from tollivo_e2e.env import Env, parse_args, run_cases
from tollivo_e2e.product import DISPLAY_NAME, PRODUCT_KEY, UNINSTALL, UNINSTALL_KEY
from tollivo_e2e.servers import Nginx

LOG = "TollivoSetup.exe"


def exit_code(signed):
    return signed & 0xFF


class Fixture:
    def __init__(self, env):
        self.env = env
        self.setup = os.path.join(env.bin, "TollivoSetup.exe")
        assert os.path.isfile(self.setup), "build TollivoSetup"
        self.port, self.version = build_settings(env)
        self.sample = os.path.join(env.build, "sample_client")
        self.serve, _ = serve_sample(env, self.version)
        self.nginx = Nginx(env, self.serve, port=self.port).start()
        self.display = Display()

    def close(self):
        self.nginx.stop()
        self.display.close()


FIX = None


class Run:
    """One TollivoSetup.exe process; watches for visible windows of its own
    while it runs (an unattended mode must show none)."""

    def __init__(self, env, *args, exe=None):
        self.proc = subprocess.Popen([env.wine_run, exe or FIX.setup] + list(args),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.windows = set()

    def finish(self, timeout=180):
        end = time.time() + timeout
        while self.proc.poll() is None:
            if time.time() > end:
                self.proc.kill()
                raise AssertionError("still running after %d s" % timeout)
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)],
                               capture_output=True)
            for wid in r.stdout.decode().split():
                name = subprocess.run(["xdotool", "getwindowname", wid], capture_output=True)
                self.windows.add(name.stdout.decode("utf-8", "replace").strip())
            time.sleep(0.2)
        assert not self.windows, "windows shown: %s" % sorted(self.windows)
        return exit_code(self.proc.returncode)


def silent(env, *args, exe=None, timeout=180):
    return Run(env, *args, exe=exe).finish(timeout)


class Mark:
    """The log from the moment the case began."""

    def __init__(self, env, name=LOG):
        self.env, self.name = env, name
        self.start = len(env.log_text(name))

    def text(self):
        return self.env.log_text(self.name)[self.start:]


def clean_client(env):
    values = env.reg_values(UNINSTALL_KEY)
    if values and values.get("InstallLocation", "").upper().startswith("C:\\"):
        shutil.rmtree(env.host(values["InstallLocation"]), ignore_errors=True)
    env.reg_delete(UNINSTALL_KEY)
    shutil.rmtree(os.path.join(env.drive_c, "windows", "ClientInstaller"), ignore_errors=True)
    shutil.rmtree(env.host("C:\\Program Files\\TollivoManager"), ignore_errors=True)


def ensure_client(env):
    """An installed client, as the default-folder case leaves it; installed
    here when there is none, so that a case runs alone as well as after
    that one. Returns the Uninstall entry."""
    values = env.reg_values(UNINSTALL_KEY)
    if (values and values.get("UninstallString") and values.get("InstallLocation")
            and os.path.isfile(os.path.join(env.host(values["InstallLocation"]), "tollivo.exe"))):
        return values
    clean_client(env)
    assert silent(env, "-silent") == 0
    check_client(env, "C:\\Program Files\\TollivoManager")
    return env.reg_values(UNINSTALL_KEY)


def check_client(env, folder):
    same_tree(FIX.sample, os.path.join(env.host(folder), FIX.version))
    assert os.path.isfile(os.path.join(env.host(folder), "tollivo.exe"))
    values = env.reg_values(UNINSTALL_KEY)
    assert values["InstallLocation"] == folder, values
    uninstaller = values["UninstallString"].split('"')[1]
    assert sha256(env.host(uninstaller)) == sha256(FIX.setup)
    assert os.path.isfile(os.path.join(env.desktop(), DISPLAY_NAME + ".lnk"))


def test_silent_folder_with_game_exits_0(env):
    clean_client(env)
    src = os.path.join(env.work, "game_src")
    shutil.rmtree(src, ignore_errors=True)
    os.makedirs(os.path.join(src, "Maps"))
    with open(os.path.join(src, "Maps", "Harbour.bin"), "wb") as f:
        f.write(os.urandom(150000))
    host = env.host("C:\\e2e\\silent_pkg")
    pack(env, src, "2.0.0.0", host, game=True)  # empties the folder first
    exe = os.path.join(host, "TollivoSetup.exe")
    shutil.copy(FIX.setup, exe)
    lib = "C:\\e2e\\silent_lib"
    shutil.rmtree(env.host(lib), ignore_errors=True)
    env.reg_set(PRODUCT_KEY, "LibraryPath", lib)
    # With a space inside: Wine quotes the argument, as a script would.
    folder = "C:\\e2e\\silent target\\Tollivo"
    mark = Mark(env)
    assert silent(env, "-silent", folder, exe=exe) == 0
    check_client(env, folder)
    same_tree(src, env.host(lib + "\\temp"))
    log = mark.text()
    assert 'Silent install into "%s"' % folder in log, log
    assert "Silent client stage 7, 100%" in log and "Silent game stage 4, 100%" in log, log
    assert "Silent install: game done" in log and "Silent install done" in log, log
    env.reg_delete(PRODUCT_KEY, "LibraryPath")


def test_silent_default_folder_exits_0(env):
    clean_client(env)
    mark = Mark(env)
    assert silent(env, "-SILENT") == 0
    check_client(env, "C:\\Program Files\\TollivoManager")
    assert "Silent install done" in mark.text()
    # Installed again: the registered location is kept.
    mark = Mark(env)
    assert silent(env, "-silent") == 0
    check_client(env, "C:\\Program Files\\TollivoManager")
    assert 'Silent install into "C:\\Program Files\\TollivoManager"' in mark.text()


def test_silent_bad_folders_exit_3(env):
    clean_client(env)
    blocker = env.host("C:\\e2e\\silent_file")
    os.makedirs(os.path.dirname(blocker), exist_ok=True)
    with open(blocker, "w") as f:
        f.write("a file where a folder would go\n")
    cases = [
        ("Games\\Tollivo", "unusable folder"),          # relative
        ("C:Games", "unusable folder"),                 # relative to the drive's current folder
        ("C:\\", "unusable folder"),                    # a bare root
        ("C:\\e2e\\..\\Tollivo", "unusable folder"),    # a dot component
        ("C:\\e2e\\a|b", "unusable folder"),            # a character names cannot hold
        ("C:\\e2e\\nul.txt", "unusable folder"),           # a device name
        ("C:\\e2e\\CONOUT$", "unusable folder"),           # a device name
        ("C:\\e2e\\Tollivo.", "unusable folder"),          # a trailing dot Windows drops
        # Refused by the client installer's first step, before anything is written.
        ("C:\\e2e\\silent_file\\Tollivo", "Install folder refused (cannot be made): C:\\e2e\\silent_file"),
    ]
    for folder, line in cases:
        mark = Mark(env)
        assert silent(env, "-silent", folder) == 3, folder
        assert line in mark.text(), (folder, mark.text())
    assert env.reg_values(UNINSTALL_KEY) is None
    assert not os.path.exists(env.host("C:\\Tollivo"))
    # An empty registered location makes the default folder relative.
    env.reg_set(UNINSTALL_KEY, "InstallLocation", "")
    mark = Mark(env)
    assert silent(env, "-silent") == 3
    assert 'unusable folder "TollivoManager"' in mark.text(), mark.text()
    env.reg_delete(UNINSTALL_KEY)
    with open(blocker) as f:
        assert f.read() == "a file where a folder would go\n"


def test_silent_server_down_exits_3(env):
    clean_client(env)
    FIX.nginx.stop()
    try:
        mark = Mark(env)
        assert silent(env, "-silent", "C:\\e2e\\silent_down") == 3
        log = mark.text()
        assert "ClientInstaller Stage = 2 Err = 1" in log, log
        assert "Silent install failed: client stage 2, error 1" in log, log
    finally:
        FIX.nginx.start()


def test_silent_second_instance_exits_4(env):
    first = subprocess.Popen([env.wine_run, FIX.setup, "-uninstall"], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        box = find_window(UNINSTALL)
        mark = Mark(env)
        assert silent(env, "-silent", timeout=60) == 4
        assert silent(env, "-uninstall", "-silent", timeout=60) == 4
        assert "another instance" in mark.text(), mark.text()
        key(box, "Tab", "Return")  # No: the first one removes nothing
        assert exit_code(first.wait(60)) == exit_code(-1)
    finally:
        if first.poll() is None:
            first.kill()
            first.wait(30)


def test_silent_uninstall_files_in_use_exits_minus_2(env):
    values = ensure_client(env)
    folder = values["InstallLocation"]
    launcher = os.path.join(env.host(folder), "tollivo.exe")
    client = subprocess.Popen([env.wine_run, launcher], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        find_window("Tollivo Client %s" % FIX.version)
        mark = Mark(env)
        assert silent(env, "-uninstall", "-silent") == exit_code(-2)
        assert "Silent uninstall: files in use" in mark.text()
    finally:
        client.kill()
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-p"], stderr=subprocess.DEVNULL)
        client.wait(30)
    assert os.path.isfile(launcher)
    assert env.reg_values(UNINSTALL_KEY) is not None


def test_silent_uninstall_exits_0(env):
    values = ensure_client(env)
    folder = values["InstallLocation"]
    uninstaller = values["UninstallString"].split('"')[1]
    mark = Mark(env, "installer.exe")
    # From the uninstaller copy, as a deployment script would take it from the
    # Uninstall entry; "-Uninstall -Silent": the switches in any case.
    assert silent(env, "-Uninstall", "-Silent", exe=env.host(uninstaller)) == 0
    assert not os.path.exists(env.host(folder))
    assert env.reg_values(UNINSTALL_KEY) is None
    assert "TollivoManager|||" not in env.installed_programs()
    assert not os.path.exists(os.path.join(env.desktop(), DISPLAY_NAME + ".lnk"))
    assert "Silent uninstall done" in mark.text()


CASES = [
    test_silent_bad_folders_exit_3,
    test_silent_server_down_exits_3,
    test_silent_folder_with_game_exits_0,
    test_silent_default_folder_exits_0,
    test_silent_second_instance_exits_4,
    test_silent_uninstall_files_in_use_exits_minus_2,
    test_silent_uninstall_exits_0,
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
