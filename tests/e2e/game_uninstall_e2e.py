#!/usr/bin/env python3
"""The game installer and the uninstaller under Wine, through
installer_probe.exe, with real deltas and a real catalogue server (nginx):
the default library folder (only drive C: in the prefix), an existing
LibraryPath, an unreachable catalogue server, a read-only package folder,
missing/corrupt deltas with a retry; the uninstaller's full removal, a
launcher in use, a user's file in the install folder, no entry at all.
"""
import os
import shutil
import subprocess
import sys

from installer_common import Locker, Probe, moved_away, pack, same_tree
from tollivo_e2e.env import Env, parse_args, run_cases
from tollivo_e2e.ports import free_port
from tollivo_e2e.product import DISPLAY_NAME, PACKAGE_PATH, PRODUCT_KEY, UNINSTALL_KEY
from tollivo_e2e.servers import Nginx

GAME_DONE = 4
CLIENT_DONE = 7
LOG = "installer_probe.exe"


class Fixture:
    def __init__(self, env):
        self.env = env
        # The catalogue server (and the client package for the uninstaller).
        self.serve = os.path.join(env.work, "serve")
        shutil.rmtree(self.serve, ignore_errors=True)
        self.sample = os.path.join(env.build, "sample_client")
        pack(env, self.sample, "1.0.0.0", os.path.join(self.serve, PACKAGE_PATH))
        for name in ("apps.json", "deps.json"):
            with open(os.path.join(self.serve, name), "w") as f:
                f.write('{"%s": true}\n' % name)
        self.nginx = Nginx(env, self.serve).start()
        # A small game.
        self.game_src = os.path.join(env.work, "game_src")
        shutil.rmtree(self.game_src, ignore_errors=True)
        os.makedirs(os.path.join(self.game_src, "Maps"))
        with open(os.path.join(self.game_src, "Game.exe"), "wb") as f:
            f.write(os.urandom(300 * 1024))
        with open(os.path.join(self.game_src, "Maps", "Map1.dat"), "wb") as f:
            f.write(b"map one\n" * 1000)
        self.pristine = os.path.join(env.work, "game_pristine")
        self.info = pack(env, self.game_src, "2.0.0.1", self.pristine, game=True)

    def package(self, win_dir):
        """A fresh copy of the game package at a folder below C:."""
        host = self.env.host(win_dir)
        shutil.rmtree(host, ignore_errors=True)
        shutil.copytree(self.pristine, host)
        return host


FIX = None


def game_probe(env, pkg_win, base, exe=None):
    probe = Probe(env, "game", pkg_win, base, exe=exe)
    assert probe.ready
    probe.send("start")
    return probe


def test_game_existing_library_path(env):
    lib = "C:\\e2e\\lib2"
    shutil.rmtree(env.host(lib), ignore_errors=True)
    env.reg_set(PRODUCT_KEY, "LibraryPath", lib)
    pkg = FIX.package("C:\\e2e\\gamepkg")
    probe = game_probe(env, "C:\\e2e\\gamepkg", FIX.nginx.base)
    assert probe.wait_done_or_error(GAME_DONE) == (GAME_DONE, 0)
    p = probe.progress()
    total = sum(f["size"] for f in FIX.info["files"].values())
    assert p[4] == total and p[5] == total, p
    probe.close()
    same_tree(FIX.game_src, env.host(lib + "\\temp"))
    for name in ("apps.json", "deps.json"):
        assert open(os.path.join(env.host(lib), name)).read() == '{"%s": true}\n' % name
    assert os.path.isfile(os.path.join(pkg, "NIL_FILE"))
    assert os.path.getsize(os.path.join(pkg, "NIL_FILE")) == 0
    assert env.reg_values(PRODUCT_KEY)["LibraryPath"] == lib


def test_game_default_library_on_c(env):
    """Without LibraryPath the library goes to the roomiest fixed drive; the
    test prefix has only C: once the repository drive is unmapped."""
    env.reg_delete(PRODUCT_KEY, "LibraryPath")
    shutil.rmtree(env.host("C:\\TollivoLibrary"), ignore_errors=True)
    FIX.package("C:\\e2e\\gamepkg")
    bindir = env.host("C:\\e2e\\bin")
    os.makedirs(bindir, exist_ok=True)
    exe = os.path.join(bindir, "installer_probe.exe")
    shutil.copy(env.probe_exe, exe)
    pdrive = os.path.join(env.prefix, "dosdevices", "p:")
    target = os.readlink(pdrive)
    subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
    os.remove(pdrive)
    try:
        drives = sorted(os.listdir(os.path.join(env.prefix, "dosdevices")))
        assert [d for d in drives if len(d) == 2 and d.endswith(":")] == ["c:"], drives
        probe = game_probe(env, "C:\\e2e\\gamepkg", FIX.nginx.base, exe=exe)
        assert probe.wait_done_or_error(GAME_DONE) == (GAME_DONE, 0)
        probe.close()
    finally:
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
        os.symlink(target, pdrive)
        subprocess.run(["wineserver", "-p"], stderr=subprocess.DEVNULL)
    assert env.reg_values(PRODUCT_KEY)["LibraryPath"] == "C:\\TollivoLibrary"
    same_tree(FIX.game_src, env.host("C:\\TollivoLibrary\\temp"))
    shutil.rmtree(env.host("C:\\TollivoLibrary"), ignore_errors=True)


