#!/usr/bin/env python3
"""What the elevated installer writes and starts where an ordinary user could
have planted something: its log folder and log file, its own executable
swapped while it downloads, and the client it starts at the end.

Each row plants something as a user would (Unix symbolic links inside drive_c
are links to Wine; a hard link is a second name of a file; a folder open to
everyone), puts a decoy where a wrong write would land, runs the
installation engine (installer_probe.exe, which sets up its log, holds its
own file and launches programs as TollivoSetup.exe does) and checks that the
decoy is unchanged and the run went on.

Wine reports every file as owned by the user running it, so a folder owned
by another user cannot be made here: platform_tests (AdminFolderTest) judges
owners from security descriptors instead. The rows run in a throw-away Wine
prefix of their own, without the host (Z:) or repository (P:) drive.
"""
import os
import shutil
import stat
import sys
import time

from installer_common import Probe, pack
from tollivo_e2e.env import parse_args, run_cases, throwaway_env
from tollivo_e2e.ports import free_port
from tollivo_e2e.product import PACKAGE_PATH, PRODUCT_FOLDER, UNINSTALL_KEY
from tollivo_e2e.servers import FaultServer

PROBE = "installer_probe.exe"
DONE = 7
DATA = "C:\\ProgramData\\" + PRODUCT_FOLDER
LOG = DATA + "\\logs\\" + PROBE + ".log"


class Fixture:
    def __init__(self, env):
        self.env = env
        self.probe = env.host("C:\\probe\\" + PROBE)
        os.makedirs(os.path.dirname(self.probe), exist_ok=True)
        shutil.copy(os.path.join(env.bin, PROBE), self.probe)
        with open(self.probe, "rb") as f:
            self.probe_bytes = f.read()
        self.token_probe = os.path.join(env.bin, "token_probe.exe")
        self.dead = "http://127.0.0.1:%d" % free_port()


FIX = None


def write(env, win_path, text="decoy"):
    host = env.host(win_path)
    os.makedirs(os.path.dirname(host), exist_ok=True)
    with open(host, "w") as f:
        f.write(text)
    return host


def unchanged(host, text="decoy"):
    assert os.path.isfile(host), "decoy removed: " + host
    with open(host) as f:
        got = f.read()
    assert got == text, "decoy changed: %s: %r" % (host, got[:300])


def link(env, win_link, win_target):
    host = env.host(win_link)
    os.makedirs(os.path.dirname(host), exist_ok=True)
    os.symlink(env.host(win_target), host)
    return host


def remove(host):
    if os.path.islink(host) or os.path.isfile(host):
        os.remove(host)
    elif os.path.isdir(host):
        os.chmod(host, 0o755)
        shutil.rmtree(host)


def fresh_data(env):
    """No product folder below ProgramData, and no decoys of earlier rows."""
    remove(env.host(DATA))
    remove(env.host("C:\\decoy"))


def failing_run(env, end=(2, 1)):
    """A client installation against a dead server: step 2 fails and logs
    its stage/error line; the run must go on to that error, log or not.
    Returns the stage/error line the run logs (or would have logged)."""
    env.reg_delete(UNINSTALL_KEY)
    probe = Probe(env, "client", FIX.dead, "C:\\e2e\\inst\\TollivoManager", exe=FIX.probe)
    assert probe.ready, "the probe did not start"
    probe.send("start")
    got = probe.wait_done_or_error(DONE, 120)
    probe.close()
    assert got == end, "the run ended at %s, not %s" % (got, end)
    return "ClientInstaller Stage = %d Err = %d" % end


# The working folder lies below the product folder: with that folder a link
# the client refuses to work there (error 8 at its first step) instead of
# reaching the dead server.
WORK_REFUSED = (1, 8)


# --- the log folder and the log file ---------------------------------------------

def plant_nothing(env):
    return []


def plant_logs_folder_link(env):
    # logs -> C:\decoy, which holds a file of the log's name.
    os.makedirs(env.host(DATA), exist_ok=True)
    target = write(env, "C:\\decoy\\" + PROBE + ".log")
    link(env, DATA + "\\logs", "C:\\decoy")
    return [target]


def plant_product_folder_link(env):
    target = write(env, "C:\\decoy\\logs\\" + PROBE + ".log")
    link(env, DATA, "C:\\decoy")
    return [target]


def plant_log_file_link(env):
    os.makedirs(env.host(DATA + "\\logs"), exist_ok=True)
    target = write(env, "C:\\decoy\\target.txt")
    link(env, LOG, "C:\\decoy\\target.txt")
    return [target]


def plant_log_file_hard_link(env):
    os.makedirs(env.host(DATA + "\\logs"), exist_ok=True)
    target = write(env, "C:\\decoy\\hard.txt")
    os.link(target, env.host(LOG))
    return [target]


def plant_loose_product_folder(env):
    # Made before the installer ran, writable by everyone (as ProgramData's
    # own access lets users create folders), with a log already in it.
    old = write(env, LOG)
    for path in (env.host(DATA), env.host(DATA + "\\logs")):
        os.chmod(path, 0o777)
    return [old]


# (name, plant, whether the run's line reaches the log file, where the run ends)
LOG_ROWS = [
    ("no plant (control)", plant_nothing, True, (2, 1)),
    ("logs folder is a link", plant_logs_folder_link, False, (2, 1)),
    ("product folder is a link", plant_product_folder_link, False, WORK_REFUSED),
    ("log file is a link", plant_log_file_link, False, (2, 1)),
    ("log file is a second name of another file", plant_log_file_hard_link, False, (2, 1)),
    ("product folder writable by everyone", plant_loose_product_folder, False, (2, 1)),
]


