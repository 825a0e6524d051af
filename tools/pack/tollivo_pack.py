#!/usr/bin/env python3
"""Packs a folder into a Tollivo package and publishes it as a release: a
description (spec.json for the client, gameinfo.json for a game) plus one
"nil" delta per file, signed for installers built with signing keys.

A nil delta rebuilds the file from an empty source: it is made with
`xdelta3 -e -S none -s EMPTY FILE` and compressed with `xz`. Both tools
come from Debian (packages xdelta3 and xz-utils).

Usage:
  tollivo_pack.py [--game] [--sign KEYFILE]... [--expires DAYS] [--keep K | --clean]
                  [--previous FOLDER] SOURCE VERSION OUTPUT
  tollivo_pack.py keygen KEYFILE          new Ed25519 key pair; prints the public key
  tollivo_pack.py sign KEYFILE... DOCUMENT  writes DOCUMENT.sig, one signature per key

Updates. With --previous FOLDER (the earlier release's files), each file
whose content differs from the earlier file of the same path gets a second
delta, `xdelta3 -e -S none -s OLD NEW` compressed with xz, listed with
"source" = the earlier file's SHA-256: an installer whose installed copy has
that hash downloads it instead of the whole file.

Releases. A delta is named after its content: the SHA-256 of the file's
path, a zero byte and the delta's bytes, as 64 hex digits, + ".nil.xz". A
name therefore never stands for other bytes, and a cache that still holds
an older delta under a name serves the right bytes. A release goes next to
the earlier ones in OUTPUT, each file written under a temporary name and
renamed: the deltas first, then the record of the release
(releases.json), then the signature, then the description, so an installer
that reads the new description finds every delta it names. The signature
file carries the new description's signatures followed by the previous
release's, so a reader that still gets the previous description (a cache
between) finds a signature for it too. Nothing in OUTPUT is removed before
the new release is in place; --keep K then removes the deltas of all but
the last K releases recorded (never one the live description names), and
--clean leaves only the new release in OUTPUT.

A signature is a 64-byte Ed25519 signature (detached) over the exact bytes of
the description; the signature file (spec.json.sig, gameinfo.json.sig) holds
one or more of them, one after the other. A signed description also states
its type ("client" or "game") and, with --expires DAYS, an expiry time
("expires", seconds since 1970 UTC) inside the signed bytes; installers with
keys refuse a description without both. The private key file holds the
32-byte seed as 64 hex digits (mode 0600); the public key is printed as 64
hex digits, the form TOLLIVO_SIGNING_KEYS takes.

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
import time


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


SIGNATURE_BYTES = 64
# The installers read at most this many signatures from one file.
MAX_SIGNATURES = 16
RECORD = "releases.json"
DAY = 86400


def signatures_of(keys, data):
    """One detached signature per key over data, in the keys' order."""
    return b"".join(key.sign(data).signature for key in keys)


