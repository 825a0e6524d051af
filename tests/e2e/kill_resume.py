#!/usr/bin/env python3
"""The client installer killed and started again, under Wine: the installer
process (installer_probe.exe over the real engine) gets SIGKILL at ten seeded
random moments of a multi-file download, each time during a run that resumes
what the killed one left; then once during the rebuild (of a package with one
large file, killed while its file is being written, which the driver checks
on disk), once during the deployment (held there by a launcher in use) and
once while the switch-over removes an earlier uninstaller copy. Every next run must
complete with files byte-identical to the package's sources, and the fault
server's request log must show that no block the index had marked complete at
the kill was fetched again, and no delta that was complete at the kill (full
size, no index) either: its key file ties it to the specification it was
fetched for, so the next run keeps it.

    kill_resume.py --bin B --root R --work W [--seed N] [--kills N] [--full]

--full uses a larger package (more files, more blocks) and twenty kills.
"""
import os
import random
import sys
import time

from installer_common import Locker, Probe, same_tree, sha256
from faults_common import (BLOCK, CLIENT_DONE, Package, block_of_range, complete_blocks,
                           kill_windows_process, remove_installation)
from tollivo_e2e.env import Env, parse_args, run_cases
from tollivo_e2e.product import UNINSTALL_KEY, WORK_CLIENT
from tollivo_e2e.servers import FaultServer

INSTALL = "C:\\faults\\kill\\TollivoManager"
REBUILD_FILE = "rebuild/large.bin"
REBUILD_SIZE = 64 * 1024 * 1024
SESSION_MANAGER = r"HKLM\System\CurrentControlSet\Control\Session Manager"
EXE = "installer_probe.exe"
# Deltas the installer downloads at once (DeltaBatch::kMaxInFlight).
IN_FLIGHT = 6


class Fixture:
    def __init__(self, env, args):
        self.env = env
        self.seed = args.seed
        self.kills = args.kills or (20 if args.full else 10)
        extra = [("data/a.bin", 3 * BLOCK - 5), ("b.bin", 2 * BLOCK + 1), ("data/c/c.bin", 5 * 1024 * 1024)]
        if args.full:
            extra += [("d.bin", 6 * BLOCK + 3), ("e/e.bin", 4 * BLOCK)]
        self.pkg = Package(env, "kill-full" if args.full else "kill", extra)
        self.serve = os.path.join(env.work, "serve")
        self.pkg.publish(self.serve)
        self.server = FaultServer(env, self.serve).start()
        self.host = env.host(INSTALL)
        self.download = env.host(WORK_CLIENT)
        self.kept_files = 0
        self.resumed_blocks = 0
        # Deltas of two blocks each, as many as download at once, for a kill
        # while all of them are half done.
        self.half_pkg = Package(env, "kill-half", [("half/h%d.bin" % i, BLOCK + 20000 + i)
                                                   for i in range(IN_FLIGHT)])
        # One file large enough that its rebuild takes a while.
        self.rebuild_pkg = Package(env, "kill-rebuild", [(REBUILD_FILE, REBUILD_SIZE)])

    def deltas(self, pkg=None):
        """{delta name: (url path, size)} of the package."""
        pkg = pkg or self.pkg
        out = {}
        for key in pkg.spec["files"]:
            d = pkg.delta(key)
            out[d["name"]] = (pkg.delta_url_path(key), d["size"])
        return out

    def close(self):
        self.server.stop()


FIX = None


def clean(env):
    remove_installation(env, "C:\\faults")


def start(env):
    probe = Probe(env, "client", FIX.server.base, INSTALL)
    assert probe.ready
    probe.send("start")
    return probe


def kill(probe):
    pids = kill_windows_process(EXE)
    assert pids, "no installer process to kill"
    probe.proc.wait(60)
    # The killed process ran none of its clean-up: install\ stays.
    return probe.state()


def assert_complete(env, pkg=None):
    pkg = pkg or FIX.pkg
    same_tree(pkg.source, os.path.join(FIX.host, pkg.version))
    assert sha256(os.path.join(FIX.host, "tollivo.exe")) == \
        sha256(os.path.join(pkg.source, "halcyte_shell.exe"))
    assert not os.path.exists(FIX.download), "download folder left behind"
    values = env.reg_values(UNINSTALL_KEY)
    assert values and values["DisplayVersion"] == pkg.version, values
    uninstaller = values["UninstallString"].split('"')[1]
    assert sha256(env.host(uninstaller)) == sha256(env.probe_exe)


