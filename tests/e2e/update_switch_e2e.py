#!/usr/bin/env python3
"""Updates under Wine: an installation of 1.0.0.0 updated to 1.0.0.1 (a
changed, an unchanged, a removed and an added file; the client's version
resource says 1.0.0.1) and reinstalled at its own version.

- An update that succeeds switches over: the launcher starts 1.0.0.1, the
  entry names it, the 1.0.0.0 folder and the earlier uninstaller copy are
  gone, the shortcuts lead to existing files.
- An update given up (the dialog's give-up, as the full mode runs it) while
  it downloads or after the launcher could not be replaced, and one that
  fails in "-silent" (a delta missing on the server), leave the 1.0.0.0
  installation as it was: it launches, is registered, its shortcuts work,
  and nothing the run made is left (version folder, uninstaller copy).
- Killed at each point of the switch-over (the probe ends itself there,
  TOLLIVO_TEST_KILL_AT), one installation is whole and registered: the
  launcher's version folder and the registered one are complete, the
  registered uninstaller exists, the shortcuts work; before the launcher is
  replaced it is 1.0.0.0. A next run then completes the update.
- A reinstall of the version in use never writes into its folder before the
  switch-over (what it has to write it builds in a staging folder; intact
  files stay): killed before the switch, the folder's files are the very
  same files.
- An uninstall after an update leaves nothing of ours but a user's file.

Runs in a throw-away Wine prefix (it installs, kills and uninstalls).
"""
import os
import shutil
import struct
import subprocess
import sys
import time

from faults_common import kill_windows_process
from installer_common import Locker, Probe, pack, same_tree, sha256
from tollivo_e2e.display import Display
from tollivo_e2e.env import each_row, parse_args, run_cases, throwaway_env
from tollivo_e2e.product import (DISPLAY_NAME, LAUNCHER, PACKAGE_PATH, UNINSTALL_KEY,
                                 UNINSTALL_LINK)
from tollivo_e2e.servers import Nginx

OLD, NEW = "1.0.0.0", "1.0.0.1"
FOLDER = "C:\\upd\\TollivoManager"
CLIENT_EXE = "halcyte_shell.exe"
CLIENT_DONE = 7
FIXED_INFO = b"\xbd\x04\xef\xfe"  # VS_FIXEDFILEINFO's signature
UNINSTALLER_BASE = "C:\\windows\\ClientInstaller"


def exit_code(signed):
    return signed & 0xFF


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def random_bytes(size, seed):
    import random
    return random.Random(seed).randbytes(size)


def set_file_version(path, version):
    """Writes `version` into the fixed file and product versions of the
    executable's version resource (what the launcher and the uninstaller
    read)."""
    data = bytearray(open(path, "rb").read())
    at = data.find(FIXED_INFO)
    assert at > 0, "no version resource in " + path
    a, b, c, d = (int(x) for x in version.split("."))
    ms, ls = (a << 16) | b, (c << 16) | d
    struct.pack_into("<IIII", data, at + 8, ms, ls, ms, ls)
    with open(path, "wb") as f:
        f.write(data)


def file_version(path):
    data = open(path, "rb").read()
    at = data.find(FIXED_INFO)
    if at < 0:
        return None
    ms, ls = struct.unpack_from("<II", data, at + 8)
    return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