def test_game_catalogue_server_down(env):
    lib = "C:\\e2e\\lib3"
    shutil.rmtree(env.host(lib), ignore_errors=True)
    env.reg_set(PRODUCT_KEY, "LibraryPath", lib)
    FIX.package("C:\\e2e\\gamepkg")
    probe = game_probe(env, "C:\\e2e\\gamepkg", "http://127.0.0.1:%d" % free_port())
    assert probe.wait_done_or_error(GAME_DONE) == (GAME_DONE, 0)
    probe.close()
    same_tree(FIX.game_src, env.host(lib + "\\temp"))
    assert not os.path.exists(os.path.join(env.host(lib), "apps.json"))


def test_game_missing_then_restored_delta(env):
    lib = "C:\\e2e\\lib4"
    shutil.rmtree(env.host(lib), ignore_errors=True)
    env.reg_set(PRODUCT_KEY, "LibraryPath", lib)
    pkg = FIX.package("C:\\e2e\\gamepkg")
    name = FIX.info["files"]["Maps/Map1.dat"]["deltas"][0]["name"]
    with moved_away(os.path.join(pkg, name)):
        probe = game_probe(env, "C:\\e2e\\gamepkg", FIX.nginx.base)
        assert probe.wait_done_or_error(GAME_DONE) == (3, 3)
        log = env.log_text(LOG)
        assert "Delta File was downloaded. But it can't open !" in log
        assert "GameInstaller Stage = 3 Err = 3" in log
    assert probe.retry(GAME_DONE) == (GAME_DONE, 0)
    probe.close()
    same_tree(FIX.game_src, env.host(lib + "\\temp"))


def test_game_corrupt_delta_and_hash(env):
    lib = "C:\\e2e\\lib5"
    shutil.rmtree(env.host(lib), ignore_errors=True)
    env.reg_set(PRODUCT_KEY, "LibraryPath", lib)
    pkg = FIX.package("C:\\e2e\\gamepkg")
    info = os.path.join(pkg, "gameinfo.json")
    real = FIX.info["files"]["Game.exe"]["hash"]
    text = open(info).read().replace(real, "f" * 64)
    with open(info, "w") as f:
        f.write(text)
    probe = game_probe(env, "C:\\e2e\\gamepkg", FIX.nginx.base)
    assert probe.wait_done_or_error(GAME_DONE) == (3, 3)
    assert "does not match its SHA-256 ! C:\\e2e\\lib5\\temp\\game.exe" in env.log_text(LOG)
    probe.close()


def test_game_without_nil_delta(env):
    pkg = FIX.package("C:\\e2e\\gamepkg")
    info = os.path.join(pkg, "gameinfo.json")
    text = open(info).read().replace('"source": "nil"', '"source": "1234"', 1)
    with open(info, "w") as f:
        f.write(text)
    probe = game_probe(env, "C:\\e2e\\gamepkg", FIX.nginx.base)
    assert probe.wait_done_or_error(GAME_DONE) == (1, 2)
    probe.close()


def test_game_product_key_read_only(env):
    lib = "C:\\e2e\\lib7"
    shutil.rmtree(env.host(lib), ignore_errors=True)
    env.reg_set(PRODUCT_KEY, "LibraryPath", lib)
    FIX.package("C:\\e2e\\gamepkg")
    env.key_acl(PRODUCT_KEY, "read")
    try:
        probe = game_probe(env, "C:\\e2e\\gamepkg", FIX.nginx.base)
        assert probe.wait_done_or_error(GAME_DONE) == (1, 5)
        assert "GameInstaller Stage = 1 Err = 5" in env.log_text(LOG)
    finally:
        env.key_acl(PRODUCT_KEY, "full")
    assert probe.retry(GAME_DONE) == (GAME_DONE, 0)
    probe.close()
    same_tree(FIX.game_src, env.host(lib + "\\temp"))


