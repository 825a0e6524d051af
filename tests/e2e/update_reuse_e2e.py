#!/usr/bin/env python3
"""A second run over a complete installation fetches only what it cannot
take from the installed files: an update 1.0.0.0 -> 1.0.0.1 (a changed, an
unchanged and a removed file) fetches spec.json and the changed file's delta
from its earlier content; a repair of a deleted file fetches that file's
delta; a reinstall of the same version fetches nothing but spec.json and
leaves the intact files as they are. Hostile rows: the installed copy (or
the folder on the way to it) replaced by a link to a decoy holding the very
content a followed link would offer, and installed copies with a wrong
hash: the decoy stays untouched and the whole file's "nil" delta is fetched.
An entry without an UninstallString (an installation that did not finish)
is no installation to take files from: everything is fetched.

One table. Each row installs 1.0.0.0 afresh, tampers with the installation,
runs the client installer (installer_probe.exe) again against a server
holding 1.0.0.0 or 1.0.0.1, and checks what nginx served (from its access
log: every request and its body bytes), the progress totals, the files of
the new version folder against the package, and the decoy.

Wine reports a Unix symbolic link to a folder as a reparse point, but one to
a file only through the file's final path (that of the decoy): the rows with
a linked file show that the installer compares that path too.

Runs in a throw-away Wine prefix of its own (links are planted in drive C:)
without the repository or host drives; the probe runs from a copy inside.
"""
import os
import re
import shutil
import sys

from installer_common import Probe, pack, sha256
from tollivo_e2e.env import each_row, parse_args, run_cases, throwaway_env
from tollivo_e2e.product import PACKAGE_PATH, UNINSTALL_KEY, WORK_CLIENT
from tollivo_e2e.servers import Nginx

PROBE = "installer_probe.exe"
DONE = 7
INSTALL = "C:\\e2e\\up\\TollivoManager"
V1, V2 = "1.0.0.0", "1.0.0.1"
CHANGED = "updater.exe"            # grows a tail in 1.0.0.1
UNCHANGED = "data/readme.txt"      # the same in both
REMOVED = "data/lang/zh.ini"       # only in 1.0.0.0
SERVED = "/" + PACKAGE_PATH + "/"


class Fixture:
    def __init__(self, env):
        self.env = env
        probe = env.host("C:\\probe\\" + PROBE)
        os.makedirs(os.path.dirname(probe), exist_ok=True)
        shutil.copy(os.path.join(env.bin, PROBE), probe)
        self.probe = probe
        self.v1 = os.path.join(env.work, "v1")
        self.v2 = os.path.join(env.work, "v2")
        for folder in (self.v1, self.v2):
            shutil.rmtree(folder, ignore_errors=True)
            shutil.copytree(os.path.join(env.build, "sample_client"), folder)
        with open(os.path.join(self.v2, CHANGED), "ab") as f:
            f.write(b"tail of 1.0.0.1\n" * 64)
        os.remove(os.path.join(self.v2, *REMOVED.split("/")))
        # Two servers: one with 1.0.0.0 only, one that published 1.0.0.1
        # after it with deltas from 1.0.0.0's files.
        self.servers = {}
        for version in (V1, V2):
            root = os.path.join(env.work, "serve-" + version)
            shutil.rmtree(root, ignore_errors=True)
            latest = os.path.join(root, PACKAGE_PATH)
            spec = pack(env, self.v1, V1, latest)
            if version == V2:
                spec = pack_update(env, self.v2, V2, latest, self.v1)
            for name in ("apps.json", "deps.json"):
                with open(os.path.join(root, name), "w") as f:
                    f.write("{}\n")
            self.servers[version] = (Nginx(env, root).start(), spec)

    def close(self):
        for nginx, _ in self.servers.values():
            nginx.stop()


def pack_update(env, source, version, out, previous):
    import json
    import subprocess
    subprocess.run([sys.executable, os.path.join(env.root, "tools", "pack", "tollivo_pack.py"),
                    "--previous", previous, source, version, out], check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(out, "spec.json"), encoding="utf-8") as f:
        return json.load(f)


FIX = None


def host(*win_parts):
    return FIX.env.host("\\".join(win_parts))


def key_path(key):
    return key.replace("/", "\\")


def delta(spec, key, source="nil"):
    """(name, size) of the file's delta from `source`."""
    for d in spec["files"][key]["deltas"]:
        if d["source"] == source:
            return d["name"], d["size"]
    raise AssertionError("no %s delta for %s" % (source, key))


