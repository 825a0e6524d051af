#!/usr/bin/env python3
"""The client installer against a real package server (Debian nginx, and the
fault server for status faults) with real deltas, under Wine: each error code
from a real cause, a retry after the cause is gone reaching the done stage
with byte-identical files, the Uninstall entry during and after the install,
the launcher, the uninstaller copy, the shortcuts, reinstalls, Stop in its
states. Driven through installer_probe.exe; checks the Wine registry and the
prefix's file system.
"""
import json
import os
import re
import shutil
import sys
import time

from installer_common import (Locker, Probe, moved_away, pack, replaced_text, rewritten, same_tree,
                              sha256)
from tollivo_e2e.env import Env, parse_args, run_cases
from tollivo_e2e.ports import free_port
from tollivo_e2e.product import DISPLAY_NAME, PACKAGE_PATH, UNINSTALL_KEY, UNINSTALL_LINK, WORK_CLIENT
from tollivo_e2e.servers import FaultServer, Nginx

DONE = 7
LOG = "installer_probe.exe"


class Fixture:
    """The sample client packed once; each case serves a fresh copy."""

    def __init__(self, env):
        self.env = env
        self.sample = os.path.join(env.build, "sample_client")
        assert os.path.isfile(os.path.join(self.sample, "halcyte_shell.exe")), "build the sample client"
        self.version = "1.0.0.0"
        self.pristine = os.path.join(env.work, "pristine")
        self.spec = pack(env, self.sample, self.version, os.path.join(self.pristine, PACKAGE_PATH))
        for name in ("apps.json", "deps.json"):
            with open(os.path.join(self.pristine, name), "w") as f:
                f.write("{}\n")
        self.serve = os.path.join(env.work, "serve")
        self.nginx = None

    def fresh(self):
        shutil.rmtree(self.serve, ignore_errors=True)
        shutil.copytree(self.pristine, self.serve)
        return os.path.join(self.serve, PACKAGE_PATH)

    def server(self, extra=""):
        if self.nginx:
            self.nginx.stop()
        self.nginx = Nginx(self.env, self.serve, extra=extra).start()
        return self.nginx

    def delta_of(self, key):
        return self.spec["files"][key]["deltas"][0]["name"]


FIX = None


def install_dir(case):
    return "C:\\e2e\\%s\\TollivoManager" % case


def clean(env, case):
    env.reg_delete(UNINSTALL_KEY)
    shutil.rmtree(env.host("C:\\e2e\\" + case), ignore_errors=True)
    shutil.rmtree(env.host(WORK_CLIENT), ignore_errors=True)
    shutil.rmtree(os.path.join(env.drive_c, "windows", "ClientInstaller"), ignore_errors=True)
    for p in (os.path.join(env.desktop(), DISPLAY_NAME + ".lnk"),):
        if os.path.exists(p):
            os.remove(p)
    shutil.rmtree(os.path.join(env.start_menu(), DISPLAY_NAME), ignore_errors=True)


def fresh_case(env, case):
    """A clean prefix for the case and a fresh copy of the package; returns
    the package folder being served."""
    clean(env, case)
    return FIX.fresh()


# How far back (seconds) a faulty spec.json is dated, as the cases always did.
STALE = 3600


