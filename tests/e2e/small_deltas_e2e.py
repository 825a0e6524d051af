#!/usr/bin/env python3
"""Deltas of at most one block, end to end under Wine, against the fault
server (whose log numbers the client connections): what each such delta
costs on the wire and what it leaves on disk.

    small_deltas_e2e.py --bin B --root R --work W [CASE ...]

Cases:
  one connection       a client install (installer_probe.exe) of a package of
                       many small files: every delta of one block is fetched
                       with exactly one ranged GET and no HEAD, and the delta
                       requests share the few connections of the deltas in
                       flight at once (at most one per delta in flight plus
                       the second of a delta of several blocks);
                       a delta of several blocks still gets its HEAD
  one fails in flight  one delta answered 404 while three earlier ones are
                       held by the server (in flight): error 4 at stage 3,
                       the held ones leave no target, the deltas whole at the
                       failure stay whole, and the retry completes without
                       fetching any of those again
  closing server       a server that closes the connection after every reply:
                       the install completes, each delta asked for once
  single block answers blockget.exe with the expected size given, one row per
                       reply: the Content-Range total decides the size check
                       (another total: -4; an expected size one byte off
                       either way: -4), a reply that cannot answer it asks the
                       probe after all (total "*", 404, a whole-body 200
                       without Content-Range, which then fails as after any
                       probe: -6, or -4 for another length); a 200 with the
                       exact Content-Range is the block; a target of 250
                       UTF-16 units arrives whole; a failed single block
                       leaves no target; a
                       block stored over an earlier full-size target and its
                       index replaces the one and removes the other
  kill in flight       the installer killed while a single-block delta is in
                       flight leaves no target for it; with a stale half
                       temporary file, and a stale full-size target with an
                       index of an earlier kind, put beside it (and a stale
                       half temporary file in the download folder's
                       "partial" folder), the next run
                       fetches that delta again (one GET) and completes with
                       byte-identical files
"""
import os
import shutil
import subprocess
import sys
import time

from installer_common import Probe, same_tree
from faults_common import (BLOCK, CLIENT_DONE, Package, kill_windows_process, random_file,
                           remove_installation)
from tollivo_e2e.env import Env, parse_args, run_cases
from tollivo_e2e.product import WORK_CLIENT
from tollivo_e2e.servers import FaultServer

INSTALL = "C:\\e2e\\smalldeltas\\TollivoManager"
SMALL_FILES = 24
LARGE = ("large/two.bin", BLOCK + 4096)  # two blocks: keeps the probe
EXE = "installer_probe.exe"
# Deltas the installer downloads at once (DeltaBatch::kMaxInFlight).
IN_FLIGHT = 6


class Fixture:
    def __init__(self, env):
        self.env = env
        extra = [("small/f%02d.bin" % i, 700 + 997 * i) for i in range(SMALL_FILES)] + [LARGE]
        self.pkg = Package(env, "smalldeltas", extra)
        self.serve = os.path.join(env.work, "serve")
        self.pkg.publish(self.serve)
        self.server = FaultServer(env, self.serve).start()
        self.host = env.host(INSTALL)
        self.download = env.host(WORK_CLIENT)
        # Loose files for blockget.exe, served beside the package.
        self.loose = os.path.join(self.serve, "loose")
        random_file(os.path.join(self.loose, "one.bin"), 5000, seed=77)
        self.out = os.path.join(env.work, "out")

    def deltas(self):
        """{url path: size} of every delta of the package."""
        return {self.pkg.delta_url_path(k): self.pkg.delta(k)["size"] for k in self.pkg.spec["files"]}

    def close(self):
        self.server.stop()
        shutil.rmtree(self.out, ignore_errors=True)


FIX = None


def clean(env):
    remove_installation(env, "C:\\e2e\\smalldeltas")


def install(env, expect=(CLIENT_DONE, 0)):
    probe = Probe(env, "client", FIX.server.base, INSTALL)
    try:
        assert probe.ready
        probe.send("start")
        got = probe.wait_done_or_error(CLIENT_DONE, 300)
        assert got == expect, (got, probe.states[-6:])
        probe.close()
    finally:
        if probe.proc.poll() is None:
            probe.proc.kill()
    if expect == (CLIENT_DONE, 0):
        same_tree(FIX.pkg.source, os.path.join(FIX.host, FIX.pkg.version))