class Fixture:
    def __init__(self, env):
        self.env = env
        self.setup = os.path.join(env.bin, "TollivoSetup.exe")
        assert os.path.isfile(self.setup), "build TollivoSetup"
        sample = os.path.join(env.build, "sample_client")
        assert os.path.isfile(os.path.join(sample, CLIENT_EXE)), "build the sample client"
        assert file_version(os.path.join(sample, CLIENT_EXE)) == OLD
        from installer_common import build_settings
        self.port, _ = build_settings(env)
        self.src, self.pristine = {}, {}
        for version in (OLD, NEW):
            src = os.path.join(env.work, "upd-src-" + version)
            shutil.rmtree(src, ignore_errors=True)
            shutil.copytree(sample, src)
            if version == OLD:
                write(os.path.join(src, "data", "changed.bin"), random_bytes(70000, 1))
                write(os.path.join(src, "data", "removed.bin"), random_bytes(5000, 2))
            else:
                for exe in (CLIENT_EXE, "updater.exe"):
                    set_file_version(os.path.join(src, exe), NEW)
                write(os.path.join(src, "data", "changed.bin"), random_bytes(70000, 3))
                write(os.path.join(src, "data", "added.bin"), random_bytes(5000, 4))
                # Takes a while on the slow server (give-up while downloading).
                write(os.path.join(src, "data", "large.bin"), random_bytes(3 << 20, 5))
            out = os.path.join(env.work, "upd-pkg-" + version)
            shutil.rmtree(out, ignore_errors=True)
            self.spec = pack(env, src, version, os.path.join(out, PACKAGE_PATH))
            for n in ("apps.json", "deps.json"):
                write(os.path.join(out, n), b"{}\n")
            self.src[version], self.pristine[version] = src, out
        self.serve = os.path.join(env.work, "upd-serve")
        self.publish(OLD)
        self.nginx = Nginx(env, self.serve, port=self.port).start()
        self.slow = Nginx(env, self.serve, extra="limit_rate 128k;").start()
        self.display = Display()

    def publish(self, version):
        """The served package is `version` (the servers keep their root)."""
        os.makedirs(self.serve, exist_ok=True)
        for n in os.listdir(self.serve):
            p = os.path.join(self.serve, n)
            shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)
        src = self.pristine[version]
        for n in os.listdir(src):
            p = os.path.join(src, n)
            if os.path.isdir(p):
                shutil.copytree(p, os.path.join(self.serve, n))
            else:
                shutil.copy(p, self.serve)

    def delta_of(self, key):
        import json
        spec = json.load(open(os.path.join(self.serve, PACKAGE_PATH, "spec.json"), encoding="utf-8"))
        return os.path.join(self.serve, PACKAGE_PATH, spec["files"][key]["deltas"][0]["name"])

    def close(self):
        self.nginx.stop()
        self.slow.stop()
        self.display.close()


FIX = None


# --- running ---------------------------------------------------------------

def setup(env, *args, exe=None, timeout=300):
    r = subprocess.run([env.wine_run, exe or FIX.setup] + list(args),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL, timeout=timeout)
    return exit_code(r.returncode)


def probe_run(env, base=None, kill_at=None):
    """An installer_probe client run, started; the caller drives it."""
    extra = {"TOLLIVO_TEST_KILL_AT": kill_at} if kill_at else None
    probe = Probe(env, "client", base or FIX.nginx.base, FOLDER, extra_env=extra)
    assert probe.ready
    probe.send("start")
    return probe


def ended(probe):
    if probe.proc.poll() is None:
        probe.proc.kill()


def fresh(env):
    """No installation at all: no entry, folders, copies or shortcuts."""
    env.reg_delete(UNINSTALL_KEY)
    shutil.rmtree(env.host("C:\\upd"), ignore_errors=True)
    shutil.rmtree(env.host(UNINSTALLER_BASE), ignore_errors=True)
    for p in links(env):
        if os.path.exists(p):
            os.remove(p)


def install_old(env):
    """1.0.0.0 installed by TollivoSetup.exe -silent; returns its entry."""
    fresh(env)
    FIX.publish(OLD)
    code = setup(env, "-silent", FOLDER)
    assert code == 0, (code, env.log_text("TollivoSetup.exe")[-2000:])
    values = assert_whole(env, OLD, OLD)
    FIX.publish(NEW)
    return values


# --- what is on disk ---------------------------------------------------------

def links(env):
    folder = os.path.join(env.start_menu(), DISPLAY_NAME)
    return [os.path.join(env.desktop(), DISPLAY_NAME + ".lnk"),
            os.path.join(folder, DISPLAY_NAME + ".lnk"),
            os.path.join(folder, UNINSTALL_LINK + ".lnk")]


def uninstaller_folders(env):
    base = env.host(UNINSTALLER_BASE)
    return sorted(os.listdir(base)) if os.path.isdir(base) else []


def assert_whole(env, launcher_version, registered_version):
    """One installation is whole and registered: the launcher's version
    folder and the registered version's folder hold their packages, the
    launcher is that version's client, the entry's uninstaller exists, and
    every shortcut leads to an existing file. Returns the entry."""
    idir = env.host(FOLDER)
    launcher = os.path.join(idir, LAUNCHER)
    assert file_version(launcher) == launcher_version, (file_version(launcher), launcher_version)
    for version in {launcher_version, registered_version}:
        same_tree(FIX.src[version], os.path.join(idir, version))
    assert sha256(launcher) == sha256(os.path.join(FIX.src[launcher_version], CLIENT_EXE))
    values = env.reg_values(UNINSTALL_KEY)
    assert values and values.get("UninstallString"), values
    assert values["DisplayVersion"] == registered_version, values
    assert values["InstallLocation"] == FOLDER, values
    assert os.path.isfile(env.host(values["UninstallString"].split('"')[1])), values
    for link in links(env):
        info = env.read_link(link)
        assert info and os.path.isfile(env.host(info["target"])), (link, info)
    return values