def assert_installed(env, case, version="1.0.0.0"):
    idir = install_dir(case)
    host = env.host(idir)
    same_tree(FIX.sample, os.path.join(host, version))
    assert sha256(os.path.join(host, "tollivo.exe")) == sha256(os.path.join(FIX.sample, "halcyte_shell.exe"))
    assert not os.path.exists(env.host(WORK_CLIENT)), "download folder left behind"
    values = env.reg_values(UNINSTALL_KEY)
    assert values is not None, "no Uninstall entry"
    m = re.fullmatch(r'"(C:\\windows\\ClientInstaller\\\{[0-9a-f-]{36}\}\\installer\.exe)" -uninstall',
                     values.get("UninstallString", ""), re.I)
    assert m, values.get("UninstallString")
    uninstaller = m.group(1)
    assert os.path.isfile(env.host(uninstaller)), "no uninstaller copy"
    assert sha256(env.host(uninstaller)) == sha256(env.probe_exe)
    assert values["DisplayName"] == DISPLAY_NAME, values["DisplayName"]
    assert values["DisplayIcon"] == uninstaller
    assert values["InstallLocation"] == idir
    assert values["DisplayVersion"] == version
    assert values["Publisher"] and values["URLInfoAbout"]
    total = sum(f["size"] for f in FIX.spec["files"].values())
    assert values["EstimatedSize"] == (total + 1023) // 1024, values["EstimatedSize"]
    assert re.fullmatch(r"20\d{6}", values["InstallDate"]), values["InstallDate"]
    assert values["NoModify"] == 1 and values["NoRepair"] == 1
    return values, uninstaller


def run_to_error(env, case, base, expected_error, stage=None, timeout=180):
    probe = Probe(env, "client", base, install_dir(case))
    assert probe.ready
    probe.send("start")
    s, e = probe.wait_done_or_error(DONE, timeout)
    assert (s, e) != (DONE, 0), "installed although a fault was set"
    assert e == expected_error, "error %d, expected %d (stage %d)" % (e, expected_error, s)
    if stage is not None:
        assert s == stage, "stage %d, expected %d" % (s, stage)
    assert "ClientInstaller Stage = %d Err = %d" % (s, e) in env.log_text(LOG)
    return probe


def retry_to_done(env, case, probe, timeout=180):
    s, e = probe.retry(DONE, timeout)
    assert (s, e) == (DONE, 0), (s, e)
    assert_installed(env, case)
    probe.close()


# --- the main path ----------------------------------------------------------

def test_full_install(env):
    case = "full"
    fresh_case(env, case)
    nginx = FIX.server()
    probe = Probe(env, "client", nginx.base, install_dir(case))
    probe.send("start")
    assert probe.wait_done_or_error(DONE) == (DONE, 0)
    # Every stage is entered, in order (a stage of several steps is entered
    # once per step).
    walked = [s for i, s in enumerate(probe.stages) if i == 0 or s != probe.stages[i - 1]]
    assert walked == list(range(1, DONE + 1)), probe.stages
    seen = [s for s, _ in probe.states]
    assert seen == sorted(seen) and seen[-1] == DONE, seen
    p = probe.progress()
    deltas = sum(f["deltas"][0]["size"] for f in FIX.spec["files"].values())
    sizes = sum(f["size"] for f in FIX.spec["files"].values())
    assert p == [DONE, 0, deltas, deltas, sizes, sizes], p
    probe.close()
    values, uninstaller = assert_installed(env, case)
    assert "TollivoManager|||" in env.installed_programs()
    # The three shortcuts, read back through IShellLink.
    idir = install_dir(case)
    desk = env.read_link(os.path.join(env.desktop(), DISPLAY_NAME + ".lnk"))
    assert desk and desk["target"].lower() == (idir + "\\tollivo.exe").lower(), desk
    assert desk["workdir"].lower() == idir.lower() and desk["arguments"] == ""
    assert desk["description"] == DISPLAY_NAME
    menu = os.path.join(env.start_menu(), DISPLAY_NAME)
    start = env.read_link(os.path.join(menu, DISPLAY_NAME + ".lnk"))
    assert start and start["target"].lower() == (idir + "\\tollivo.exe").lower(), start
    un = env.read_link(os.path.join(menu, UNINSTALL_LINK + ".lnk"))
    assert un and un["target"].lower() == uninstaller.lower(), un
    assert un["arguments"] == "-uninstall" and un["description"] == UNINSTALL_LINK
    assert un["workdir"].lower() == uninstaller.rsplit("\\", 1)[0].lower()


