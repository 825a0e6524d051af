#!/usr/bin/env python3
"""TollivoSetup.exe end to end on machines set up unlike the test prefix:
- an uninstall through the Uninstall entry's QuietUninstallString, after a
  silent install and with older version folders of ours beside decoys,
  leaves nothing of the product but a user's files (install folder, version
  folders, launcher, uninstaller copy after the restart, crash reporter
  folder, the Uninstall entry, shortcuts);
- "-silent C:\\游戏\\托利沃" in a Wine process running with the Chinese code
  page (936) installs into that folder;
- with the Desktop and the Start menu redirected (User Shell Folders, as
  folder backup to the cloud does), the shortcuts go to and are removed from
  the redirected folders.
The locale and the redirected folders must not leak into other drivers, so
the driver runs in a throw-away Wine prefix below --work.
"""
import os
import shutil
import subprocess
import sys

from installer_common import build_settings, same_tree, serve_sample, sha256
from tollivo_e2e.display import Display
from tollivo_e2e.env import parse_args, run_cases, throwaway_env
from tollivo_e2e.product import DISPLAY_NAME, LAUNCHER, UNINSTALL_KEY, UNINSTALL_LINK
from tollivo_e2e.servers import Nginx

CLIENT_EXE = "halcyte_shell.exe"  # what every client version folder holds
SHELL_FOLDERS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders"
CHINESE = {"LANG": "zh_CN.UTF-8", "LC_ALL": "zh_CN.UTF-8"}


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


def setup(env, *args, exe=None, extra_env=None, timeout=300):
    """Runs TollivoSetup.exe (or exe) to its end; returns the exit code."""
    e = dict(os.environ, **(extra_env or {}))
    r = subprocess.run([env.wine_run, exe or FIX.setup] + list(args), env=e,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL, timeout=timeout)
    return exit_code(r.returncode)


def windows_dir(env):
    return os.path.join(env.drive_c, "windows")


def reporter_dir(env):
    return os.path.join(windows_dir(env), "TollivoManager", "CrashReporter")


def links(env, desktop=None, start_menu=None):
    desktop = desktop or env.desktop()
    start_menu = start_menu or env.start_menu()
    folder = os.path.join(start_menu, DISPLAY_NAME)
    return [os.path.join(desktop, DISPLAY_NAME + ".lnk"),
            os.path.join(folder, DISPLAY_NAME + ".lnk"),
            os.path.join(folder, UNINSTALL_LINK + ".lnk")]


def installed(env, folder):
    """Checks a finished install into folder; returns the Uninstall entry."""
    same_tree(FIX.sample, os.path.join(env.host(folder), FIX.version))
    assert os.path.isfile(os.path.join(env.host(folder), LAUNCHER))
    values = env.reg_values(UNINSTALL_KEY)
    assert values and values["InstallLocation"] == folder, values
    return values


def fresh(env, *win_dirs):
    env.reg_delete(UNINSTALL_KEY)
    for d in win_dirs:
        shutil.rmtree(env.host(d), ignore_errors=True)


def restart(env):
    """What the system does at the next start: the pending deletions run."""
    subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL, timeout=120)
    env.wine("wineboot", "-r")


def shell_folder(env, name):
    """A User Shell Folders value as (type, text), from reg query."""
    r = env.wine("reg", "query", SHELL_FOLDERS, "/v", name)
    for line in r.stdout.decode("utf-8", "replace").splitlines():
        parts = line.strip().split("    ")  # name, type and data, four spaces apart
        if len(parts) == 3 and parts[0] == name:
            return parts[1], parts[2]
    return None


