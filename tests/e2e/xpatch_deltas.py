#!/usr/bin/env python3
"""xpatch.exe against deltas made by the real xdelta3 and xz.

Every delta is made here with Debian's tools (`xdelta3 -e -S none -s EMPTY`
then `xz`), applied with xpatch.exe under Wine, and the rebuilt file is
compared byte for byte. Broken deltas (bad XZ check, cut short, copying
from a source the empty file does not have) must exit 2 and leave no target.

The work folder must lie inside the repository, which the Wine prefix maps
as drive P:.
"""
import os
import random
import shutil
import subprocess
import sys

from installer_common import sha256
from tollivo_e2e import env as e2e_env
from tollivo_e2e.env import parse_args

FAILURES = []


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print("FAIL: " + message, flush=True)
    return condition


class Env(e2e_env.Env):
    """The harness's environment; xpatch.exe reads and writes below the work
    folder, which must lie inside the repository (drive P:)."""

    def __init__(self, args):
        super().__init__(args)
        self.exe = os.path.join(self.bin, "xpatch.exe")
        if os.path.commonpath([self.root, self.work]) != self.root:
            sys.exit("the work folder must be inside the repository (drive P:)")

    def win(self, path):
        return self.win_path_of(path)

    def path(self, name):
        return os.path.join(self.work, name)

    def xpatch(self, source, delta, target):
        proc = subprocess.run([self.wine_run, self.exe, self.win(source), self.win(delta),
                               self.win(target)], capture_output=True, text=True, timeout=600)
        return proc.returncode, proc.stdout + proc.stderr


def make_delta(env, name, target_bytes, source_name="EMPTY"):
    target = env.path(name + ".target")
    with open(target, "wb") as f:
        f.write(target_bytes)
    vcd = env.path(name + ".vcd")
    subprocess.run(["xdelta3", "-e", "-f", "-S", "none", "-s", env.path(source_name), target, vcd],
                   check=True)
    subprocess.run(["xz", "-f", vcd], check=True)
    return target, vcd + ".xz"


def expect_rebuild(env, name, target_bytes, stale=None):
    target, delta = make_delta(env, name, target_bytes)
    out = env.path(name + ".out")
    if stale is not None:
        with open(out, "wb") as f:
            f.write(stale)
    code, text = env.xpatch(env.path("EMPTY"), delta, out)
    if check(code == 0, "%s: exit %d: %s" % (name, code, text.strip())):
        check(os.path.getsize(out) == len(target_bytes) and sha256(out) == sha256(target),
              "%s: rebuilt bytes differ" % name)
    print("ok   %s (%d bytes, delta %d)" % (name, len(target_bytes), os.path.getsize(delta)),
          flush=True)
    return delta


def expect_failure(env, name, delta, source="EMPTY"):
    out = env.path(name + ".out")
    code, text = env.xpatch(env.path(source), delta, out)
    check(code == 2, "%s: expected exit 2, got %d: %s" % (name, code, text.strip()))
    check(not os.path.exists(out), "%s: a failed run left a target behind" % name)
    print("ok   %s fails: %s" % (name, text.strip().splitlines()[0] if text.strip() else ""),
          flush=True)


def text_bytes(size, seed):
    rng = random.Random(seed)
    words = ["alpha", "delta", "window", "source", "target", "block", "vcdiff", "tollivo"]
    parts, total = [], 0
    while total < size:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(3, 12))) + "\n"
        parts.append(line)
        total += len(line)
    return "".join(parts).encode()[:size]


def mixed_bytes(size, seed):
    """Random runs, repeats of earlier runs and text: several windows of
    everything the encoder emits (adds, runs, copies)."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        kind = rng.randint(0, 2)
        n = rng.randint(1000, 400000)
        if kind == 0:
            out += rng.randbytes(n)
        elif kind == 1 and len(out) > n:
            start = rng.randint(0, len(out) - n)
            out += out[start:start + n]
        else:
            out += bytes([rng.randint(0, 255)]) * (n // 8)
    return bytes(out[:size])


def corrupt_check(data):
    """Flips one bit of the last block's integrity check (single-block xz)."""
    backward = int.from_bytes(data[-8:-4], "little")
    index_size = (backward + 1) * 4
    check_size = {0: 0, 1: 4, 4: 8, 10: 32}[data[7] & 0x0F]
    pos = len(data) - 12 - index_size - check_size
    bad = bytearray(data)
    bad[pos] ^= 0x01
    return bytes(bad)


def main():
    env = Env(parse_args())
    for tool in ("xdelta3", "xz"):
        if shutil.which(tool) is None:
            sys.exit("%s is not installed" % tool)
    shutil.rmtree(env.work, ignore_errors=True)
    os.makedirs(env.work)
    open(env.path("EMPTY"), "wb").close()

    expect_rebuild(env, "empty", b"")
    expect_rebuild(env, "one_byte", b"\x7f")
    eight = expect_rebuild(env, "eight_mib", text_bytes(8 * 1024 * 1024, 1))
    expect_rebuild(env, "incompressible", os.urandom(3 * 1024 * 1024 + 5))
    expect_rebuild(env, "several_windows", mixed_bytes(21 * 1024 * 1024 + 77, 2))
    expect_rebuild(env, "over_longer_file", b"short new content\n", stale=b"x" * 100000)

    with open(eight, "rb") as f:
        good = f.read()
    bad_check = env.path("bad_check.xz")
    with open(bad_check, "wb") as f:
        f.write(corrupt_check(good))
    expect_failure(env, "bad_xz_check", bad_check)

    for name, cut in (("truncated_half", len(good) // 2), ("truncated_last_byte", len(good) - 1)):
        path = env.path(name + ".xz")
        with open(path, "wb") as f:
            f.write(good[:cut])
        expect_failure(env, name, path)

    # A delta against a real source, applied to the empty file instead.
    source_bytes = mixed_bytes(300000, 3)
    with open(env.path("SOURCE"), "wb") as f:
        f.write(source_bytes)
    _, copying = make_delta(env, "copying", source_bytes[:1000] + b"changed" + source_bytes[1000:],
                            source_name="SOURCE")
    expect_failure(env, "copy_from_missing_source", copying)

    expect_failure(env, "missing_delta", env.path("no_such.xz"))
    expect_failure(env, "missing_source", eight, source="NO_SUCH_SOURCE")

    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        return 1
    print("all xpatch cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