def test_reinstall_replaces_uninstaller_copy(env):
    case = "reinstall"
    fresh_case(env, case)
    nginx = FIX.server()
    guids = []
    for n in range(2):
        if n == 1:
            # A longer file in the way must end up with exactly the new content.
            with open(os.path.join(env.host(install_dir(case)), "1.0.0.0", "data", "readme.txt"), "ab") as f:
                f.write(b"x" * 100000)
        probe = Probe(env, "client", nginx.base, install_dir(case))
        probe.send("start")
        assert probe.wait_done_or_error(DONE) == (DONE, 0)
        probe.close()
        _, uninstaller = assert_installed(env, case)
        guids.append(uninstaller)
    assert guids[0] != guids[1]
    assert not os.path.exists(os.path.dirname(env.host(guids[0]))), "earlier uninstaller folder kept"
    assert os.path.isfile(env.host(guids[1]))


def test_entry_during_install_and_spec_500(env):
    """Error 1 from a 500 on spec.json parks the worker after step 1: the
    entry is there with an empty UninstallString; a retry completes it."""
    case = "entry"
    fresh_case(env, case)
    fault = FaultServer(env, FIX.serve).start()
    try:
        fault.control(action="add", path="/" + PACKAGE_PATH + "/spec.json", fault="status", code=500)
        probe = run_to_error(env, case, fault.base, 1, stage=2)
        values = env.reg_values(UNINSTALL_KEY)
        assert values is not None and values["UninstallString"] == "", values
        assert values["DisplayName"] == DISPLAY_NAME and "DisplayVersion" not in values
        assert "TollivoManager|||" in env.installed_programs()
        fault.control(action="clear")
        retry_to_done(env, case, probe)
    finally:
        fault.stop()


# --- each error code from a real cause, then a retry -------------------------

def test_server_down_then_up(env):
    case = "down"
    fresh_case(env, case)
    port = free_port()
    probe = run_to_error(env, case, "http://127.0.0.1:%d" % port, 1, stage=2)
    nginx = Nginx(env, FIX.serve, port=port).start()
    try:
        retry_to_done(env, case, probe)
    finally:
        nginx.stop()


def spec_file(pkg):
    return os.path.join(pkg, "spec.json")


def delta_file(pkg, key):
    return os.path.join(pkg, FIX.delta_of(key))


def corrupted(path):
    """The delta with 1,800 bytes near its start flipped, for the block."""
    with open(path, "rb") as f:
        bad = bytearray(f.read())
    for i in range(200, min(len(bad) - 20, 2000)):
        bad[i] ^= 0x5A
    return rewritten(path, bytes(bad))


# Faults in the served package: (case, the fault over the served folder as a
# context manager, the error, its stage, a pattern the installer's log must
# show). Each row: the error, then a retry once the fault is gone.
ERROR_ROWS = [
    ("spec404", lambda pkg: moved_away(spec_file(pkg)), 1, 2, None),
    ("badspec", lambda pkg: rewritten(spec_file(pkg), b'{"head": "1.0.0", "files": {}}', age=STALE),
     2, 2, None),
    ("nonil", lambda pkg: rewritten(spec_file(pkg), replaced_text(spec_file(pkg), '"source": "nil"',
                                                                  '"source": "0000"', 1), age=STALE),
     3, 2, None),
    ("delta404", lambda pkg: moved_away(delta_file(pkg, "data/readme.txt")), 4, 3,
     r"Delta File can't be downloaded"),
    ("corrupt", lambda pkg: corrupted(delta_file(pkg, "halcyte_shell.exe")), 5, 4,
     r"XPatch patch failure\. RESULT = 2"),
    ("hash", lambda pkg: rewritten(spec_file(pkg), replaced_text(
        spec_file(pkg), FIX.spec["files"]["data/lang/en.ini"]["hash"], "0" * 64), age=STALE), 5, 4,
     r"does not match its SHA-256 ! C:\\e2e\\hash\\TollivoManager\\1\.0\.0\.0\\data/lang/en\.ini"),
]


