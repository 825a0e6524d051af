#!/usr/bin/env python3
"""Packs a folder into a Tollivo package: a description (spec.json for the
client, gameinfo.json for a game) plus one "nil" delta per file.

A nil delta rebuilds the file from an empty source: it is made with
`xdelta3 -e -S none -s EMPTY FILE` and compressed with `xz`. Both tools
come from Debian (packages xdelta3 and xz-utils).

Usage:
  tollivo_pack.py [--game] [--clean] SOURCE VERSION OUTPUT

Standard library only.
"""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile


def version_ok(text):
    parts = text.split(".")
    if len(parts) != 4:
        return False
    try:
        values = [int(p) for p in parts]
    except ValueError:
        return False
    return all(0 <= v <= 65535 for v in values) and any(values)


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def delta_name(key):
    # Flat, URL-safe and stable: the server serves every delta from one folder
    # and the installer appends the name to the package URL unencoded.
    return hashlib.sha256(key.encode("utf-8")).hexdigest()[:24] + ".nil.xz"


def make_nil_delta(source, target, empty):
    vcdiff = target + ".vcdiff"
    subprocess.run(["xdelta3", "-e", "-f", "-S", "none", "-s", empty, source, vcdiff],
                   check=True)
    # xz -f replaces vcdiff by vcdiff.xz
    subprocess.run(["xz", "-z", "-f", "-6", vcdiff], check=True)
    os.replace(vcdiff + ".xz", target)


def collect(source):
    """Relative paths (with '/') of every file and folder below source."""
    files, folders = [], []
    for root, dirs, names in os.walk(source):
        dirs.sort()
        rel_root = os.path.relpath(root, source)
        for d in dirs:
            folders.append(os.path.normpath(os.path.join(rel_root, d)).replace(os.sep, "/"))
        for n in sorted(names):
            files.append(os.path.normpath(os.path.join(rel_root, n)).replace(os.sep, "/"))
    return files, folders


def pack(source, version, output, game=False, clean=False):
    if not os.path.isdir(source):
        raise SystemExit(f"not a folder: {source}")
    if not version_ok(version):
        raise SystemExit(f"bad version (want a.b.c.d, 0..65535, not all zero): {version}")
    source = os.path.abspath(source)
    output = os.path.abspath(output)
    if output == source or output.startswith(source + os.sep):
        raise SystemExit("OUTPUT must not lie inside SOURCE")
    if clean and os.path.isdir(output):
        shutil.rmtree(output)
    os.makedirs(output, exist_ok=True)

    files, folders = collect(source)
    keys = {}
    for rel in files:
        key = rel.lower()
        if key in keys:
            raise SystemExit(f"two files differ only in case: {keys[key]} and {rel}")
        keys[key] = rel

    spec = {"head": version, "folders": [f.lower() for f in folders], "files": {}}
    with tempfile.TemporaryDirectory() as tmp:
        empty = os.path.join(tmp, "EMPTY")
        open(empty, "wb").close()
        for rel in files:
            path = os.path.join(source, *rel.split("/"))
            name = delta_name(rel.lower())
            target = os.path.join(output, name)
            make_nil_delta(path, target, empty)
            spec["files"][rel] = {
                "size": os.path.getsize(path),
                "hash": sha256_of(path),
                "deltas": [{"source": "nil", "name": name, "size": os.path.getsize(target)}],
            }
    doc = os.path.join(output, "gameinfo.json" if game else "spec.json")
    with open(doc, "w", encoding="utf-8") as f:
        json.dump(spec, f, indent=2, ensure_ascii=False)
        f.write("\n")
    return doc, spec


def main(argv=None):
    p = argparse.ArgumentParser(description="Pack a folder into a Tollivo package.")
    p.add_argument("source", help="folder whose files make the package")
    p.add_argument("version", help="package version a.b.c.d")
    p.add_argument("output", help="folder that receives the description and the deltas")
    p.add_argument("--game", action="store_true", help="write gameinfo.json instead of spec.json")
    p.add_argument("--clean", action="store_true", help="empty OUTPUT first")
    a = p.parse_args(argv)
    for tool in ("xdelta3", "xz"):
        if shutil.which(tool) is None:
            raise SystemExit(f"{tool} not found (apt-get install xdelta3 xz-utils)")
    doc, spec = pack(a.source, a.version, a.output, a.game, a.clean)
    print(f"{doc}: {len(spec['files'])} files, version {spec['head']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
