#!/usr/bin/env python3
"""The client installer against network, disk and user faults, end to end
under Wine: the fault server (tests/support/fault_server.py) on the build's
package server port, the real TollivoSetup.exe (-simple, folder chooser and
message boxes answered with xdotool) for some rows and installer_probe.exe
(the same engine, with the retry protocol: error back to 0 in the same
process) for the others.

Each row: the fault armed, the error code the installer reports (and the
stage it stopped in), the fault cleared, the retry reaching the done stage
with byte-identical files, and a snapshot diff of the Wine prefix (drive_c's
file tree and the registry files) showing nothing written outside the install
folder, the uninstaller folder, the shortcuts, the log folder and the
product's keys.

    faults_matrix.py --bin B --root R --work W [ROW ...]

The full-disk and read-only rows mount small tmpfs file systems (root only);
without the right to mount they fail with the reason.
"""
import os
import re
import shutil
import subprocess
import sys
import time

from installer_common import Locker, Probe, find_window, key, low_speed_env, same_tree, sha256
from faults_common import (BLOCK, CLIENT_DONE, Package, Snapshot, block_of_range, main_pid,
                           memory_kib, outside_changes)
from tollivo_e2e.env import Env, package_server_port, parse_args, run_cases
from tollivo_e2e.ports import port_free
from tollivo_e2e.display import Display
from tollivo_e2e.product import BROWSE, DISPLAY_NAME, NOTICE, PACKAGE_PATH, UNINSTALL_KEY, WORK_CLIENT
from tollivo_e2e.servers import FaultServer

BIG = "big.bin"
BIG_SIZE = 6 * BLOCK          # six blocks: mid-block faults, and far more than one block in memory
SPEC = "/%s/spec.json" % PACKAGE_PATH


class Fixture:
    def __init__(self, env):
        self.env = env
        self.port = package_server_port(env.build)
        self.setup = os.path.join(env.bin, "TollivoSetup.exe")
        assert os.path.isfile(self.setup), "build TollivoSetup"
        self.pkg = Package(env, "matrix", [(BIG, BIG_SIZE)])
        self.serve = os.path.join(env.work, "serve")
        self.pkgdir = self.pkg.publish(self.serve)
        end = time.time() + 120
        while not port_free(self.port) and time.time() < end:
            time.sleep(1)
        if not port_free(self.port):
            raise SystemExit("port %d (TOLLIVO_PACKAGE_SERVER) is taken" % self.port)
        self.server = FaultServer(env, self.serve, self.port).start()
        self.display = Display()
        self.mounts = []

    def restore(self):
        """The served package back to its packed state, no rules."""
        self.server.clear()
        self.pkgdir = self.pkg.publish(self.serve)

    def close(self):
        self.server.stop()
        for m in reversed(self.mounts):
            subprocess.run(["umount", m], stderr=subprocess.DEVNULL)
        self.display.close()


FIX = None


# --- helpers ---------------------------------------------------------------------

def install_win(case):
    return "C:\\faults\\%s\\TollivoManager" % case


def clean(env, case=None):
    env.reg_delete(UNINSTALL_KEY)
    # Removals scheduled at restart by earlier runs (Wine carries them out
    # whenever it boots the prefix, which would show up in the diffs).
    env.reg_delete(r"HKLM\System\CurrentControlSet\Control\Session Manager", "PendingFileRenameOperations")
    shutil.rmtree(env.host("C:\\faults"), ignore_errors=True)
    # What a run stopped short (or killed) left in the working folder.
    shutil.rmtree(env.host(WORK_CLIENT), ignore_errors=True)
    shutil.rmtree(os.path.join(env.drive_c, "users", env.user, "Documents", "TollivoManager"),
                  ignore_errors=True)
    shutil.rmtree(os.path.join(env.drive_c, "windows", "ClientInstaller"), ignore_errors=True)
    link = os.path.join(env.desktop(), DISPLAY_NAME + ".lnk")
    if os.path.exists(link):
        os.remove(link)
    shutil.rmtree(os.path.join(env.start_menu(), DISPLAY_NAME), ignore_errors=True)