def test_game_read_only_package_folder(env):
    """No NIL_FILE and no way to create it: every rebuild fails at
    SetStream with error 3."""
    lib = "C:\\e2e\\lib6"
    env.reg_set(PRODUCT_KEY, "LibraryPath", lib)
    src = FIX.package("C:\\e2e\\gamesrc_ro")
    mnt = env.host("C:\\e2e\\gamepkg_ro")
    os.makedirs(mnt, exist_ok=True)
    if subprocess.run(["mount", "--bind", src, mnt]).returncode != 0:
        raise AssertionError("cannot bind-mount (needs root)")
    try:
        if subprocess.run(["mount", "-o", "remount,bind,ro", mnt]).returncode != 0:
            raise AssertionError("cannot remount read-only")
        probe = game_probe(env, "C:\\e2e\\gamepkg_ro", FIX.nginx.base)
        assert probe.wait_done_or_error(GAME_DONE) == (3, 3)
        assert "XPatch SetStream return false" in env.log_text(LOG)
        probe.close()
        assert not os.path.exists(os.path.join(mnt, "NIL_FILE"))
    finally:
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
        subprocess.run(["umount", mnt])
        subprocess.run(["wineserver", "-p"], stderr=subprocess.DEVNULL)


# --- uninstaller ---------------------------------------------------------------

def install_client(env, case):
    idir = "C:\\e2e\\%s\\TollivoManager" % case
    env.reg_delete(UNINSTALL_KEY)
    shutil.rmtree(env.host("C:\\e2e\\" + case), ignore_errors=True)
    probe = Probe(env, "client", FIX.nginx.base, idir)
    probe.send("start")
    assert probe.wait_done_or_error(CLIENT_DONE) == (CLIENT_DONE, 0)
    probe.close()
    values = env.reg_values(UNINSTALL_KEY)
    uninstaller = values["UninstallString"].split('"')[1]
    return idir, uninstaller


def links(env):
    return [os.path.join(env.desktop(), DISPLAY_NAME + ".lnk"),
            os.path.join(env.start_menu(), DISPLAY_NAME)]


def uninstall(env, version):
    r = env.wine(env.probe_exe, "uninstall", version)
    out = r.stdout.decode().strip()
    return out


def test_uninstall_full_removal(env):
    idir, uninstaller = install_client(env, "un_full")
    assert all(os.path.exists(p) for p in links(env))
    os.makedirs(os.path.join(env.host(idir), "install_folder", "x"), exist_ok=True)
    assert uninstall(env, "0") == "uninstall 1 0"
    assert not os.path.exists(env.host(idir)), os.listdir(env.host(idir))
    assert not os.path.exists(os.path.dirname(env.host(uninstaller)))
    assert env.reg_values(UNINSTALL_KEY) is None
    assert "TollivoManager|||" not in env.installed_programs()
    assert not any(os.path.exists(p) for p in links(env))


def test_uninstall_launcher_in_use(env):
    idir, uninstaller = install_client(env, "un_busy")
    launcher = os.path.join(env.host(idir), "tollivo.exe")
    locker = Locker(env, launcher)
    try:
        assert uninstall(env, "1.0.0.0") == "uninstall 0 1"
    finally:
        locker.release()
    assert "Unstaller Err = 1" in env.log_text(LOG)
    assert os.path.isfile(launcher)
    # The version folder went with the given version; the rest is kept.
    assert not os.path.exists(os.path.join(env.host(idir), "1.0.0.0"))
    assert env.reg_values(UNINSTALL_KEY) is not None
    assert os.path.isfile(env.host(uninstaller))
    assert all(os.path.exists(p) for p in links(env))
    # Once the launcher is free, the uninstall goes through.
    assert uninstall(env, "0") == "uninstall 1 0"
    assert not os.path.exists(env.host(idir))


def test_uninstall_keeps_folder_with_user_file(env):
    idir, uninstaller = install_client(env, "un_user")
    note = os.path.join(env.host(idir), "notes.txt")
    with open(note, "w") as f:
        f.write("mine")
    assert uninstall(env, "0") == "uninstall 1 0"
    assert sorted(os.listdir(env.host(idir))) == ["notes.txt"]
    assert env.reg_values(UNINSTALL_KEY) is None
    assert not os.path.exists(env.host(uninstaller))


def test_uninstall_without_entry(env):
    env.reg_delete(UNINSTALL_KEY)
    assert uninstall(env, "0") == "uninstall 1 0"
    assert env.reg_values(UNINSTALL_KEY) is None


CASES = [
    test_game_existing_library_path,
    test_game_default_library_on_c,
    test_game_catalogue_server_down,
    test_game_missing_then_restored_delta,
    test_game_corrupt_delta_and_hash,
    test_game_without_nil_delta,
    test_game_product_key_read_only,
    test_game_read_only_package_folder,
    test_uninstall_full_removal,
    test_uninstall_launcher_in_use,
    test_uninstall_keeps_folder_with_user_file,
    test_uninstall_without_entry,
]


def main():
    global FIX
    env = Env(parse_args())
    FIX = Fixture(env)
    try:
        return run_cases(env, CASES)
    finally:
        FIX.nginx.stop()
        env.reg_delete(UNINSTALL_KEY)
        env.reg_delete(PRODUCT_KEY, "LibraryPath")


if __name__ == "__main__":
    sys.exit(main())