def clean(env):
    for path in ("C:\\e2e", "C:\\decoy", WORK_CLIENT, "C:\\windows\\ClientInstaller"):
        target = env.host(path)
        if os.path.islink(target):
            os.remove(target)
        shutil.rmtree(target, ignore_errors=True)
    env.reg_delete(UNINSTALL_KEY)


def served_since(nginx, mark):
    """{path: body bytes} of what nginx answered after byte `mark` of its log."""
    out = {}
    if not os.path.exists(nginx.access_log):
        return out
    with open(nginx.access_log, "rb") as f:
        f.seek(mark)
        text = f.read().decode("utf-8", "replace")
    for method, path, status, size in re.findall(r'"(\w+) (\S+) HTTP/[\d.]+" (\d+) (\d+)', text):
        out[path] = out.get(path, 0) + int(size)
    return out


def log_size(nginx):
    return os.path.getsize(nginx.access_log) if os.path.exists(nginx.access_log) else 0


def run_client(env, version):
    """Runs the client installer against the server of `version`; returns
    its final state, the progress line and what was served meanwhile."""
    nginx, _ = FIX.servers[version]
    mark = log_size(nginx)
    probe = Probe(env, "client", nginx.base, INSTALL, exe=FIX.probe)
    try:
        assert probe.ready
        probe.send("start")
        state = probe.wait_done_or_error(DONE, 300)
        progress = probe.progress()
    finally:
        probe.close()
    return state, progress, served_since(nginx, mark)


def tree(folder):
    """{lowercase relative path with '/': sha256} below folder (links followed)."""
    out = {}
    for root, _, names in os.walk(folder, followlinks=True):
        for n in names:
            p = os.path.join(root, n)
            out[os.path.relpath(p, folder).replace(os.sep, "/").lower()] = sha256(p)
    return out