def test_log_folder_and_file(env):
    failures = []
    for name, plant, logged, end in LOG_ROWS:
        fresh_data(env)
        decoys = plant(env)
        try:
            stage_line = failing_run(env, end)
            for d in decoys:
                unchanged(d)
            log = env.host(LOG)
            text = ""
            if os.path.isfile(log) and not os.path.islink(log):
                with open(log, encoding="utf-8", errors="replace") as f:
                    text = f.read()
            assert (stage_line in text) == logged, "log line %s: %r" % (
                "missing" if logged else "written", text[-300:])
            if not logged:
                # Nothing new anywhere below the planted folders either.
                for d in decoys:
                    for dp, _, fs in os.walk(os.path.dirname(d)):
                        for f in fs:
                            with open(os.path.join(dp, f), errors="replace") as h:
                                assert stage_line not in h.read(), os.path.join(dp, f)
        except AssertionError as e:
            failures.append("row %r: %s" % (name, e))
        finally:
            fresh_data(env)
    assert not failures, "\n".join(failures)


def test_log_folder_created_admin_only(env):
    """A folder the logger makes is not open to everyone (Wine maps the
    access list onto the Unix mode: no bits for others)."""
    fresh_data(env)
    failing_run(env)
    for path in (env.host(DATA), env.host(DATA + "\\logs")):
        mode = stat.S_IMODE(os.stat(path).st_mode)
        assert mode & 0o007 == 0, (path, oct(mode))
    fresh_data(env)


# --- the installer's own file, swapped while it downloads ---------------------

def test_uninstaller_copy_is_the_running_image(env):
    serve = os.path.join(env.work, "serve")
    spec = FIX.spec
    server = FaultServer(env, serve).start()
    swapped = FIX.probe + ".new"
    try:
        env.reg_delete(UNINSTALL_KEY)
        folder = "C:\\e2e\\swap\\TollivoManager"
        remove(env.host("C:\\e2e\\swap"))
        # The first delta stalls a few seconds: time to swap the file while
        # the download runs.
        first = sorted(spec["files"].values(), key=lambda e: e["deltas"][0]["name"])[0]
        path = "/" + PACKAGE_PATH + "/" + first["deltas"][0]["name"]
        server.control(action="add", path=path, fault="stall", seconds=6, times=1)
        probe = Probe(env, "client", server.base, folder, exe=FIX.probe)
        assert probe.ready
        probe.send("start")
        probe.wait_state(lambda s, e: s >= 3 or e != 0, 120)
        assert probe.state()[0] == 3 and probe.state()[1] == 0, probe.states
        # The user's swap: a new file renamed over the installer's name.
        with open(FIX.token_probe, "rb") as f:
            other = f.read()
        assert other != FIX.probe_bytes
        with open(swapped, "wb") as f:
            f.write(other)
        os.replace(swapped, FIX.probe)
        got = probe.wait_done_or_error(DONE, 180)
        if got[1] != 0:  # the stalled block may end the pass: the retry finishes it
            got = probe.retry(DONE, 180)
        probe.close()
        assert got == (DONE, 0), got
        command = env.reg_values(UNINSTALL_KEY)["UninstallString"]
        copy = command.split('"')[1]
        with open(env.host(copy), "rb") as f:
            assert f.read() == FIX.probe_bytes, "the registered copy is not the running installer"
    finally:
        server.stop()
        with open(FIX.probe, "wb") as f:
            f.write(FIX.probe_bytes)
        env.reg_delete(UNINSTALL_KEY)


# --- the client started at the end, with no desktop shell -------------------------

def test_launch_never_elevated(env):
    """tollivo.exe replaced (by a program that records its own token) before
    the launch: it runs with an unelevated token, or not at all."""
    folder = env.host("C:\\e2e\\launch\\TollivoManager")
    remove(os.path.dirname(folder))
    os.makedirs(folder)
    exe = os.path.join(folder, "tollivo.exe")
    shutil.copy(FIX.token_probe, exe)
    record = exe + ".token"
    r = env.wine(FIX.probe, "launch", "C:\\e2e\\launch\\TollivoManager\\tollivo.exe")
    said = r.stdout.decode(errors="replace").strip().splitlines()
    line = [l for l in said if l.startswith("launch ")]
    assert line, said
    route = int(line[0].split()[1])
    if route == 0:
        # Not started: nothing may appear.
        time.sleep(5)
        assert not os.path.exists(record), open(record).read()
        print("  launch refused:", line[0])
        return
    end = time.time() + 60
    while time.time() < end and not (os.path.exists(record) and os.path.getsize(record)):
        time.sleep(0.2)
    with open(record) as f:
        text = f.read().strip()
    print("  route %d, started program: %s" % (route, text))
    assert text.startswith("elevated=0"), text


CASES = [
    test_log_folder_and_file,
    test_log_folder_created_admin_only,
    test_uninstaller_copy_is_the_running_image,
    test_launch_never_elevated,
]


def main():
    global FIX
    with throwaway_env(parse_args(), unmap=("p:", "z:")) as env:
        env.work = os.path.join(env.drive_c, "work")
        os.makedirs(env.work, exist_ok=True)
        FIX = Fixture(env)
        version = "1.0.0.7"
        serve = os.path.join(env.work, "serve")
        FIX.spec = pack(env, os.path.join(env.build, "sample_client"), version,
                        os.path.join(serve, *PACKAGE_PATH.split("/")))
        return run_cases(env, CASES)

if __name__ == "__main__":
    sys.exit(main())