def delta_requests(log):
    deltas = FIX.deltas()
    return [r for r in log if r["path"] in deltas]


def test_one_connection(env):
    clean(env)
    FIX.server.clear()
    FIX.server.clear_log()
    install(env)
    deltas = FIX.deltas()
    got = delta_requests(FIX.server.log())
    single = {p for p, size in deltas.items() if 0 < size <= BLOCK}
    multi = {p for p, size in deltas.items() if size > BLOCK}
    assert len(single) >= SMALL_FILES and multi, (len(single), multi)
    for path in single:
        mine = [(r["method"], r["range"], r["status"]) for r in got if r["path"] == path]
        assert mine == [("GET", "bytes=0-%d" % (deltas[path] - 1), 206)], (path, mine)
    for path in multi:
        methods = [r["method"] for r in got if r["path"] == path]
        assert methods[0] == "HEAD" and methods.count("HEAD") == 1, (path, methods)
    expected = len(single) + sum(1 + (deltas[p] + BLOCK - 1) // BLOCK for p in multi)
    assert len(got) == expected, (len(got), expected)
    conns = {r["conn"] for r in got}
    print("  %d deltas (%d of one block): %d requests on %d connection(s)"
          % (len(deltas), len(single), len(got), len(conns)), flush=True)
    assert len(conns) <= IN_FLIGHT + 1, [(r["conn"], r["method"], r["path"][-12:], r["range"], r.get("t"))
                                         for r in got]


def test_closing_server(env):
    clean(env)
    FIX.server.clear()
    for path in FIX.deltas():
        FIX.server.control(action="add", path=path, fault="close_after")
    FIX.server.clear_log()
    try:
        install(env)
    finally:
        FIX.server.clear()
    got = delta_requests(FIX.server.log())
    deltas = FIX.deltas()
    single = [p for p, size in deltas.items() if 0 < size <= BLOCK]
    for path in single:
        assert [r["method"] for r in got if r["path"] == path] == ["GET"], path
    conns = [r["conn"] for r in got]
    assert len(set(conns)) == len(conns), "a closed connection was used again"


def blockget(env, url, name, size):
    os.makedirs(FIX.out, exist_ok=True)
    target = os.path.join(FIX.out, name)
    rel = os.path.relpath(target, env.root)
    log = os.path.join(env.work, "blockget-%s.txt" % name)
    with open(log, "wb") as f:
        proc = subprocess.run([env.wine_run, os.path.join(env.bin, "blockget.exe"), url,
                               "P:\\" + rel.replace("/", "\\"), str(size)],
                              stdout=f, stderr=subprocess.STDOUT, timeout=300)
    with open(log, errors="replace") as f:
        return proc.returncode & 0xFF, f.read(), target


OVER_LEFTOVERS = "over an earlier target+index"
LONG_TARGET = "target of 250 UTF-16 units"


def long_name(env, units):
    """A file name that makes FIX.out's Windows path `units` long."""
    folder = "P:\\" + os.path.relpath(FIX.out, env.root).replace("/", "\\") + "\\"
    return "long" + "n" * (units - len(folder) - len("long") - len(".bin")) + ".bin"


def test_single_block_answers(env):
    path = "/loose/one.bin"
    url = FIX.server.base + path
    size = 5000
    with open(os.path.join(FIX.loose, "one.bin"), "rb") as f:
        data = f.read()
    # (name, rules, expected size, exit code, requests as (method, range))
    rows = [
        ("plain", [], size, 0, [("GET", "bytes=0-4999")]),
        (OVER_LEFTOVERS, [], size, 0, [("GET", "bytes=0-4999")]),
        ("another total", [dict(fault="wrong_total", total=size + 1)], size, -4 & 0xFF,
         [("GET", "bytes=0-4999")]),
        ("smaller total", [dict(fault="wrong_total", total=size - 1)], size, -4 & 0xFF,
         [("GET", "bytes=0-4999")]),
        ("expected one byte less", [], size - 1, -4 & 0xFF, [("GET", "bytes=0-4998")]),
        ("expected one byte more", [], size + 1, -4 & 0xFF, [("GET", "bytes=0-5000")]),
        ("unknown total", [dict(fault="wrong_total", total="*", method="GET")], size, 0,
         [("GET", "bytes=0-4999"), ("HEAD", None), ("GET", "bytes=0-4999")]),
        # The Content-Range decides, not the status.
        ("200 with its range", [dict(fault="range_as_200", method="GET")], size, 0,
         [("GET", "bytes=0-4999")]),
        # No Content-Range: the probe and its block request answer, as they
        # would have without the single-block request.
        ("whole body", [dict(fault="ignore_range", method="GET")], size, -6 & 0xFF,
         [("GET", "bytes=0-4999"), ("HEAD", None), ("GET", "bytes=0-4999")]),
        ("whole body, another length", [dict(fault="ignore_range", method="GET")], size - 100,
         -4 & 0xFF, [("GET", "bytes=0-4899"), ("HEAD", None)]),
        ("shifted range", [dict(fault="wrong_range", method="GET")], size, -6 & 0xFF,
         [("GET", "bytes=0-4999")]),
        ("missing", [dict(fault="status", code=404)], size, -1 & 0xFF,
         [("GET", "bytes=0-4999"), ("HEAD", None)]),
        (LONG_TARGET, [], size, 0, [("GET", "bytes=0-4999")]),
    ]
    failures = []
    for i, (what, rules, expected, code, requests) in enumerate(rows):
        name = long_name(env, 250) if what == LONG_TARGET else "row%02d.bin" % i
        FIX.server.clear()
        for rule in rules:
            FIX.server.control(action="add", path=path, **rule)
        FIX.server.clear_log()
        neighbour = os.path.join(FIX.out, "keep-" + name)
        if what == OVER_LEFTOVERS:
            # What an interrupted download of another kind leaves: a target of
            # the full size beside its index. The renamed block replaces the
            # one, the other goes; the neighbour stays as it was.
            os.makedirs(FIX.out, exist_ok=True)
            for suffix, content in (("", b"\xdd" * size), (".ts", b"\0" * 4096)):
                with open(os.path.join(FIX.out, name + suffix), "wb") as f:
                    f.write(content)
            with open(neighbour, "wb") as f:
                f.write(b"neighbour")
        rc, out, target = blockget(env, url, name, expected)
        seen = [(r["method"], r["range"]) for r in FIX.server.log() if r["path"] == path]
        left = sorted(n for n in os.listdir(FIX.out) if n.startswith(name))
        ok = rc == code and seen == requests
        if what == OVER_LEFTOVERS:
            ok = ok and open(neighbour, "rb").read() == b"neighbour"
        if code == 0:
            ok = ok and left == [name] and open(target, "rb").read() == data
        elif ("GET", requests[0][1]) in requests[1:]:
            # A block request after the probe failed: the target stays with
            # its index, which says the block is missing (resumable).
            ok = ok and left == [name, name + ".ts"]
        else:
            ok = ok and left == []  # nothing that could pass for the file
        print("  %-28s exit %4d requests %s left %s %s" % (what, rc, seen, left, "ok" if ok else "FAIL"),
              flush=True)
        if not ok:
            failures.append((what, rc, code, seen, requests, left, out[-300:]))
    FIX.server.clear()
    assert not failures, failures


def test_kill_in_flight(env):
    clean(env)
    deltas = FIX.deltas()
    single = sorted(p for p, size in deltas.items() if 1000 < size <= BLOCK)
    victim = single[len(single) // 2]
    name = victim.rsplit("/", 1)[1]
    FIX.server.clear()
    FIX.server.control(action="add", path=victim, fault="stall", after=deltas[victim] // 2,
                       seconds=30, times=1)
    FIX.server.clear_log()
    probe = Probe(env, "client", FIX.server.base, INSTALL)
    try:
        assert probe.ready
        probe.send("start")
        end = time.time() + 120
        while time.time() < end and not any(r["fault"] == "stall" for r in FIX.server.log()):
            time.sleep(0.05)
        time.sleep(0.3)
        assert kill_windows_process(EXE), "no installer process to kill"
        probe.proc.wait(60)
    finally:
        if probe.proc.poll() is None:
            probe.proc.kill()
        FIX.server.clear()
    target = os.path.join(FIX.download, name)
    assert os.path.isdir(FIX.download), "the killed run left no download folder"
    assert not os.path.exists(target), "a target for the delta in flight exists after the kill"
    # Decoys of the kinds a crash or an earlier version could leave: half
    # temporary files beside the target and in the folder the installer
    # writes them in now.
    os.makedirs(os.path.join(FIX.download, "partial"), exist_ok=True)
    for part in (target + ".part", os.path.join(FIX.download, "partial", name + ".part")):
        with open(part, "wb") as f:
            f.write(b"\xee" * (deltas[victim] // 2))
    with open(target, "wb") as f:
        f.write(b"\xdd" * deltas[victim])
    with open(target + ".ts", "wb") as f:
        f.write(b"\0" * 4096)
    FIX.server.clear_log()
    install(env)
    got = [(r["method"], r["range"]) for r in FIX.server.log() if r["path"] == victim]
    assert got == [("GET", "bytes=0-%d" % (deltas[victim] - 1))], got


def whole_deltas():
    """Url paths of the deltas lying whole in the download folder (full
    size, no index)."""
    out = set()
    for path, size in FIX.deltas().items():
        local = os.path.join(FIX.download, path.rsplit("/", 1)[1])
        if (size > 0 and os.path.isfile(local) and os.path.getsize(local) == size
                and not os.path.exists(local + ".ts")):
            out.add(path)
    return out


def test_one_fails_in_flight(env):
    clean(env)
    keys = sorted(k for k in FIX.pkg.spec["files"] if k.startswith("small/"))
    held = [FIX.pkg.delta_url_path(k) for k in keys[:3]]
    failing = FIX.pkg.delta_url_path(keys[10])
    FIX.server.clear()
    for path in held:
        FIX.server.control(action="add", path=path, fault="hold")
    FIX.server.control(action="add", path=failing, fault="status", code=404)
    FIX.server.clear_log()
    probe = Probe(env, "client", FIX.server.base, INSTALL)
    try:
        assert probe.ready
        probe.send("start")
        got = probe.wait_done_or_error(CLIENT_DONE, 300)
        log = FIX.server.log()
        whole = whole_deltas()
        print("  failed with stage/error %s; %d deltas whole, %d held in flight" % (
            got, len(whole), len({r["path"] for r in log if r["fault"] == "hold"})), flush=True)
        assert got == (3, 4), (got, probe.states[-6:])
        # The held deltas' requests were out before the failing one's.
        first_failing = min(i for i, r in enumerate(log) if r["path"] == failing)
        held_before = {r["path"] for r in log[:first_failing] if r["fault"] == "hold"}
        assert held_before == set(held), sorted(held_before)
        for path in held:
            local = os.path.join(FIX.download, path.rsplit("/", 1)[1])
            assert not os.path.exists(local), "a target for a held delta: %s" % path
        assert failing not in whole and not whole & set(held)
        assert whole, "no delta was whole at the failure"
        FIX.server.clear()
        FIX.server.clear_log()
        assert probe.retry(CLIENT_DONE, 300) == (CLIENT_DONE, 0), probe.states[-6:]
        probe.close()
    finally:
        if probe.proc.poll() is None:
            probe.proc.kill()
        FIX.server.clear()
    same_tree(FIX.pkg.source, os.path.join(FIX.host, FIX.pkg.version))
    fetched = {r["path"] for r in delta_requests(FIX.server.log())}
    assert not fetched & whole, "deltas whole at the failure fetched again: %s" % sorted(fetched & whole)
    assert set(held) | {failing} <= fetched, sorted(fetched)


CASES = [test_one_connection, test_closing_server, test_single_block_answers, test_kill_in_flight,
         test_one_fails_in_flight]


def main():
    global FIX
    env = Env(parse_args())
    FIX = Fixture(env)
    try:
        return run_cases(env, CASES)
    finally:
        FIX.close()
        clean(env)


if __name__ == "__main__":
    sys.exit(main())