def finish_run(env, pkg=None):
    """A new run to the done stage."""
    probe = start(env)
    try:
        assert probe.wait_done_or_error(CLIENT_DONE, 180) == (CLIENT_DONE, 0), probe.states[-4:]
        probe.close()
    finally:
        if probe.proc.poll() is None:
            probe.proc.kill()
    assert_complete(env, pkg)


def left_behind(pkg=None):
    """What the killed run left in install\\: {delta name: set of complete
    blocks} for deltas with an index, and the names of whole deltas (no
    index, full size)."""
    marked, whole = {}, set()
    deltas = FIX.deltas(pkg)
    for name, (_, size) in deltas.items():
        path = os.path.join(FIX.download, name)
        blocks = complete_blocks(path + ".ts")
        if blocks is not None:
            marked[name] = blocks
        elif (not os.path.exists(path + ".ts") and os.path.isfile(path)
              and os.path.getsize(path) == size and size > 0):
            # A target is sized before its first block arrives, with an
            # index beside it that is not valid until then: only a full-size
            # delta without any index is complete.
            whole.add(name)
    return marked, whole


def check_resumed(deltas, marked, whole):
    """The run after a kill fetched no block its index had marked, exactly
    the blocks each index lacked, and no delta that was whole."""
    by_path = {p: n for n, (p, _) in deltas.items()}
    gets = [r for r in FIX.server.log() if r["method"] == "GET" and r["path"] in by_path]
    fetched = {}
    for r in gets:
        name = by_path[r["path"]]
        block = block_of_range(r["range"])
        assert block is not None, "a delta fetched without a range: %s" % r
        assert block not in marked.get(name, ()), \
            "block %d of %s fetched again after the kill" % (block, name)
        fetched.setdefault(name, set()).add(block)
    # A delta with marked blocks continues where the kill left it: the
    # next run asks for exactly the blocks its index lacks.
    for name, blocks in marked.items():
        missing = set(range((deltas[name][1] + BLOCK - 1) // BLOCK)) - blocks
        assert fetched.get(name, set()) == missing, \
            "%s: blocks %s asked after the kill, %s were missing" % (
                name[:8], sorted(fetched.get(name, ())), sorted(missing))
    refetched = set(fetched) & whole
    assert not refetched, "deltas complete at the kill fetched again: %s" % sorted(refetched)


def test_kill_with_deltas_half_done(env):
    """Killed while every one of IN_FLIGHT two-block deltas has its first
    block marked and its second held by the server: all of them were in
    flight at once. The next run resumes every one from its index and fetches
    no marked block again."""
    clean(env)
    pkg = FIX.half_pkg
    pkg.publish(FIX.serve)
    deltas = FIX.deltas(pkg)
    half = {n: v for n, v in deltas.items() if v[1] > BLOCK}
    assert len(half) == IN_FLIGHT, "the package's two-block deltas: %d" % len(half)
    try:
        FIX.server.clear_log()
        FIX.server.clear()
        for name, (path, size) in half.items():
            FIX.server.control(action="add", path=path, fault="stall", after=100, seconds=60,
                               range_from=BLOCK, method="GET")
        probe = start(env)
        try:
            probe.wait_state(lambda s, e: s >= 3 or e != 0, 120)
            end = time.time() + 120
            marked = {}
            while time.time() < end and probe.state() == (3, 0):
                marked, _ = left_behind(pkg)
                if sum(1 for n in half if 0 in marked.get(n, ())) == IN_FLIGHT:
                    break
                time.sleep(0.1)
            state = kill(probe)
        finally:
            if probe.proc.poll() is None:
                probe.proc.kill()
        FIX.server.clear()
        marked, whole = left_behind(pkg)
        print("  killed in stage %d: first blocks marked in %d of %d deltas, held: %d" % (
            state[0], sum(1 for n in half if 0 in marked.get(n, ())), IN_FLIGHT,
            len({r["path"] for r in FIX.server.log() if r["fault"] == "stall"})), flush=True)
        assert state == (3, 0), state
        assert all(marked.get(n) == {0} for n in half), \
            "not every delta half done at the kill: %s" % {n[:8]: sorted(marked.get(n, ())) for n in half}
        FIX.server.clear_log()
        finish_run(env, pkg)
        check_resumed(deltas, marked, whole)
    finally:
        FIX.pkg.publish(FIX.serve)


def test_kill_during_download(env):
    clean(env)
    rnd = random.Random(FIX.seed)
    deltas = FIX.deltas()
    total = sum(size for _, size in deltas.values())
    multi = sorted((n for n, (_, size) in deltas.items() if size > BLOCK), key=lambda n: deltas[n][0])
    for k in range(FIX.kills):
        FIX.server.clear_log()
        FIX.server.clear()
        if k % 2 == 0:
            # In the middle of a block: the server holds a reply after a
            # random number of bytes, and the process dies while it waits.
            name = rnd.choice(multi)
            block = rnd.randrange((deltas[name][1] + BLOCK - 1) // BLOCK)
            cut = rnd.randrange(1, min(BLOCK, deltas[name][1] - block * BLOCK))
            FIX.server.control(action="add", path=deltas[name][0], fault="stall", after=cut,
                               seconds=20, times=1, range_from=block * BLOCK)
            moment = "in block %d of %s after %d bytes" % (block, name[:8], cut)
        else:
            # At a random point of the byte stream (often near a block's
            # end, where the data is written and then marked).
            target = int(total * rnd.uniform(0.03, 0.97))
            moment = "at %d of %d bytes" % (target, total)
        probe = start(env)
        try:
            probe.wait_state(lambda s, e: s >= 3 or e != 0, 120)
            end = time.time() + 60
            while time.time() < end:
                if k % 2 == 0:
                    if any(r["fault"] == "stall" for r in FIX.server.log()):
                        time.sleep(0.3)
                        break
                    time.sleep(0.05)
                else:
                    p = probe.progress()
                    if p[0] != 3 or p[1] != 0 or p[2] >= target:
                        break
            state = kill(probe)
        finally:
            if probe.proc.poll() is None:
                probe.proc.kill()
        FIX.server.clear()
        assert state[1] == 0, state
        marked, whole = left_behind()
        got = sum(len(b) for b in marked.values())
        print("  kill %d %s (stage %d): %d marked blocks, %d whole deltas left"
              % (k + 1, moment, state[0], got, len(whole)), flush=True)

        FIX.server.clear_log()
        finish_run(env)
        check_resumed(deltas, marked, whole)
        FIX.kept_files += len(whole)
        FIX.resumed_blocks += got
    print("  %d blocks resumed from their index; %d deltas complete at a kill kept, none "
          "fetched again" % (FIX.resumed_blocks, FIX.kept_files), flush=True)
    # Without any block left marked at a kill, nothing above shows a resume.
    assert FIX.resumed_blocks > 0, "no kill left a marked block: no resume was tested"
    assert FIX.kept_files > 0, "no kill left a whole delta: keeping them was not tested"


def test_kill_during_rebuild(env):
    """Killed in stage 4 once the large file's rebuild has written its first
    bytes (more is written than all other files hold), with a package whose
    large file takes a while to rebuild: at the kill its working copy is part
    written and the file is not in place, which shows the kill came during
    its rebuild. The next run completes."""
    clean(env)
    pkg = FIX.rebuild_pkg
    pkg.publish(FIX.serve)
    try:
        probe = start(env)
        try:
            probe.wait_state(lambda s, e: s >= 4 or e != 0, 300)
            end = time.time() + 60
            while time.time() < end:
                p = probe.progress()
                # Written bytes beyond every other file's size are the large file's.
                if p[0] != 4 or p[1] != 0 or p[4] > p[5] - REBUILD_SIZE:
                    break
                time.sleep(0.02)
            state = kill(probe)
        finally:
            if probe.proc.poll() is None:
                probe.proc.kill()
        rel = REBUILD_FILE.split("/")
        target = os.path.join(FIX.host, pkg.version, *rel)
        # A file is rebuilt under a working name and moved into place whole.
        parts = os.path.join(FIX.download, "rebuilding")
        names = os.listdir(parts) if os.path.isdir(parts) else []
        written = max((os.path.getsize(os.path.join(parts, n)) for n in names if n.endswith(".part")),
                      default=0)
        print("  killed in stage %d, %s %s, its working copy %d of %d bytes"
              % (state[0], REBUILD_FILE, "in place" if os.path.exists(target) else "not in place",
                 written, REBUILD_SIZE), flush=True)
        assert state == (4, 0), state
        assert not os.path.exists(target), "the large file was in place at the kill"
        assert 0 < written < REBUILD_SIZE, "not killed during the large file's rebuild"
        finish_run(env, pkg)
    finally:
        FIX.pkg.publish(FIX.serve)


def test_kill_during_deployment(env):
    """Killed in stage 5 while the launcher copy waits for a file in use: an
    older launcher held open by another process, which the copy retries for
    seconds before it gives up. The new uninstaller copy is made (it comes
    first); the registration has not run. The next run completes, registers the
    uninstaller it copied itself and removes the killed run's."""
    clean(env)
    launcher = os.path.join(FIX.host, "tollivo.exe")
    os.makedirs(FIX.host, exist_ok=True)
    with open(launcher, "wb") as f:
        f.write(b"an older launcher")
    locker = Locker(env, launcher)
    try:
        probe = start(env)
        try:
            probe.wait_state(lambda s, e: s >= 5 or e != 0, 180)
            # The locker is an installer_probe.exe too: it ends with the kill.
            state = kill(probe)
        finally:
            if probe.proc.poll() is None:
                probe.proc.kill()
    finally:
        locker.release()
    print("  killed in stage %d" % state[0], flush=True)
    assert state == (5, 0), state
    assert not env.reg_values(UNINSTALL_KEY).get("UninstallString"), \
        "the killed run completed its registration"
    finish_run(env)
    # The registered uninstaller is the one the run that completed copied.
    values = env.reg_values(UNINSTALL_KEY)
    registered = values["UninstallString"].split('"')[1]
    base = os.path.join(env.drive_c, "windows", "ClientInstaller")
    orphans = [f for f in os.listdir(base) if f.lower() != registered.rsplit("\\", 2)[1].lower()]
    # The killed run's copy went with the switch-over of the one that completed.
    assert not orphans, ["%s (%s)" % (f, os.listdir(os.path.join(base, f))) for f in orphans]


def test_kill_while_earlier_copy_goes(env):
    """Killed in stage 6, while the switch-over removes the uninstaller copy
    of an earlier installation (a folder of many files, so that the removal
    takes a while): the killed run's own installation is whole and
    registered already; the next run removes the rest and completes. The
    copy sits where the installer puts its own (a copy registered anywhere
    else is refused: hostile_registry_e2e.py)."""
    clean(env)
    old = "C:\\windows\\ClientInstaller\\{0badc0de-0000-4000-8000-000000000000}"
    host = env.host(old)
    os.makedirs(host)
    with open(os.path.join(host, "installer.exe"), "wb") as f:
        f.write(b"an earlier uninstaller")
    for i in range(3000):
        with open(os.path.join(host, "f%04d.dat" % i), "wb") as f:
            f.write(b"x")
    env.reg_set(UNINSTALL_KEY, "UninstallString", '"%s\\installer.exe" -uninstall' % old)
    probe = start(env)
    try:
        probe.wait_state(lambda s, e: s == 6 or s == CLIENT_DONE or e != 0, 180)
        left = 3001
        end = time.time() + 30
        while time.time() < end and probe.state()[0] == 6:
            left = len(os.listdir(host)) if os.path.isdir(host) else 0
            if left < 2500:
                break
            time.sleep(0.02)
        state = kill(probe)
    finally:
        if probe.proc.poll() is None:
            probe.proc.kill()
    left = len(os.listdir(host)) if os.path.isdir(host) else 0
    print("  killed in stage %d with %d of 3001 earlier files left" % (state[0], left), flush=True)
    assert state == (6, 0) and 0 < left < 3001, (state, left)
    # The earlier copy goes only once this run's installation is registered.
    assert_complete(env)
    finish_run(env)
    assert not os.path.exists(host), "the earlier uninstaller folder was not removed"
    pending = env.reg_values(SESSION_MANAGER) or {}
    if "PendingFileRenameOperations" in pending:
        # The killed run had removed installer.exe already; the rerun could
        # not remove it again and scheduled it for removal at restart.
        print("  scheduled for removal at restart: %r" % pending["PendingFileRenameOperations"])
        env.reg_delete(SESSION_MANAGER, "PendingFileRenameOperations")


CASES = [
    test_kill_during_download,
    test_kill_with_deltas_half_done,
    test_kill_during_rebuild,
    test_kill_during_deployment,
    test_kill_while_earlier_copy_goes,
]


def main():
    global FIX
    def more(p):
        p.add_argument("--seed", type=int, default=20261213)
        p.add_argument("--kills", type=int, default=0)
        p.add_argument("--full", action="store_true")

    args = parse_args(more)
    env = Env(args)
    FIX = Fixture(env, args)
    try:
        return run_cases(env, CASES)
    finally:
        FIX.close()
        clean(env)


if __name__ == "__main__":
    sys.exit(main())