def assert_launches(env, version):
    """The launcher starts and shows `version` (the sample client's title
    is its own version resource)."""
    from dialog_common import find_windows, window_name
    kill_windows_process(LAUNCHER)
    proc = subprocess.Popen([env.wine_run, os.path.join(env.host(FOLDER), LAUNCHER)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        names = []
        end = time.time() + 60
        while time.time() < end and not names:
            names = [window_name(w) for w in find_windows("Tollivo Client")]
            time.sleep(0.3)
        assert names == ["Tollivo Client " + version], names
    finally:
        kill_windows_process(LAUNCHER)
        proc.wait(60)


def assert_only(env, version, values):
    """After a completed switch-over: no other version folder of ours, no
    staging folder, and no uninstaller copy but the registered one."""
    idir = env.host(FOLDER)
    others = [n for n in os.listdir(idir) if n in (OLD, NEW) and n != version]
    assert not others, others
    assert not os.path.exists(os.path.join(idir, ".staging"))
    registered = values["UninstallString"].split('"')[1].split("\\")[-2]
    assert uninstaller_folders(env) == [registered], (uninstaller_folders(env), registered)


def assert_kept_old(env, old_values):
    """The 1.0.0.0 installation as it was before the run, and nothing the
    run made left beside it."""
    values = assert_whole(env, OLD, OLD)
    assert values["UninstallString"] == old_values["UninstallString"], values
    assert not os.path.exists(os.path.join(env.host(FOLDER), NEW)), "the new version folder stayed"
    assert_only(env, OLD, values)
    assert_launches(env, OLD)


# --- cases -------------------------------------------------------------------

def test_update_switches_over(env):
    old = install_old(env)
    assert setup(env, "-silent", FOLDER) == 0
    values = assert_whole(env, NEW, NEW)
    assert values["UninstallString"] != old["UninstallString"]
    assert_only(env, NEW, values)
    assert not os.path.exists(os.path.join(env.host(FOLDER), NEW, "data", "removed.bin"))
    assert_launches(env, NEW)


def give_up_downloading(env):
    probe = probe_run(env, base=FIX.slow.base)
    try:
        probe.wait_state(lambda s, e: s == 3 or e != 0, 120)
        assert probe.state() == (3, 0), probe.states
        probe.send("abandon")
        assert probe.expect("abandoned", 60) == "abandoned 1"
    finally:
        probe.close()
        ended(probe)


def give_up_launcher_in_use(env):
    """The launcher held open: its replacement fails (error 6) after the new
    version folder and uninstaller copy were made; then given up."""
    locker = Locker(env, os.path.join(env.host(FOLDER), LAUNCHER))
    try:
        probe = probe_run(env)
        try:
            assert probe.wait_done_or_error(CLIENT_DONE, 180) == (5, 6), probe.states
            assert os.path.isdir(os.path.join(env.host(FOLDER), NEW))
            probe.send("abandon")
            assert probe.expect("abandoned", 60) == "abandoned 1"
        finally:
            probe.close()
            ended(probe)
    finally:
        locker.release()


def give_up_in_the_dialog(env):
    """TollivoSetup.exe without a switch, against the slow server on the
    build's port: install pressed, closed with "是否取消安装" answered Yes
    while the deltas download. The full mode then exits 1."""
    import dialog_common as dc
    from tollivo_e2e.product import WORK_CLIENT
    FIX.nginx.stop()
    slow = Nginx(env, FIX.serve, port=FIX.port, extra="limit_rate 128k;").start()
    app = env.host("C:\\tollivo-e2e")  # where dialog_common starts it
    os.makedirs(app, exist_ok=True)
    shutil.copy2(FIX.setup, app)
    env.shots = os.path.join(env.work, "screenshots")
    os.makedirs(env.shots, exist_ok=True)
    try:
        ui = dc.Setup(env)
        try:
            ui.click(dc.INSTALL_BUTTON)
            work = env.host(WORK_CLIENT)
            end = time.time() + 120
            while time.time() < end and not (
                    os.path.isdir(work) and any(n.endswith(".xz") for n in os.listdir(work))):
                time.sleep(0.1)
            assert any(n.endswith(".xz") for n in os.listdir(work)), "no delta downloading"
            ui.click(dc.CLOSE_BUTTON)
            ui.answer(ui.message_box(), "Return")
            assert ui.wait_exit(120) == 1
        finally:
            if ui.running():
                ui.proc.kill()
            env.wine("taskkill", "/F", "/IM", "TollivoSetup.exe")
    finally:
        slow.stop()
        FIX.nginx.start()


def silent_fails_on_missing_delta(env):
    os.remove(FIX.delta_of("data/changed.bin"))
    assert setup(env, "-silent", FOLDER) == 3


def test_update_given_up_or_failed_keeps_the_old(env):
    rows = [
        ("given up in the dialog while downloading", give_up_in_the_dialog),
        ("given up while downloading", give_up_downloading),
        ("given up after the launcher could not be replaced", give_up_launcher_in_use),
        ("-silent failed: a delta missing on the server", silent_fails_on_missing_delta),
    ]
    def row(name, run):
        old = install_old(env)
        run(env)
        assert_kept_old(env, old)
    each_row(rows, row)


def test_update_killed_at_each_switch_point(env):
    # point, the launcher's version and the registered one after the kill
    rows = [
        ("uninstaller-copied", OLD, OLD),
        ("version-placed", OLD, OLD),
        ("launcher-replaced", NEW, OLD),
        ("shortcuts-made", NEW, OLD),
        ("registered", NEW, NEW),
        ("earlier-removed", NEW, NEW),
    ]
    def row(point, launcher, registered):
        old = install_old(env)
        probe = probe_run(env, kill_at=point)
        try:
            assert probe.expect("killed-at", 180) == "killed-at " + point
            probe.proc.wait(60)
        finally:
            ended(probe)
        values = assert_whole(env, launcher, registered)
        if registered == OLD:
            assert values["UninstallString"] == old["UninstallString"], values
        assert_launches(env, launcher)
        # The next run completes the update.
        probe = probe_run(env)
        try:
            assert probe.wait_done_or_error(CLIENT_DONE, 180) == (CLIENT_DONE, 0), probe.states
        finally:
            probe.close()
            ended(probe)
        values = assert_whole(env, NEW, NEW)
        assert_only(env, NEW, values)
    each_row(rows, row)


def inodes(folder):
    out = {}
    for root, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(root, n)
            out[os.path.relpath(p, folder)] = os.stat(p).st_ino
    return out


def test_reinstall_of_the_version_in_use(env):
    # point to kill at (None: to the end), whether the folder in use may
    # have new files afterwards
    rows = [
        ("uninstaller-copied", False),
        ("", True),
    ]
    def row(point, replaced):
        install_old(env)
        FIX.publish(OLD)
        folder = os.path.join(env.host(FOLDER), OLD)
        before = inodes(folder)
        probe = probe_run(env, kill_at=point)
        try:
            if point:
                assert probe.expect("killed-at", 180) == "killed-at " + point
                probe.proc.wait(60)
            else:
                assert probe.wait_done_or_error(CLIENT_DONE, 180) == (CLIENT_DONE, 0), probe.states
        finally:
            probe.close()
            ended(probe)
        values = assert_whole(env, OLD, OLD)
        after = inodes(folder)
        assert set(after) == set(before), sorted(set(after) ^ set(before))
        if replaced:
            assert_only(env, OLD, values)
        else:
            # Not one file of the folder in use written; its files are all
            # intact, so none needed staging either (each stays in place).
            assert after == before, "files of the version in use were replaced before the switch"
            staging = os.path.join(env.host(FOLDER), ".staging")
            staged = [os.path.join(r, n) for r, _, names in os.walk(staging) for n in names]
            assert staged == [], "intact files were staged: %s" % staged
        assert_launches(env, OLD)
    each_row(rows, row)


def test_uninstall_after_update_leaves_nothing_of_ours(env):
    install_old(env)
    assert setup(env, "-silent", FOLDER) == 0
    values = assert_whole(env, NEW, NEW)
    idir = env.host(FOLDER)
    write(os.path.join(idir, "notes.txt"), b"the user's notes")
    quiet = values["QuietUninstallString"]
    program, args = quiet.split('"')[1], quiet.split('"')[2].split()
    assert setup(env, *args, exe=env.host(program)) == 0
    # The running copy goes at the next start of the system.
    subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL, timeout=120)
    env.wine("wineboot", "-r")
    left = []
    for root, dirs, files in os.walk(idir):
        left += [os.path.relpath(os.path.join(root, n), idir) for n in files + dirs]
    assert left == ["notes.txt"], left
    assert uninstaller_folders(env) == [], uninstaller_folders(env)
    assert not os.path.exists(env.host("C:\\windows\\TollivoManager\\CrashReporter"))
    assert env.reg_values(UNINSTALL_KEY) is None
    assert not any(os.path.exists(p) for p in links(env))
    assert not os.path.exists(os.path.join(env.start_menu(), DISPLAY_NAME))


CASES = [
    test_update_switches_over,
    test_update_given_up_or_failed_keeps_the_old,
    test_update_killed_at_each_switch_point,
    test_reinstall_of_the_version_in_use,
    test_uninstall_after_update_leaves_nothing_of_ours,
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