def rel_of(env, win):
    assert win[:3].upper() == "C:\\"
    return win[3:].replace("\\", "/")


def assert_installed(env, host_dir, uninstaller_source):
    same_tree(FIX.pkg.source, os.path.join(host_dir, FIX.pkg.version))
    assert sha256(os.path.join(host_dir, "tollivo.exe")) == \
        sha256(os.path.join(FIX.pkg.source, "halcyte_shell.exe"))
    assert not os.path.exists(env.host(WORK_CLIENT)), "download folder left behind"
    values = env.reg_values(UNINSTALL_KEY)
    assert values and values["DisplayVersion"] == FIX.pkg.version, values
    uninstaller = values["UninstallString"].split('"')[1]
    assert sha256(env.host(uninstaller)) == sha256(uninstaller_source)


def new_log(env, exe, mark):
    return env.log_text(exe)[mark:]


def check_outside(env, before, install_rel, extra=()):
    after = Snapshot(env)
    changes = outside_changes(env, before, after, install_rel, extra)
    assert not changes, "written outside the allowed places:\n  " + "\n  ".join(changes[:20])


def probe_row(env, case, arm, disarm, expect, log_has=(), timeout=240, install=None, check=None,
              host_dir=None, extra_allowed=(), on_ready=None, probe_env=None):
    """One row through installer_probe.exe: fault, error, retry, files, diff.
    `probe_env` is added to the probe's environment."""
    clean(env)
    FIX.restore()
    win = install or install_win(case)
    before = Snapshot(env)
    mark = len(env.log_text("installer_probe.exe"))
    arm()
    probe = Probe(env, "client", FIX.server.base, win, extra_env=probe_env)
    try:
        assert probe.ready
        if on_ready:
            on_ready(probe)
        probe.send("start")
        s, e = probe.wait_done_or_error(CLIENT_DONE, timeout)
        seen = (s, e)
        if check:
            check(probe)
        log = new_log(env, "installer_probe.exe", mark)
        assert seen == expect, "stage/error %s, expected %s; log: %s" % (seen, expect, log[-400:])
        if e:
            assert "ClientInstaller Stage = %d Err = %d" % (s, e) in log, log[-400:]
        for text in log_has:
            # A tuple: any one of these lines.
            wanted = text if isinstance(text, tuple) else (text,)
            assert any(t in log for t in wanted), "log lacks %r: %s" % (text, log[-400:])
        disarm()
        if e:
            assert probe.retry(CLIENT_DONE, timeout) == (CLIENT_DONE, 0), probe.states[-4:]
        probe.close()
    finally:
        if probe.proc.poll() is None:
            probe.proc.kill()
    assert_installed(env, host_dir or env.host(win), env.probe_exe)
    check_outside(env, before, rel_of(env, win) if win.upper().startswith("C:") else "-", extra_allowed)
    print("  row %s: stage/error %s, retry done, files identical, nothing outside" % (case, seen),
          flush=True)
    return seen


# The real executable: -simple with the folder chooser on Documents.