def error_row(env, case, fault, error, stage, log_pattern):
    pkg = fresh_case(env, case)
    with fault(pkg):
        probe = run_to_error(env, case, FIX.server().base, error, stage=stage)
        if log_pattern:
            log = env.log_text(LOG)
            assert re.search(log_pattern, log), log[-500:]
    retry_to_done(env, case, probe)


def row_case(name, run, row):
    """A case of its own for one table row, named after it (for selection)."""
    def case(env):
        run(env, *row)
    case.__name__ = "test_" + name
    return case


def test_refused_spec_is_not_kept(env):
    """A refused spec.json dated after the server's corrected one: the
    refused copy is removed, so the retry fetches the corrected file instead
    of hearing "not modified" (nginx set to answer 304 for any date not older
    than the file, as many servers and caches do) and refusing the same copy
    for ever."""
    case = "badspecnewer"
    pkg = fresh_case(env, case)
    spec = os.path.join(pkg, "spec.json")
    local = env.host(WORK_CLIENT + "\\spec.json")
    nginx = FIX.server(extra="if_modified_since before;")
    with rewritten(spec, b'{"head": "1.0.0", "files": {}}'):
        probe = run_to_error(env, case, nginx.base, 2, stage=2)
        assert not os.path.exists(local), "the refused spec.json stayed"
    then = time.time() - STALE
    os.utime(spec, (then, then))
    retry_to_done(env, case, probe)


def install_once(env, case, base):
    """One pass to the done stage, then the installation's checks."""
    probe = Probe(env, "client", base, install_dir(case))
    assert probe.ready
    probe.send("start")
    assert probe.wait_done_or_error(DONE, 180) == (DONE, 0), probe.states[-4:]
    assert_installed(env, case)
    probe.close()


# --- deltas kept in the working folder by an earlier run -------------------------------

# A whole delta left in the working folder by an interrupted run, with the folder's key
# (deltas.key: the SHA-256 of the specification document it was fetched for,
# and a line end): (case, the key, the delta's planted bytes, whether the
# next run must fetch it again). The delta of another document has the right
# name and size but other content: trusted, it would fail the rebuild.
KEY_ROWS = [
    ("olddelta", lambda pkg: "0" * 64 + "\n", lambda path, size: bytes(size), True),
    ("keptdelta", lambda pkg: sha256(spec_file(pkg)) + "\n",
     lambda path, size: open(path, "rb").read(), False),
]


def key_row(env, case, key_of, planted, fetched_again):
    pkg = fresh_case(env, case)
    key = "data/readme.txt"
    name = FIX.delta_of(key)
    size = FIX.spec["files"][key]["deltas"][0]["size"]
    download = env.host(WORK_CLIENT)
    os.makedirs(download, exist_ok=True)
    with open(os.path.join(download, name), "wb") as f:
        f.write(planted(delta_file(pkg, key), size))
    with open(os.path.join(download, "deltas.key"), "w", newline="") as f:
        f.write(key_of(pkg))
    server = FaultServer(env, FIX.serve).start()
    try:
        install_once(env, case, server.base)
        gets = [r for r in server.log() if r["method"] == "GET" and r["path"].endswith("/" + name)]
    finally:
        server.stop()
    assert bool(gets) == fetched_again, "%s: %d requests for the planted delta" % (case, len(gets))