def decoy_file(env, name, content_from):
    path = env.host("C:\\decoy\\" + name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    shutil.copy(content_from, path)
    return path


def link(target_host, link_host):
    if os.path.isdir(link_host) and not os.path.islink(link_host):
        shutil.rmtree(link_host)
    elif os.path.lexists(link_host):
        os.remove(link_host)
    os.symlink(target_host, link_host)


def snapshot(folder):
    return tree(folder) if os.path.isdir(folder) else {}


# --- the rows -------------------------------------------------------------------
# tamper(env) changes the 1.0.0.0 installation; `fetched` lists the deltas
# (key, source: "nil" or "v1" for the delta from 1.0.0.0's content) that must
# be the only ones served besides spec.json; `kept` lists keys whose file in
# the version folder must be the very file that was there (reinstall).

def nothing(env):
    pass


def remove_unchanged(env):
    os.remove(host(INSTALL, V1, key_path(UNCHANGED)))


def alter(key):
    def tamper(env):
        path = host(INSTALL, V1, key_path(key))
        with open(path, "r+b") as f:
            first = f.read(1)
            f.seek(0)
            f.write(bytes([first[0] ^ 1]))
    return tamper


def link_file(key):
    """The installed copy becomes a link to a decoy with its own content."""
    def tamper(env):
        path = host(INSTALL, V1, key_path(key))
        decoy = decoy_file(env, os.path.basename(path), path)
        link(decoy, path)
    return tamper


def link_data_folder(env):
    """The installed data\\ folder becomes a link to a decoy copy of it."""
    folder = host(INSTALL, V1, "data")
    decoy = env.host("C:\\decoy\\data")
    shutil.copytree(folder, decoy)
    link(decoy, folder)


def incomplete_entry(env):
    """The entry of an installation that did not finish: no UninstallString."""
    env.reg_set(UNINSTALL_KEY, "UninstallString", "")


DATA_KEYS_V1 = ["data/lang/en.ini", "data/lang/zh.ini", "data/levels/level1.cfg",
                "data/levels/level2.cfg", "data/readme.txt"]
DATA_KEYS_V2 = [k for k in DATA_KEYS_V1 if k != REMOVED]

ROWS = [
    # name, tamper, version run, fetched deltas, kept keys
    ("update: changed file by its delta, unchanged copied, removed gone", nothing, V2,
     [(CHANGED, "v1")], []),
    ("update: unchanged file with a wrong hash", alter(UNCHANGED), V2,
     [(CHANGED, "v1"), (UNCHANGED, "nil")], []),
    ("update: changed file's earlier copy with a wrong hash", alter(CHANGED), V2,
     [(CHANGED, "nil")], []),
    ("update: data folder is a link to a decoy copy", link_data_folder, V2,
     [(CHANGED, "v1")] + [(k, "nil") for k in DATA_KEYS_V2], []),
    ("update: changed file's earlier copy is a link to a decoy", link_file(CHANGED), V2,
     [(CHANGED, "nil")], []),
    ("update: unchanged file's copy is a link to a decoy", link_file(UNCHANGED), V2,
     [(CHANGED, "v1"), (UNCHANGED, "nil")], []),
    ("repair: a deleted file", remove_unchanged, V1, [(UNCHANGED, "nil")],
     ["halcyte_shell.exe", CHANGED]),
    ("reinstall: intact installation", nothing, V1, [],
     ["halcyte_shell.exe", CHANGED] + DATA_KEYS_V1),
    ("reinstall: the entry has no UninstallString (not complete)", incomplete_entry, V1,
     [(k, "nil") for k in ["halcyte_shell.exe", CHANGED] + DATA_KEYS_V1], []),
    ("reinstall: a file with a wrong hash", alter(UNCHANGED), V1, [(UNCHANGED, "nil")],
     ["halcyte_shell.exe", CHANGED]),
    ("reinstall: a file is a link to a decoy", link_file(UNCHANGED), V1, [(UNCHANGED, "nil")],
     ["halcyte_shell.exe", CHANGED]),
]


def run_row(env, name, tamper, version, fetched, kept):
    clean(env)
    state, _, first = run_client(env, V1)
    assert state == (DONE, 0), "first install: %s" % (state,)
    print("    first install of %s: served %d bytes" % (V1, sum(first.values())), flush=True)
    kept_ids = {k: os.stat(host(INSTALL, V1, key_path(k))).st_ino for k in kept}
    tamper(env)
    decoy_before = snapshot(env.host("C:\\decoy"))
    env.mark_logs()
    state, progress, served = run_client(env, version)
    assert state == (DONE, 0), "second run: %s" % (state,)

    _, spec = FIX.servers[version]
    _, spec_v1 = FIX.servers[V1]
    old_hash = {k: v["hash"] for k, v in spec_v1["files"].items()}
    def paths(listed):
        out = {}
        for key, source in listed:
            d_name, d_size = delta(spec, key, old_hash[key] if source == "v1" else "nil")
            out[SERVED + d_name] = d_size
        return out
    wanted = paths(fetched)
    deltas = {p: n for p, n in served.items()
              if p.startswith(SERVED) and not p.endswith("/spec.json")}
    fetched_bytes = sum(deltas.values())
    print("    %s: served %d bytes (spec.json %d, deltas %d in %d)" % (
        name, sum(served.values()), served.get(SERVED + "spec.json", 0), fetched_bytes,
        len(deltas)), flush=True)
    assert set(served) <= set(wanted) | {SERVED + "spec.json"}, \
        "served beyond spec.json and %s: %s" % (sorted(wanted), sorted(served))
    assert deltas == wanted, "deltas served %s, wanted %s" % (deltas, wanted)
    # Progress: the totals count only the deltas fetched.
    _, _, downloaded, download_total, written, write_total = progress
    assert download_total == sum(wanted.values()), (progress, wanted)
    assert downloaded == download_total, progress
    assert written == write_total == sum(f["size"] for f in spec["files"].values()), progress

    # The new version folder holds exactly the package's files.
    folder = host(INSTALL, version)
    got = tree(folder)
    expected = {k.lower(): v["hash"] for k, v in spec["files"].items()}
    assert got == expected, "version folder differs: %s" % sorted(
        set(got.items()) ^ set(expected.items()))
    for root, dirs, names in os.walk(folder):
        for n in dirs + names:
            p = os.path.join(root, n)
            assert not os.path.islink(p), "a link in the result: " + p
    for key in kept:
        assert os.stat(host(INSTALL, V1, key_path(key))).st_ino == kept_ids[key], \
            "intact file was replaced: " + key
    assert snapshot(env.host("C:\\decoy")) == decoy_before, "the decoy changed"
    assert not os.path.exists(env.host(WORK_CLIENT)), "working folder left behind"


def test_update_and_reuse(env):
    """Every row runs; the case fails naming each row that failed."""
    try:
        each_row(ROWS, lambda *row: run_row(env, *row))
    finally:
        clean(env)


CASES = [test_update_and_reuse]


def main():
    global FIX
    args = parse_args()
    with throwaway_env(args, unmap=("p:", "z:")) as env:
        env.work = os.path.join(os.path.abspath(args.work), "work")
        os.makedirs(env.work, exist_ok=True)
        FIX = Fixture(env)
        try:
            return run_cases(env, CASES)
        finally:
            FIX.close()


if __name__ == "__main__":
    sys.exit(main())
