#!/usr/bin/env python3
"""Packs a folder into a Tollivo package: a description (spec.json for the
client, gameinfo.json for a game) plus one "nil" delta per file, and signs
descriptions for installers built with signing keys.

A nil delta rebuilds the file from an empty source: it is made with
`xdelta3 -e -S none -s EMPTY FILE` and compressed with `xz`. Both tools
come from Debian (packages xdelta3 and xz-utils).

Usage:
  tollivo_pack.py [--game] [--clean] [--sign KEYFILE] SOURCE VERSION OUTPUT
  tollivo_pack.py keygen KEYFILE        new Ed25519 key pair; prints the public key
  tollivo_pack.py sign KEYFILE DOCUMENT writes DOCUMENT.sig

A signature is the 64-byte Ed25519 signature (detached) over the exact bytes
of the description, stored beside it as spec.json.sig or gameinfo.json.sig.
The private key file holds the 32-byte seed as 64 hex digits (mode 0600); the
public key is printed as 64 hex digits, the form TOLLIVO_SIGNING_KEYS takes.

Packing needs only the standard library; keys and signatures use PyNaCl
(Debian's python3-nacl).
"""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile


SYSTEM_PYTHON = "/usr/bin/python3"


def signing_module():
    """nacl.signing. Debian installs python3-nacl for the system's interpreter;
    when this one (a virtualenv, another Python) lacks it, the tool runs again
    under the system's interpreter."""
    try:
        import nacl.signing
        return nacl.signing
    except ImportError:
        pass
    if (os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON)
            and os.access(SYSTEM_PYTHON, os.X_OK) and not os.environ.get("TOLLIVO_PACK_SYSTEM_PYTHON")):
        os.environ["TOLLIVO_PACK_SYSTEM_PYTHON"] = "1"
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, os.path.abspath(__file__)] + sys.argv[1:])
    raise SystemExit("PyNaCl not found (apt-get install python3-nacl)")


def keygen(path):
    """Writes a new private key file (mode 0600, never over an existing file)
    and returns the public key as 64 hex digits."""
    signing = signing_module()
    key = signing.SigningKey.generate()
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(bytes(key).hex() + "\n")
    return bytes(key.verify_key).hex()


def load_key(path):
    signing = signing_module()
    with open(path) as f:
        text = f.read().strip()
    try:
        seed = bytes.fromhex(text)
    except ValueError:
        seed = b""
    if len(seed) != 32:
        raise SystemExit(f"{path}: not a private key file (64 hex digits)")
    return signing.SigningKey(seed)


def sign(key, document):
    """Writes DOCUMENT.sig: the detached signature over the file's bytes."""
    with open(document, "rb") as f:
        data = f.read()
    signature = key.sign(data).signature
    with open(document + ".sig", "wb") as f:
        f.write(signature)
    return document + ".sig"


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


def pack(source, version, output, game=False, clean=False, signing_key=None):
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
    sig = doc + ".sig"
    if signing_key is not None:
        sign(signing_key, doc)
    elif os.path.exists(sig):
        # A signature of an earlier document would no longer match.
        os.remove(sig)
    return doc, spec


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if argv and argv[0] == "keygen":
        p = argparse.ArgumentParser(prog="tollivo_pack.py keygen",
                                    description="Write a new private key file; print the public key.")
        p.add_argument("keyfile", help="private key file to create (must not exist)")
        a = p.parse_args(argv[1:])
        try:
            print(keygen(a.keyfile))
        except FileExistsError:
            raise SystemExit(f"{a.keyfile} exists: a key is never overwritten")
        return 0
    if argv and argv[0] == "sign":
        p = argparse.ArgumentParser(prog="tollivo_pack.py sign",
                                    description="Sign a description: writes DOCUMENT.sig.")
        p.add_argument("keyfile")
        p.add_argument("document")
        a = p.parse_args(argv[1:])
        print(sign(load_key(a.keyfile), a.document))
        return 0
    p = argparse.ArgumentParser(description="Pack a folder into a Tollivo package.")
    p.add_argument("source", help="folder whose files make the package")
    p.add_argument("version", help="package version a.b.c.d")
    p.add_argument("output", help="folder that receives the description and the deltas")
    p.add_argument("--game", action="store_true", help="write gameinfo.json instead of spec.json")
    p.add_argument("--clean", action="store_true", help="empty OUTPUT first")
    p.add_argument("--sign", metavar="KEYFILE", help="sign the description with this private key")
    a = p.parse_args(argv)
    key = load_key(a.sign) if a.sign else None
    for tool in ("xdelta3", "xz"):
        if shutil.which(tool) is None:
            raise SystemExit(f"{tool} not found (apt-get install xdelta3 xz-utils)")
    doc, spec = pack(a.source, a.version, a.output, a.game, a.clean, key)
    signed = ", signed" if key is not None else ""
    print(f"{doc}: {len(spec['files'])} files, version {spec['head']}{signed}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