def test_delta_names_that_need_encoding(env):
    """Delta names with "#", "%", "&", "=", "+", spaces and non-ASCII
    letters (valid names for the parser) reach the server as one path
    segment and the install completes."""
    case = "oddnames"
    pkg = fresh_case(env, case)
    spec_path = os.path.join(pkg, "spec.json")
    with open(spec_path, encoding="utf-8") as f:
        spec = json.load(f)
    odd = ["a b.xz", "q&x=1+2.xz", "f#g.xz", "p%41.xz", "\u6587 100%.xz"]
    for key_name, new in zip(sorted(spec["files"]), odd):
        delta = spec["files"][key_name]["deltas"][0]
        os.rename(os.path.join(pkg, delta["name"]), os.path.join(pkg, new))
        delta["name"] = new
    with open(spec_path, "w", encoding="utf-8") as f:
        json.dump(spec, f, ensure_ascii=False)
    install_once(env, case, FIX.server().base)


def test_delta_deleted_before_rebuild(env):
    """A delta removed from the working folder while later deltas still
    download, before its file is rebuilt: files are rebuilt as their deltas
    arrive, but one as large as yy/big.bin waits for the memory the
    downloads hold until they end."""
    case = "deleted"
    fresh_case(env, case)
    big = os.path.join(env.work, "bigpkg")
    shutil.rmtree(big, ignore_errors=True)
    shutil.copytree(FIX.sample, big)
    # zz's delta takes more than twice as long as yy's (both download side
    # by side at the same rate), so stage 3 lasts well past yy's end.
    for folder, mib in (("yy", 6), ("zz", 16)):
        os.makedirs(os.path.join(big, folder), exist_ok=True)
        with open(os.path.join(big, folder, "big.bin"), "wb") as f:
            f.write(os.urandom(mib * 1024 * 1024))
    spec = pack(env, big, "1.0.0.0", os.path.join(FIX.serve, PACKAGE_PATH))
    nginx = FIX.server(extra="limit_rate 1m;")
    probe = Probe(env, "client", nginx.base, install_dir(case))
    probe.send("start")
    probe.wait_state(lambda s, e: s == 3 or e != 0)
    readme = env.host(WORK_CLIENT + "\\" + spec["files"]["yy/big.bin"]["deltas"][0]["name"])
    end = time.time() + 60
    while not (os.path.exists(readme) and not os.path.exists(readme + ".ts")) and time.time() < end:
        time.sleep(0.05)
    assert probe.state() == (3, 0), probe.state()
    os.remove(readme)
    s, e = probe.wait_done_or_error(DONE)
    assert (s, e) == (4, 5), (s, e)
    assert "Delta File was downloaded. But it can't open !" in env.log_text(LOG)
    assert probe.retry(DONE) == (DONE, 0)
    probe.close()
    same_tree(big, env.host(install_dir(case) + "\\1.0.0.0"))
    FIX.server()


def test_locked_launcher(env):
    case = "locked"
    fresh_case(env, case)
    launcher = env.host(install_dir(case) + "\\tollivo.exe")
    os.makedirs(os.path.dirname(launcher), exist_ok=True)
    with open(launcher, "wb") as f:
        f.write(b"an older launcher")
    locker = Locker(env, launcher)
    try:
        probe = run_to_error(env, case, FIX.server().base, 6, stage=5, timeout=240)
    finally:
        locker.release()
    retry_to_done(env, case, probe)


def test_uninstall_key_read_only(env):
    case = "keyro"
    fresh_case(env, case)
    env.reg_set(UNINSTALL_KEY, "DisplayName", "older")
    env.key_acl(UNINSTALL_KEY, "read")
    try:
        probe = run_to_error(env, case, FIX.server().base, 7, stage=1)
    finally:
        env.key_acl(UNINSTALL_KEY, "full")
    retry_to_done(env, case, probe)


# --- Stop ---------------------------------------------------------------------

def test_stop_before_start(env):
    case = "stop0"
    fresh_case(env, case)
    probe = Probe(env, "client", FIX.server().base, install_dir(case))
    assert probe.stop(timeout=60) == (0, 0)
    probe.close()
    assert not os.path.exists(env.host(install_dir(case)))
    assert env.reg_values(UNINSTALL_KEY) is None