def write_atomic(path, data):
    """Writes data under a temporary name beside path, then renames it over
    path: a reader sees the old file or the new one, never a part."""
    tmp = os.path.join(os.path.dirname(path), ".%s.tmp-%d" % (os.path.basename(path), os.getpid()))
    with open(tmp, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def sign(keys, document):
    """Writes DOCUMENT.sig: one signature per key over the file's bytes."""
    if not isinstance(keys, (list, tuple)):
        keys = [keys]
    with open(document, "rb") as f:
        data = f.read()
    write_atomic(document + ".sig", signatures_of(keys, data))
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


def delta_name(key, delta_path):
    """The delta's name after its content: SHA-256 of the file's key (its
    lower-case path), a zero byte and the delta's bytes. The key keeps two
    files of equal content from sharing one delta (the installer fetches one
    delta per file); an unchanged file keeps its name from release to
    release. Flat and URL-safe: the installer appends it to the package URL."""
    h = hashlib.sha256(key.encode("utf-8") + b"\0")
    with open(delta_path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest() + ".nil.xz"


def make_nil_delta(source, target, empty):
    make_delta(empty, source, target)


def make_delta(old, new, target):
    """VCDIFF of new against old (xdelta3, no secondary compressor: the
    installers' decoder has none), compressed with xz into target."""
    vcdiff = target + ".vcdiff"
    subprocess.run(["xdelta3", "-e", "-f", "-S", "none", "-s", old, new, vcdiff],
                   check=True)
    # xz -f replaces vcdiff by vcdiff.xz
    subprocess.run(["xz", "-z", "-f", "-6", vcdiff], check=True)
    os.replace(vcdiff + ".xz", target)


def source_delta_name(key, source_hash, delta_path):
    """A delta from an earlier content is named like a nil delta, with that
    content's SHA-256 in what is hashed (the same bytes against another
    source would make another file) and ".src.xz" at the end."""
    h = hashlib.sha256(key.encode("utf-8") + b"\0" + source_hash.encode("ascii") + b"\0")
    with open(delta_path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest() + ".src.xz"


def previous_files(previous):
    """{lower-case key: path} of the earlier release's files."""
    if previous is None:
        return {}
    if not os.path.isdir(previous):
        raise SystemExit(f"not a folder: {previous}")
    files, _ = collect(previous)
    return {rel.lower(): os.path.join(previous, *rel.split("/")) for rel in files}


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


def read_record(output):
    try:
        with open(os.path.join(output, RECORD), encoding="utf-8") as f:
            record = json.load(f)
        if isinstance(record.get("releases"), list):
            return record
    except (OSError, ValueError, AttributeError):
        pass
    return {"releases": []}


def live_deltas(doc):
    """Delta names the description at doc names (none when it is missing or
    unreadable)."""
    try:
        with open(doc, encoding="utf-8") as f:
            spec = json.load(f)
        return {d["name"] for v in spec["files"].values() for d in v.get("deltas", [])
                if isinstance(d, dict) and isinstance(d.get("name"), str)}
    except (OSError, ValueError, KeyError, AttributeError, TypeError):
        return set()


def previous_signatures(doc, record, new_document):
    """The signatures to keep after the new ones: those of the description
    being replaced (the first `signatures` of its signature file, as its
    release record says; the whole file when unrecorded). When the
    description is published again unchanged, what its file carried stays."""
    try:
        with open(doc, "rb") as f:
            same = f.read() == new_document
        with open(doc + ".sig", "rb") as f:
            old = f.read()
    except OSError:
        return b""
    if not old or len(old) % SIGNATURE_BYTES:
        return b""
    count = record["releases"][-1].get("signatures") if record["releases"] else None
    if not isinstance(count, int) or count <= 0:
        return b"" if same else old
    return old[count * SIGNATURE_BYTES:] if same else old[:count * SIGNATURE_BYTES]


def prune(output, doc_name, keep=None, only_release=None):
    """Removes the deltas of releases older than the last `keep` recorded ones
    (never one the live description names) and drops their records; with
    only_release (the release just published) leaves nothing in OUTPUT but
    that release. Returns the removed names."""
    record = read_record(output)
    releases = record["releases"]
    live = live_deltas(os.path.join(output, doc_name))
    removed = []
    if only_release is not None:
        wanted = set(only_release["deltas"]) | live | {doc_name, doc_name + ".sig", RECORD}
        for name in sorted(os.listdir(output)):
            if name in wanted:
                continue
            path = os.path.join(output, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
            removed.append(name)
        record["releases"] = [only_release]
    elif keep is not None:
        kept, dropped = releases[-keep:], releases[:-keep]
        needed = live.union(*[set(r["deltas"]) for r in kept])
        for release in dropped:
            for name in release["deltas"]:
                path = os.path.join(output, name)
                if name not in needed and os.path.isfile(path):
                    os.remove(path)
                    removed.append(name)
        record["releases"] = kept
    else:
        return removed
    write_atomic(os.path.join(output, RECORD),
                 (json.dumps(record, indent=2) + "\n").encode("utf-8"))
    return removed


def pack(source, version, output, game=False, clean=False, signing_key=None, expires_days=None,
         keep=None, signing_keys=None, now=None, previous=None):
    """Packs source as release `version` into output (see the module's text).
    signing_keys: private keys to sign with (signing_key: one of them).
    previous: the earlier release's folder; each file whose content differs
    from the earlier file of the same path also gets a delta from it."""
    if not os.path.isdir(source):
        raise SystemExit(f"not a folder: {source}")
    if not version_ok(version):
        raise SystemExit(f"bad version (want a.b.c.d, 0..65535, not all zero): {version}")
    keys = list(signing_keys or [])
    if signing_key is not None:
        keys.insert(0, signing_key)
    if len(keys) > MAX_SIGNATURES // 2:
        raise SystemExit(f"at most {MAX_SIGNATURES // 2} signing keys")
    if keys and expires_days is None:
        raise SystemExit("a signed description needs --expires DAYS (installers with keys refuse "
                         "one without an expiry time)")
    if expires_days is not None and expires_days <= 0:
        raise SystemExit("--expires wants a positive number of days")
    if keep is not None and keep < 1:
        raise SystemExit("--keep wants at least 1")
    source = os.path.abspath(source)
    output = os.path.abspath(output)
    earlier = previous_files(previous)
    if output == source or output.startswith(source + os.sep):
        raise SystemExit("OUTPUT must not lie inside SOURCE")
    os.makedirs(output, exist_ok=True)
    now = int(time.time()) if now is None else now

    files, folders = collect(source)
    paths = {}
    for rel in files:
        key = rel.lower()
        if key in paths:
            raise SystemExit(f"two files differ only in case: {paths[key]} and {rel}")
        paths[key] = rel

    spec = {"type": "game" if game else "client"}
    if expires_days is not None:
        spec["expires"] = now + int(expires_days * DAY)
    spec.update({"head": version, "folders": [f.lower() for f in folders], "files": {}})
    release = {"version": version, "published": now, "deltas": [], "signatures": len(keys)}
    # Deltas are made below OUTPUT (one file system, so each is renamed into
    # place), under a name no installer asks for.
    staging = tempfile.mkdtemp(prefix=".staging-", dir=output)
    try:
        empty = os.path.join(staging, "EMPTY")
        open(empty, "wb").close()
        for rel in files:
            path = os.path.join(source, *rel.split("/"))
            made = os.path.join(staging, "delta")
            make_nil_delta(path, made, empty)
            name = delta_name(rel.lower(), made)
            target = os.path.join(output, name)
            # An existing file of that name holds these very bytes, unless it
            # was damaged: then it is replaced.
            if not (os.path.isfile(target) and delta_name(rel.lower(), target) == name):
                with open(made, "rb") as f:
                    os.fsync(f.fileno())
                os.replace(made, target)
            content = sha256_of(path)
            deltas = [{"source": "nil", "name": name, "size": os.path.getsize(target)}]
            release["deltas"].append(name)
            old = earlier.get(rel.lower())
            old_hash = sha256_of(old) if old else None
            if old_hash is not None and old_hash != content:
                made = os.path.join(staging, "delta")
                make_delta(old, path, made)
                name = source_delta_name(rel.lower(), old_hash, made)
                target = os.path.join(output, name)
                if not (os.path.isfile(target)
                        and source_delta_name(rel.lower(), old_hash, target) == name):
                    with open(made, "rb") as f:
                        os.fsync(f.fileno())
                    os.replace(made, target)
                deltas.append({"source": old_hash, "name": name, "size": os.path.getsize(target)})
                release["deltas"].append(name)
            spec["files"][rel] = {
                "size": os.path.getsize(path),
                "hash": content,
                "deltas": deltas,
            }
    finally:
        shutil.rmtree(staging, ignore_errors=True)

    doc = os.path.join(output, "gameinfo.json" if game else "spec.json")
    document = (json.dumps(spec, indent=2, ensure_ascii=False) + "\n").encode("utf-8")
    record = read_record(output)
    carried = previous_signatures(doc, record, document) if keys else b""
    carried = carried[:(MAX_SIGNATURES - len(keys)) * SIGNATURE_BYTES]
    record["releases"].append(release)
    write_atomic(os.path.join(output, RECORD),
                 (json.dumps(record, indent=2) + "\n").encode("utf-8"))
    if keys:
        write_atomic(doc + ".sig", signatures_of(keys, document) + carried)
    elif os.path.exists(doc + ".sig"):
        # A signature of an earlier document would no longer match.
        os.remove(doc + ".sig")
    write_atomic(doc, document)
    if clean:
        prune(output, os.path.basename(doc), only_release=release)
    elif keep is not None:
        prune(output, os.path.basename(doc), keep=keep)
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
                                    description="Sign a description: writes DOCUMENT.sig, "
                                                "one signature per key.")
        p.add_argument("keyfile", nargs="+")
        p.add_argument("document")
        a = p.parse_args(argv[1:])
        print(sign([load_key(k) for k in a.keyfile], a.document))
        return 0
    p = argparse.ArgumentParser(description="Pack a folder into a Tollivo package and publish "
                                            "it as a release into OUTPUT.")
    p.add_argument("source", help="folder whose files make the package")
    p.add_argument("version", help="package version a.b.c.d")
    p.add_argument("output", help="folder that receives the description and the deltas")
    p.add_argument("--game", action="store_true", help="write gameinfo.json instead of spec.json")
    p.add_argument("--sign", metavar="KEYFILE", action="append", default=[],
                   help="sign the description with this private key (once per key)")
    p.add_argument("--expires", metavar="DAYS", type=float,
                   help="the description stops being valid DAYS from now (signed packages)")
    p.add_argument("--previous", metavar="FOLDER",
                   help="the earlier release's files: each changed file also gets a delta "
                        "from its earlier content")
    group = p.add_mutually_exclusive_group()
    group.add_argument("--keep", metavar="K", type=int,
                       help="afterwards remove the deltas of all but the last K releases")
    group.add_argument("--clean", action="store_true",
                       help="afterwards leave nothing in OUTPUT but this release")
    a = p.parse_args(argv)
    keys = [load_key(k) for k in a.sign]
    for tool in ("xdelta3", "xz"):
        if shutil.which(tool) is None:
            raise SystemExit(f"{tool} not found (apt-get install xdelta3 xz-utils)")
    doc, spec = pack(a.source, a.version, a.output, a.game, a.clean, None, a.expires, a.keep,
                     keys, previous=a.previous)
    signed = ", signed (%d key%s)" % (len(keys), "" if len(keys) == 1 else "s") if keys else ""
    expires = ""
    if "expires" in spec:
        expires = ", expires " + time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(spec["expires"]))
    print(f"{doc}: {len(spec['files'])} files, version {spec['head']}{signed}{expires}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