def write(path, data=b"decoy"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


# --- what an uninstall leaves -------------------------------------------------

def plant_older_version(idir, name):
    """An earlier version folder of ours as an update would leave it."""
    write(os.path.join(idir, name, CLIENT_EXE), b"MZ older client")
    write(os.path.join(idir, name, "data", "old.pak"), b"old data")


def plant_decoys(env, idir):
    """Things in the install folder that are not ours to remove, as
    {relative path: bytes}: a user's file, a folder named as a version that
    holds no client, folders holding a client under names that are no
    version text, and a link named as a version whose target is outside."""
    kept = {
        "notes.txt": b"the user's notes",
        os.path.join("0.8.0.0", "save.dat"): b"a user's save in a version-named folder",
        os.path.join("Backup", CLIENT_EXE): b"MZ the user's copy",
        os.path.join("1.0.0", CLIENT_EXE): b"MZ three parts",
        os.path.join("01.0.0.0", CLIENT_EXE): b"MZ not written as we write versions",
    }
    for rel, data in kept.items():
        write(os.path.join(idir, rel), data)
    outside = env.host("C:\\e2e\\outside")
    shutil.rmtree(outside, ignore_errors=True)
    write(os.path.join(outside, CLIENT_EXE), b"MZ outside")
    os.symlink(outside, os.path.join(idir, "2.0.0.0"))
    kept[os.path.join("2.0.0.0", CLIENT_EXE)] = b"MZ outside"
    return kept


def uninstall_rows():
    # name, older version folders of ours, whether decoys are planted
    return [
        ("only ours", ["0.9.0.0"], False),
        ("ours beside a user's files", ["0.9.0.0", "0.9.1.12"], True),
    ]


def test_quiet_uninstall_leaves_nothing_of_ours(env):
    for name, older, decoys in uninstall_rows():
        print("  row:", name, flush=True)
        folder = "C:\\e2e\\clean\\TollivoManager"
        fresh(env, "C:\\e2e\\clean")
        code = setup(env, "-silent", folder)
        assert code == 0, (name, code)
        values = installed(env, folder)
        idir = env.host(folder)
        for v in older:
            plant_older_version(idir, v)
        kept = plant_decoys(env, idir) if decoys else {}

        # The entry says how to uninstall without a person; our reporter is
        # in place, so its removal below means something.
        uninstaller = values["UninstallString"].split('"')[1]
        assert values.get("QuietUninstallString") == '"%s" -uninstall -silent' % uninstaller, values
        assert sha256(env.host(uninstaller)) == sha256(FIX.setup)
        assert os.path.isfile(os.path.join(reporter_dir(env), "dumper.exe"))
        assert all(os.path.exists(p) for p in links(env)), name

        quiet = values["QuietUninstallString"]
        program, args = quiet.split('"')[1], quiet.split('"')[2].split()
        code = setup(env, *args, exe=env.host(program))
        assert code == 0, (name, code)
        restart(env)  # the running copy removes itself at the restart

        left = set()
        if os.path.isdir(idir):
            for root, dirs, files in os.walk(idir):
                for n in files:
                    left.add(os.path.relpath(os.path.join(root, n), idir))
                for d in list(dirs):
                    if os.path.islink(os.path.join(root, d)):
                        left.add(os.path.relpath(os.path.join(root, d, CLIENT_EXE), idir))
        assert left == set(kept), (name, sorted(left))
        for rel, data in kept.items():
            assert open(os.path.join(idir, rel), "rb").read() == data, (name, rel)
        if decoys:  # the link's target outside is untouched
            outside = os.path.join(env.host("C:\\e2e\\outside"), CLIENT_EXE)
            assert open(outside, "rb").read() == b"MZ outside", name
        else:
            assert not os.path.exists(idir), name
        assert not os.path.exists(os.path.dirname(env.host(uninstaller))), name
        assert not os.path.exists(reporter_dir(env)), name
        assert not os.path.exists(os.path.join(windows_dir(env), "TollivoManager")), name
        assert env.reg_values(UNINSTALL_KEY) is None, name
        assert not any(os.path.exists(p) for p in links(env)), name
        assert not os.path.exists(os.path.join(env.start_menu(), DISPLAY_NAME)), name


# --- a Chinese folder on a Chinese system ---------------------------------------

def test_silent_chinese_folder_with_code_page_936(env):
    # The row proves something only if the process really runs with 936:
    # cmd then answers in GBK, Chinese text that is no UTF-8.
    r = subprocess.run([env.wine_run, "cmd", "/c", "chcp"], env=dict(os.environ, **CHINESE),
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL, timeout=120)
    assert r.stdout.decode("gbk", "replace").startswith("当前代码页"), r.stdout
    folder = "C:\\游戏\\托利沃"
    fresh(env, "C:\\游戏")
    before = set(os.listdir(env.drive_c))
    code = setup(env, "-silent", folder, extra_env=CHINESE)
    assert code == 0, code
    installed(env, folder)
    # Nothing went to a folder of a misread name.
    assert set(os.listdir(env.drive_c)) - before == {"游戏"}, set(os.listdir(env.drive_c)) - before
    assert os.listdir(env.host("C:\\游戏")) == ["托利沃"]
    assert setup(env, "-uninstall", "-silent") == 0
    assert not os.path.exists(env.host(folder))


# --- redirected shell folders ----------------------------------------------------

def test_shortcuts_go_to_the_redirected_shell_folders(env):
    desktop = "C:\\e2e\\OneDrive\\Desktop"
    start_menu = "C:\\e2e\\OneDrive\\Start Menu"
    fresh(env, "C:\\e2e\\OneDrive", "C:\\e2e\\redirected")
    saved = {name: shell_folder(env, name) for name in ("Desktop", "Start Menu")}
    for d in (desktop, start_menu):
        os.makedirs(env.host(d))
    # As the system stores them: expandable text.
    for name, path in (("Desktop", desktop), ("Start Menu", start_menu)):
        env.wine("reg", "add", SHELL_FOLDERS, "/v", name, "/t", "REG_EXPAND_SZ", "/d", path, "/f")
    try:
        folder = "C:\\e2e\\redirected\\TollivoManager"
        assert setup(env, "-silent", folder) == 0
        installed(env, folder)
        moved = links(env, env.host(desktop), env.host(start_menu))
        assert all(os.path.isfile(p) for p in moved), moved
        info = env.read_link(moved[0])
        assert info and info["target"] == folder + "\\" + LAUNCHER, info
        # The folders nobody looks at any more stay empty.
        assert not any(os.path.exists(p) for p in links(env))
        assert setup(env, "-uninstall", "-silent") == 0
        assert not any(os.path.exists(p) for p in moved), moved
        assert not os.path.exists(os.path.join(env.host(start_menu), DISPLAY_NAME))
    finally:
        for name, value in saved.items():
            if value:
                env.wine("reg", "add", SHELL_FOLDERS, "/v", name, "/t", value[0], "/d", value[1],
                         "/f")
            else:
                env.reg_delete(SHELL_FOLDERS, name)


CASES = [
    test_quiet_uninstall_leaves_nothing_of_ours,
    test_silent_chinese_folder_with_code_page_936,
    test_shortcuts_go_to_the_redirected_shell_folders,
]


def main():
    global FIX
    with throwaway_env(parse_args()) as env:
        FIX = Fixture(env)
        try:
            return run_cases(env, CASES)
        finally:
            FIX.close()

if __name__ == "__main__":
    sys.exit(main())