def test_stop_during_downloads(env):
    case = "stopdl"
    fresh_case(env, case)
    big = os.path.join(env.work, "bigpkg2")
    shutil.rmtree(big, ignore_errors=True)
    shutil.copytree(FIX.sample, big)
    with open(os.path.join(big, "big.bin"), "wb") as f:
        f.write(os.urandom(6 * 1024 * 1024))
    pack(env, big, "1.0.0.0", os.path.join(FIX.serve, PACKAGE_PATH))
    nginx = FIX.server(extra="limit_rate 1m;")
    probe = Probe(env, "client", nginx.base, install_dir(case))
    probe.send("start")
    probe.wait_state(lambda s, e: s == 3 or e != 0)
    host = env.host(install_dir(case))
    end = time.time() + 30
    while time.time() < end and probe.progress()[2] == 0:
        time.sleep(0.1)
    assert probe.state() == (3, 0)
    assert os.path.isdir(env.host(WORK_CLIENT))
    s, _ = probe.stop(timeout=60)
    assert s == 3, s
    probe.close()
    assert not os.path.exists(env.host(WORK_CLIENT)), "download folder kept"
    assert os.path.isdir(host)
    values = env.reg_values(UNINSTALL_KEY)
    assert values is not None and values["UninstallString"] == ""
    FIX.server()


def test_stop_during_long_patch(env):
    case = "stoppatch"
    fresh_case(env, case)
    big = os.path.join(env.work, "zeropkg")
    shutil.rmtree(big, ignore_errors=True)
    os.makedirs(big)
    shutil.copy(os.path.join(FIX.sample, "halcyte_shell.exe"), big)
    # Zeros rebuild at about 200 MB/s here: 600 MiB leave seconds between
    # the 20 MiB mark below and the patch's end for the stop to land.
    with open(os.path.join(big, "zeros.bin"), "wb") as f:
        f.truncate(600 * 1024 * 1024)
    pack(env, big, "1.0.0.0", os.path.join(FIX.serve, PACKAGE_PATH))
    shutil.rmtree(big)
    nginx = FIX.server()
    probe = Probe(env, "client", nginx.base, install_dir(case))
    probe.send("start")
    probe.wait_state(lambda s, e: s == 4 or e != 0)
    end = time.time() + 60
    while time.time() < end and probe.progress()[4] < 20 * 1024 * 1024:
        time.sleep(0.05)
    p = probe.progress()
    assert p[0] == 4 and p[4] < p[5], p
    s, e = probe.stop(timeout=60)
    print("  stop sent with %d of %d bytes written" % (p[4], p[5]), flush=True)
    # The callback ended the patch: the step reported its error before the
    # abort arrived.
    assert (s, e) == (4, 5), (s, e)
    assert "XPatch patch failure. RESULT = 3" in env.log_text(LOG)
    probe.close()
    shutil.rmtree(env.host("C:\\e2e\\" + case), ignore_errors=True)
    FIX.server()


CASES = [
    test_full_install,
    test_reinstall_replaces_uninstaller_copy,
    test_entry_during_install_and_spec_500,
    test_server_down_then_up,
] + [row_case(row[0], error_row, row) for row in ERROR_ROWS] + [
    test_refused_spec_is_not_kept,
] + [row_case(row[0], key_row, row) for row in KEY_ROWS] + [
    test_delta_names_that_need_encoding,
    test_delta_deleted_before_rebuild,
    test_locked_launcher,
    test_uninstall_key_read_only,
    test_stop_before_start,
    test_stop_during_downloads,
    test_stop_during_long_patch,
]


def main():
    global FIX
    env = Env(parse_args())
    FIX = Fixture(env)
    try:
        return run_cases(env, CASES)
    finally:
        if FIX.nginx:
            FIX.nginx.stop()
        env.reg_delete(UNINSTALL_KEY)


if __name__ == "__main__":
    sys.exit(main())