def run_simple(env, expect_ok, timeout=240, during=None):
    """TollivoSetup.exe -simple into Documents\\TollivoManager; returns
    (exit code, the new log text, peak data of `during`)."""
    mark = len(env.log_text("TollivoSetup.exe"))
    proc = subprocess.Popen([env.wine_run, FIX.setup, "-simple"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        key(find_window(BROWSE), "Down", "Down", "Return")
        extra = during() if during else None
        key(find_window(NOTICE if expect_ok else "Error Code", timeout), "Return")
        code = proc.wait(60) & 0xFF
    finally:
        if proc.poll() is None:
            proc.kill()
    return code, new_log(env, "TollivoSetup.exe", mark), extra


def simple_row(env, case, arm, disarm, expect, log_has=()):
    clean(env)
    FIX.restore()
    win = "C:\\users\\%s\\Documents\\TollivoManager" % env.user
    before = Snapshot(env)
    arm()
    code, log, _ = run_simple(env, expect_ok=False)
    m = re.findall(r"ClientInstaller Stage = (\d+) Err = (\d+)", log)
    assert m, "no stage/error line: " + log[-400:]
    seen = tuple(int(x) for x in m[-1])
    assert code == 3, "exit code %d" % code
    assert seen == expect, "stage/error %s, expected %s" % (seen, expect)
    for text in log_has:
        assert text in log, "log lacks %r" % text
    disarm()
    code, log, _ = run_simple(env, expect_ok=True)
    assert code == 0, "retry exit code %d: %s" % (code, log[-400:])
    assert_installed(env, env.host(win), FIX.setup)
    check_outside(env, before, rel_of(env, win))
    print("  row %s (TollivoSetup.exe -simple): stage/error %s, Error Code box, exit 3; "
          "rerun exit 0, files identical, nothing outside" % (case, seen), flush=True)


def rule(**kw):
    return lambda: FIX.server.control(action="add", **kw)


def nothing():
    pass


def big_path():
    return FIX.pkg.delta_url_path(BIG)


def write_spec(mutate, age=3600):
    """Serves a changed spec.json, dated `age` seconds back so that the
    restored one counts as newer for the conditional fetch."""
    path = os.path.join(FIX.pkgdir, "spec.json")
    text = open(path, encoding="utf-8").read()
    with open(path, "w", encoding="utf-8") as f:
        f.write(mutate(text))
    t = time.time() - age
    os.utime(path, (t, t))


def restore_files(*names):
    for n in names:
        src = os.path.join(FIX.pkg.pristine, PACKAGE_PATH, n)
        dst = os.path.join(FIX.pkgdir, n)
        shutil.copyfile(src, dst)
        now = time.time()
        os.utime(dst, (now, now))


# --- rows: network ---------------------------------------------------------------

def test_spec_500(env):
    simple_row(env, "spec500", rule(path=SPEC, fault="status", code=500), FIX.server.clear, (2, 1))


def test_spec_404(env):
    probe_row(env, "spec404", rule(path=SPEC, fault="status", code=404), FIX.server.clear, (2, 1))


def test_delta_500(env):
    probe_row(env, "delta500", rule(path=big_path(), fault="status", code=500), FIX.server.clear, (3, 4),
              log_has=("Delta File can't be downloaded",))


def test_delta_404(env):
    simple_row(env, "delta404", rule(path=big_path(), fault="status", code=404), FIX.server.clear, (3, 4),
               log_has=("Delta File can't be downloaded",))


def test_reset_mid_block(env):
    """Every request for block 1 and later of the big delta is cut after
    100000 bytes: the downloader asks again at once, and the request that
    fails 258 times in a row gives error 4. Blocks 1 and 2 are out at once
    (two connections), each retried on its own; the one that reaches 258
    first ends the download. The rerun (a new process) completes."""
    FIX.server.clear_log()

    def disarm():
        log = [r for r in FIX.server.log() if r["path"] == big_path() and r["method"] == "GET"]
        counts = {}
        for r in log:
            if r["fault"] == "drop":
                counts[block_of_range(r["range"])] = counts.get(block_of_range(r["range"]), 0) + 1
        assert max(counts.values()) == 258 and 1 in counts and set(counts) <= {1, 2}, \
            "cut requests per block %s, expected 258 for the one that failed" % counts
        FIX.server.clear()
    simple_row(env, "reset", rule(path=big_path(), fault="drop", after=100000, range_from=BLOCK),
               disarm, (3, 4))


def test_reset_mid_block_transient(env):
    """Three cuts in the middle of the first requests from block 2 on (block
    2 and the block out beside it on the second connection): no error at
    all, each cut request asked again, every block once more than its cuts."""
    FIX.server.clear_log()

    def check(probe):
        gets = [r for r in FIX.server.log() if r["path"] == big_path() and r["method"] == "GET"]
        counts = {}
        for r in gets:
            counts[block_of_range(r["range"])] = counts.get(block_of_range(r["range"]), 0) + 1
        blocks = (FIX.pkg.delta(BIG)["size"] + BLOCK - 1) // BLOCK
        cut = {}
        for r in gets:
            if r["fault"] == "drop":
                cut[block_of_range(r["range"])] = cut.get(block_of_range(r["range"]), 0) + 1
        assert sum(cut.values()) == 3 and min(cut) >= 2, cut
        assert counts == {i: 1 + cut.get(i, 0) for i in range(blocks)}, (counts, cut)
    probe_row(env, "reset3", rule(path=big_path(), fault="drop", after=(1 << 20) + 17, times=3,
                                  range_from=2 * BLOCK), nothing, (CLIENT_DONE, 0), check=check)


# The probe's low-speed periods in the stall rows (seconds): the installers
# wait 60 s on a block and 30 s on a document; the behaviour is the same.
STALL_PERIOD = 3
# How long the server holds a stalled reply: far beyond any period, so only
# the installer's low-speed limit can end the transfer first.
HOLD = 900


def assert_ended_by_client(path):
    """The one stall on path ended because the installer closed the
    connection, after the low-speed period at least."""
    ends = [e for e in FIX.server.stall_ends() if e["path"] == path]
    assert len(ends) == 1 and ends[0]["by"] == "client", ends
    assert ends[0]["seconds"] >= STALL_PERIOD, ends


def test_stall_block(env):
    """One block request stalls after 1 MiB: the low-speed limit (8 B/s over
    the period) ends it and the downloader asks for the block again; no
    error, done."""
    FIX.server.clear_log()

    def check(probe):
        assert_ended_by_client(big_path())
        gets = [r for r in FIX.server.log() if r["path"] == big_path() and r["method"] == "GET"]
        stalls = [r for r in gets if r["fault"] == "stall"]
        assert len(stalls) == 1, stalls
        again = [r for r in gets[gets.index(stalls[0]) + 1:] if r["range"] == stalls[0]["range"]]
        assert again and again[0]["fault"] is None, "the stalled block was not asked again: %s" % gets
    probe_row(env, "stall", rule(path=big_path(), fault="stall", after=1 << 20, times=1,
                                 seconds=HOLD, range_from=3 * BLOCK), nothing, (CLIENT_DONE, 0),
              check=check, probe_env=low_speed_env(STALL_PERIOD, STALL_PERIOD))


def test_stall_spec(env):
    """spec.json stalls: the fetch's low-speed limit gives error 1."""
    FIX.server.clear_log()
    probe_row(env, "stallspec", rule(path=SPEC, fault="stall", after=10, seconds=HOLD),
              FIX.server.clear, (2, 1), check=lambda probe: assert_ended_by_client(SPEC),
              probe_env=low_speed_env(STALL_PERIOD, STALL_PERIOD))


def test_ignore_range_memory(env):
    """A server that answers every block with 200 and the whole 24 MiB file:
    error 4, and the installer's peak memory stays that of a healthy
    download, far below the file's size."""
    clean(env)
    peak = {}

    def check(probe):
        pid = main_pid("installer_probe.exe")
        rss, hwm = memory_kib(pid)
        peak["growth"] = hwm - peak["base"]
        # A healthy download of the same package peaks about 16.5 MiB above
        # the idle process (libcurl, the 4 MiB block, Wine's heap); holding
        # the whole reply would add the file's 24 MiB on top.
        assert peak["growth"] * 1024 < 20 * 1024 * 1024, \
            "peak grew by %d KiB for a %d byte file" % (peak["growth"], BIG_SIZE)

    def arm():
        rule(path=big_path(), fault="ignore_range", method="GET")()

    def ready(probe):
        # The resident size right after start-up is the base of the growth.
        peak["base"] = memory_kib(main_pid("installer_probe.exe"))[1]
    probe_row(env, "ignorerange", arm, FIX.server.clear, (3, 4), check=check, on_ready=ready)
    print("  peak memory grew by %d KiB (file %d KiB)" % (peak["growth"], BIG_SIZE // 1024))


def test_wrong_content_range(env):
    probe_row(env, "wrongrange", rule(path=big_path(), fault="wrong_range", shift=1, range_from=BLOCK),
              FIX.server.clear, (3, 4))


def test_content_length_differs(env):
    name = FIX.pkg.delta(BIG)["name"]

    def arm():
        with open(os.path.join(FIX.pkgdir, name), "ab") as f:
            f.write(b"\0" * 100)
    probe_row(env, "length", arm, lambda: restore_files(name), (3, 4))


# --- rows: bad content -------------------------------------------------------------

def test_truncated_delta(env):
    """A delta cut short, with the specification naming its short size: the
    download succeeds, the rebuild fails (error 5)."""
    key = "halcyte_shell.exe"
    d = FIX.pkg.delta(key)

    def arm():
        path = os.path.join(FIX.pkgdir, d["name"])
        with open(path, "r+b") as f:
            f.truncate(d["size"] // 2)
        write_spec(lambda t: _set_delta_size(t, key, d["size"] // 2))
    probe_row(env, "truncated", arm, lambda: restore_files(d["name"], "spec.json"), (4, 5),
              log_has=("XPatch patch failure. RESULT = 2",))


def _set_delta_size(text, key, size):
    import json
    spec = json.loads(text)
    spec["files"][key]["deltas"][0]["size"] = size
    return json.dumps(spec, indent=1)


def xz_check_offset(data):
    """Offset and length of the integrity check of the first block of a
    single-stream .xz file."""
    assert data[:6] == b"\xfd7zXZ\x00"
    check_len = {0: 0, 1: 4, 4: 8, 10: 32}[data[7] & 0x0F]
    footer = data[-12:]
    backward = (int.from_bytes(footer[4:8], "little") + 1) * 4
    index = data[len(data) - 12 - backward:len(data) - 12]
    assert index[0] == 0

    def vli(buf, pos):
        value = shift = 0
        while True:
            b = buf[pos]
            value |= (b & 0x7F) << shift
            pos += 1
            if not b & 0x80:
                return value, pos
            shift += 7
    _, pos = vli(index, 1)
    unpadded, pos = vli(index, pos)
    # Block header and compressed data, padded to four bytes, then the check.
    return 12 + ((unpadded - check_len + 3) & ~3), check_len


def test_xz_check_fails(env):
    key = "halcyte_shell.exe"
    name = FIX.pkg.delta(key)["name"]

    def arm():
        path = os.path.join(FIX.pkgdir, name)
        data = bytearray(open(path, "rb").read())
        off, n = xz_check_offset(bytes(data))
        assert n > 0
        data[off] ^= 0x01
        with open(path, "wb") as f:
            f.write(data)
        # Only the check is wrong: the data still decodes when it is ignored.
        ok = subprocess.run(["xz", "-t", "--ignore-check", path], stderr=subprocess.DEVNULL)
        bad = subprocess.run(["xz", "-t", path], stderr=subprocess.DEVNULL)
        assert ok.returncode == 0 and bad.returncode != 0
    probe_row(env, "xzcheck", arm, lambda: restore_files(name), (4, 5),
              log_has=("XPatch patch failure. RESULT = 2",))


def test_hash_mismatch(env):
    real = FIX.pkg.spec["files"][BIG]["hash"]
    probe_row(env, "hash", lambda: write_spec(lambda t: t.replace(real, "0" * 64)),
              lambda: restore_files("spec.json"), (4, 5),
              log_has=("Rebuilt file does not match its SHA-256 !",))


def test_key_climbs_out(env):
    """A file key "../../escaped.txt" (its delta is a real one): the
    specification is refused as a whole (error 2); nothing lands beside the
    install folder."""
    import json

    def mutate(text):
        spec = json.loads(text)
        spec["files"]["../../escaped.txt"] = dict(spec["files"]["halcyte_shell.exe"])
        return json.dumps(spec, indent=1)
    probe_row(env, "climb", lambda: write_spec(mutate), lambda: restore_files("spec.json"), (2, 2))
    for root, _, names in os.walk(env.drive_c):
        assert "escaped.txt" not in names, root


# --- rows: the local disk and other processes ----------------------------------------

def test_target_file_in_use(env):
    case = "inuse"
    win = install_win(case)
    target = env.host(win + "\\" + FIX.pkg.version + "\\" + BIG)
    holder = {}

    def arm():
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(b"an older file")
        holder["lock"] = Locker(env, target)

    def disarm():
        holder.pop("lock").release()
    try:
        probe_row(env, case, arm, disarm, (4, 5), log_has=("Rebuilt file can't be moved into place !",))
    finally:
        if "lock" in holder:
            holder["lock"].release()


def mount_tmpfs(path, options):
    os.makedirs(path, exist_ok=True)
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", path], capture_output=True)
    if r.returncode != 0:
        raise AssertionError("cannot mount a tmpfs here (%s): %s" % (options, r.stderr.decode().strip()))
    FIX.mounts.append(path)


def unmount(path):
    subprocess.run(["umount", path], check=True)
    FIX.mounts.remove(path)


def test_read_only_target_folder(env):
    """The install folder lies on a read-only file system (drive R:, its
    version folder made before it turned read-only): the files rebuilt in the
    working folder cannot be placed, error 5; made writable, the retry
    completes. (A mount point inside drive C: is a reparse point, which the
    installer refuses as it refuses a link.)"""
    case = "readonly"
    mnt = os.path.join(env.work, "drive-r-ro")
    link = os.path.join(env.prefix, "dosdevices", "r:")

    def arm():
        mount_tmpfs(mnt, "size=64m,mode=0755")
        os.makedirs(os.path.join(mnt, "TollivoManager", FIX.pkg.version))
        subprocess.run(["mount", "-o", "remount,ro", mnt], check=True)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(mnt, link)

    def disarm():
        subprocess.run(["mount", "-o", "remount,rw", mnt], check=True)
    try:
        probe_row(env, case, arm, disarm, (4, 5), install="R:\\TollivoManager",
                  host_dir=os.path.join(mnt, "TollivoManager"),
                  # Files are rebuilt side by side: whichever ends first
                  # meets the read-only volume, by its move into the version
                  # folder or by making its subfolder there.
                  log_has=(("Rebuilt file can't be moved into place !",
                            "Folder refused (cannot be made): R:\\TollivoManager\\"),))
    finally:
        if os.path.lexists(link):
            os.remove(link)
        if mnt in FIX.mounts:
            unmount(mnt)


def test_disk_full(env):
    """Drive R: is an 8 MiB file system: the deltas download into the working
    folder on drive C:, but the 24 MiB file rebuilt there cannot be placed on
    R: (error 5); with room made (remounted at 96 MiB) the retry completes."""
    case = "full"
    mnt = os.path.join(env.work, "drive-r")
    link = os.path.join(env.prefix, "dosdevices", "r:")

    def arm():
        mount_tmpfs(mnt, "size=8m,mode=0755")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(mnt, link)

    def disarm():
        subprocess.run(["mount", "-o", "remount,size=96m", mnt], check=True)
    try:
        probe_row(env, case, arm, disarm, (4, 5), install="R:\\TollivoManager",
                  host_dir=os.path.join(mnt, "TollivoManager"),
                  log_has=("Rebuilt file can't be moved into place !",))
    finally:
        if os.path.lexists(link):
            os.remove(link)
        if mnt in FIX.mounts:
            unmount(mnt)


CASES = [
    test_spec_500,
    test_spec_404,
    test_delta_500,
    test_delta_404,
    test_reset_mid_block,
    test_reset_mid_block_transient,
    test_stall_block,
    test_stall_spec,
    test_ignore_range_memory,
    test_wrong_content_range,
    test_content_length_differs,
    test_truncated_delta,
    test_xz_check_fails,
    test_hash_mismatch,
    test_key_climbs_out,
    test_target_file_in_use,
    test_read_only_target_folder,
    test_disk_full,
]


def main():
    global FIX
    args = parse_args()
    env = Env(args)
    FIX = Fixture(env)
    try:
        return run_cases(env, CASES)
    finally:
        FIX.close()
        clean(env)


if __name__ == "__main__":
    sys.exit(main())
