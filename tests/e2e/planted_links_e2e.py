#!/usr/bin/env python3
"""Links and files an ordinary user can plant where the elevated installer
works: the old download folder install\\ as a link, a delta with a valid
key left in it, the version folder and a rebuilt file's name as links, the
install folder as a link or below one ("-silent"), the default game library
and its temp\\ as links, and a delta that expands past its listed size.

One table: each row plants its link or file with a decoy where a followed
link or a used plant would lead, runs the installer, and checks that the
decoy came out unchanged, how the run ended, and the log line that names the
refusal (None where the planted thing is simply never used).

A wrong write here lands anywhere in drive C:, so the driver runs in a
throw-away Wine prefix of its own (below --work) with neither Z: nor the
repository drive mapped; the executables run from copies inside it. Links
are Unix symbolic links made inside drive_c, which Wine reports as directory
reparse points.
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys

from installer_common import Probe, build_settings, pack, same_tree, serve_sample, sha256
from tollivo_e2e.display import Display
from tollivo_e2e.env import each_row, parse_args, run_cases, throwaway_env
from tollivo_e2e.product import PACKAGE_PATH, PRODUCT_KEY, UNINSTALL_KEY, WORK_CLIENT, WORK_GAME
from tollivo_e2e.servers import Nginx

PROBE = "installer_probe.exe"
SETUP = "TollivoSetup.exe"
CLIENT_DONE = 7
GAME_DONE = 4
INSTALL = "C:\\e2e\\pl\\TollivoManager"
VERSION = "1.0.0.0"
FILE_KEY = "data/readme.txt"   # a file of the sample client, in a subfolder


class Fixture:
    def __init__(self, env):
        self.env = env
        self.probe = self.copy_in(os.path.join(env.bin, PROBE), "C:\\probe\\" + PROBE)
        self.setup = self.copy_in(os.path.join(env.bin, SETUP), "C:\\setup\\" + SETUP)
        self.port, _ = build_settings(env)
        self.serve, self.spec = serve_sample(env, VERSION)
        self.sample = os.path.join(env.build, "sample_client")
        self.nginx = Nginx(env, self.serve, port=self.port).start()
        self.display = Display()
        self.links = []

    def copy_in(self, source, win):
        host = self.env.host(win)
        os.makedirs(os.path.dirname(host), exist_ok=True)
        shutil.copy(source, host)
        return host

    def close(self):
        self.nginx.stop()
        self.display.close()


FIX = None


# --- planting -----------------------------------------------------------------

def decoy(env, win_path, text="decoy"):
    host = env.host(win_path)
    os.makedirs(os.path.dirname(host), exist_ok=True)
    with open(host, "w") as f:
        f.write(text)
    return host


def snapshot(host_dir):
    """{relative path: sha256} of every file below host_dir (links not followed)."""
    out = {}
    for root, dirs, names in os.walk(host_dir):
        for n in names:
            p = os.path.join(root, n)
            out[os.path.relpath(p, host_dir)] = sha256(p)
    return out


def link(env, win_link, win_target):
    """A Unix symbolic link inside drive_c: a directory link to Wine when the
    target is a folder, a file that is the target to Wine otherwise."""
    host = env.host(win_link)
    os.makedirs(os.path.dirname(host), exist_ok=True)
    if os.path.lexists(host):
        os.remove(host)
    os.symlink(env.host(win_target), host)
    FIX.links.append(host)
    return host


def unplant():
    for host in FIX.links:
        if os.path.islink(host):
            os.remove(host)
    FIX.links = []


def clean(env):
    """Nothing of an earlier row stays: the install, the working folders,
    the library, the registry entries, the decoys."""
    unplant()
    for win in ("C:\\e2e", WORK_CLIENT, WORK_GAME, "C:\\TollivoLibrary", "C:\\decoy",
                "C:\\windows\\ClientInstaller", "C:\\gamepkg"):
        shutil.rmtree(env.host(win), ignore_errors=True)
    env.reg_delete(UNINSTALL_KEY)
    env.reg_delete(PRODUCT_KEY)


# --- running ------------------------------------------------------------------

def run_client(env, install=INSTALL, timeout=300):
    probe = Probe(env, "client", FIX.nginx.base, install, exe=FIX.probe)
    assert probe.ready
    probe.send("start")
    state = probe.wait_done_or_error(CLIENT_DONE, timeout)
    probe.close()
    return state


def run_silent(env, folder, timeout=300):
    r = subprocess.run([env.wine_run, FIX.setup, "-silent", folder], timeout=timeout,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return r.returncode & 0xFF


def run_game(env, timeout=300):
    pkg = env.host("C:\\gamepkg")
    shutil.rmtree(pkg, ignore_errors=True)
    shutil.copytree(FIX.game, pkg)
    probe = Probe(env, "game", "C:\\gamepkg", FIX.nginx.base, exe=FIX.probe)
    assert probe.ready
    probe.send("start")
    state = probe.wait_done_or_error(GAME_DONE, timeout)
    probe.close()
    return state


def client_installed(env):
    host = env.host(INSTALL)
    same_tree(FIX.sample, os.path.join(host, VERSION))
    assert sha256(os.path.join(host, "tollivo.exe")) == \
        sha256(os.path.join(FIX.sample, "halcyte_shell.exe"))
    assert not os.path.exists(env.host(WORK_CLIENT)), "working folder left behind"


# --- the rows -------------------------------------------------------------------
# Each row: plant(env) -> decoy folder (Windows path) to compare before and
# after; run(env) -> outcome, checked by expect(env, outcome); the log line
# that must appear (None: the plant is never used, so nothing is refused).

def plant_old_download_folder(env):
    decoy(env, "C:\\decoy\\keep.txt")
    decoy(env, "C:\\decoy\\" + FIX.delta_name)
    link(env, INSTALL + "\\install", "C:\\decoy")


def plant_delta_with_key(env):
    """What an older installer's install\\ would hold for this very spec.json:
    its key (the document's SHA-256) and a whole delta of the listed size,
    with other bytes. Were it reused, the rebuild would fail."""
    folder = INSTALL + "\\install"
    with open(os.path.join(FIX.serve, PACKAGE_PATH, "spec.json"), "rb") as f:
        key = hashlib.sha256(f.read()).hexdigest() + "\n"
    decoy(env, folder + "\\deltas.key", key)
    decoy(env, folder + "\\" + FIX.delta_name, "x" * FIX.delta_size)
    return folder


def plant_version_folder(env):
    decoy(env, "C:\\decoy\\keep.txt")
    link(env, INSTALL + "\\" + VERSION, "C:\\decoy")


def plant_rebuilt_file(env):
    decoy(env, "C:\\decoy\\outside.txt", "outside")
    os.makedirs(env.host(INSTALL + "\\" + VERSION + "\\data"), exist_ok=True)
    link(env, INSTALL + "\\" + VERSION + "\\" + FILE_KEY.replace("/", "\\"), "C:\\decoy\\outside.txt")


def plant_install_folder(env):
    decoy(env, "C:\\decoy\\keep.txt")
    link(env, "C:\\e2e\\linked", "C:\\decoy")


def plant_default_library(env):
    decoy(env, "C:\\decoy\\keep.txt")
    link(env, "C:\\TollivoLibrary", "C:\\decoy")


def plant_library_temp(env):
    decoy(env, "C:\\decoy\\keep.txt")
    os.makedirs(env.host("C:\\e2e\\lib"), exist_ok=True)
    env.reg_set(PRODUCT_KEY, "LibraryPath", "C:\\e2e\\lib")
    link(env, "C:\\e2e\\lib\\temp", "C:\\decoy")


def expect_client_done(env, state):
    assert state == (CLIENT_DONE, 0), state
    client_installed(env)


def expect_version_link(env, state):
    """A system that opens links as links removes this one and makes the
    folder anew; Wine opens the target instead, so the folder is refused."""
    host = env.host(INSTALL + "\\" + VERSION)
    if state == (CLIENT_DONE, 0):
        assert not os.path.islink(host)
        client_installed(env)
    else:
        assert state == (4, 5), state
        assert os.path.islink(host), "the link was replaced, yet the run failed"


def expect_rebuilt_file(env, state):
    assert state == (CLIENT_DONE, 0), state
    host = env.host(INSTALL + "\\" + VERSION + "\\" + FILE_KEY.replace("/", "\\"))
    assert not os.path.islink(host), "the link is still there"
    client_installed(env)


def expect_silent_refused(env, code):
    assert code == 3, code
    assert not os.path.exists(env.host(WORK_CLIENT)), "worked for a refused folder"


def expect_temp_link(env, state):
    """As for the version folder: removed as a link where the system can,
    refused under Wine."""
    host = env.host("C:\\e2e\\lib\\temp")
    if state == (GAME_DONE, 0):
        assert not os.path.islink(host)
        same_tree(FIX.game_src, host)
    else:
        assert state == (3, 3), state
        assert os.path.islink(host), "the link was replaced, yet the run failed"


def expect_default_library(env, state):
    assert state == (1, 6), state
    values = env.reg_values(PRODUCT_KEY) or {}
    assert "LibraryPath" not in values, values


def expect_overflow(env, state):
    assert state == (4, 5), state
    target = env.host(INSTALL + "\\" + VERSION + "\\" + FIX.big_key.replace("/", "\\"))
    assert not os.path.exists(target), "the file that grew past its size reached the install folder"


ROWS = [
    # name, plant, run, expect, decoy folder, log line
    ("old download folder install\\ is a link", plant_old_download_folder,
     run_client, expect_client_done, "C:\\decoy", None),
    ("delta with a valid key planted in install\\", plant_delta_with_key,
     run_client, expect_client_done, INSTALL + "\\install", None),
    ("version folder is a link", plant_version_folder, run_client, expect_version_link, "C:\\decoy",
     "Folder is a link and cannot be removed as a link: " + INSTALL + "\\" + VERSION),
    ("rebuilt file's name is a link to a file", plant_rebuilt_file, run_client,
     expect_rebuilt_file, "C:\\decoy", None),
    ("-silent install folder is a link", plant_install_folder,
     lambda env: run_silent(env, "C:\\e2e\\linked"), expect_silent_refused, "C:\\decoy",
     "Install folder refused (a link or below one): C:\\e2e\\linked"),
    ("-silent install folder lies below a link", plant_install_folder,
     lambda env: run_silent(env, "C:\\e2e\\linked\\TollivoManager"), expect_silent_refused,
     "C:\\decoy", "Install folder refused (a link or below one): C:\\e2e\\linked"),
    ("default library is a link", plant_default_library, run_game, expect_default_library,
     "C:\\decoy", "Library folder refused (a link or below one): C:\\TollivoLibrary"),
    ("library's temp\\ is a link", plant_library_temp, run_game, expect_temp_link, "C:\\decoy",
     "Folder is a link and cannot be removed as a link: C:\\e2e\\lib\\temp"),
]


def run_row(env, name, plant, run, expect, decoy_folder, line):
    clean(env)
    env.mark_logs()
    plant(env)
    before = snapshot(env.host(decoy_folder))
    assert before, "row %r planted no decoy" % name
    outcome = run(env)
    log = env.log_text(PROBE) + env.log_text(SETUP)
    after = snapshot(env.host(decoy_folder))
    assert after == before, "decoy changed in row %r: %s -> %s" % (name, before, after)
    expect(env, outcome)
    if line is None:
        assert "refused" not in log and "link" not in log, (name, log[-600:])
    else:
        assert line in log, (name, line, log[-600:])
    unplant()


def test_planted_links(env):
    """Every row runs; the case fails naming each row that failed."""
    try:
        each_row(ROWS, lambda *row: run_row(env, *row))
    finally:
        clean(env)


def test_delta_past_its_listed_size(env):
    """A spec.json whose listed size of one file is smaller than what its
    delta makes: the rebuild stops at size + 1 and the file never reaches
    the install folder."""
    clean(env)
    env.mark_logs()
    spec_path = os.path.join(FIX.serve, PACKAGE_PATH, "spec.json")
    with open(spec_path, "rb") as f:
        good = f.read()
    spec = json.loads(good)
    size = spec["files"][FIX.big_key]["size"]
    listed = size // 2
    spec["files"][FIX.big_key]["size"] = listed
    try:
        with open(spec_path, "w") as f:
            json.dump(spec, f)
        state = run_client(env)
    finally:
        with open(spec_path, "wb") as f:
            f.write(good)
    expect_overflow(env, state)
    log = env.log_text(PROBE)
    line = "Rebuilt file passes its listed size of %d bytes, stopped at %d ! %s" % (
        listed, listed + 1, INSTALL + "\\" + VERSION + "\\" + FIX.big_key)
    assert line in log, (line, log[-600:])
    clean(env)


CASES = [test_planted_links, test_delta_past_its_listed_size]


def main():
    global FIX
    args = parse_args()
    with throwaway_env(args, unmap=("p:", "z:")) as env:
        env.work = os.path.join(os.path.abspath(args.work), "work")
        os.makedirs(env.work, exist_ok=True)
        FIX = Fixture(env)
        try:
            FIX.delta_name = FIX.spec["files"][FILE_KEY]["deltas"][0]["name"]
            FIX.delta_size = FIX.spec["files"][FILE_KEY]["deltas"][0]["size"]
            # The largest file: the one whose rebuild is cut short.
            FIX.big_key = max(FIX.spec["files"], key=lambda k: FIX.spec["files"][k]["size"])
            src = os.path.join(env.work, "game_src")
            shutil.rmtree(src, ignore_errors=True)
            os.makedirs(src)
            with open(os.path.join(src, "Game.exe"), "wb") as f:
                f.write(os.urandom(64 * 1024))
            FIX.game_src = src
            FIX.game = os.path.join(env.work, "game_pristine")
            pack(env, src, "2.0.0.1", FIX.game, game=True)
            return run_cases(env, CASES)
        finally:
            FIX.close()

if __name__ == "__main__":
    sys.exit(main())
