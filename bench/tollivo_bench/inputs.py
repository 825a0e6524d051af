"""Inputs: generated data from fixed seeds, the Wine installation's PE files,
nil deltas, and packages packed and laid out as the package server."""
import json
import math
import os
import random
import shutil
import time

# PYTHONPATH (bench/run): tools/pack.
import tollivo_pack

from . import MiB, PACKAGE_PATH

# Real executable data: the PE files Wine installs for 32-bit programs.
PE_DIRS = ["/usr/lib/i386-linux-gnu/wine/i386-windows", "/usr/lib/wine/i386-windows"]


_POOL = None


def text_pool():
    """2 MiB of word-like text from a fixed seed: the compressible material."""
    global _POOL
    if _POOL is None:
        rng = random.Random(77)
        words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
                 for _ in range(4096)]
        out = bytearray()
        while len(out) < 2 * MiB:
            out += b" ".join(rng.choice(words) for _ in range(1000)) + b"\n"
        _POOL = bytes(out)
    return _POOL


def mixed_bytes(rng, size):
    """Half compressible (text), half incompressible (random), in 64 KiB runs."""
    pool = text_pool()
    out = bytearray()
    while len(out) < size:
        n = min(64 * 1024, size - len(out))
        if rng.random() < 0.5:
            out += rng.randbytes(n)
        else:
            o = rng.randrange(len(pool) - n)
            out += pool[o:o + n]
    return bytes(out)


def write_synthetic(path, size, seed):
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    rng = random.Random(seed)
    with open(path + ".tmp", "wb") as f:
        left = size
        while left:
            n = min(16 * MiB, left)
            f.write(mixed_bytes(rng, n))
            left -= n
    os.replace(path + ".tmp", path)


def pe_files():
    """(path, size) of the installed PE files, in a fixed order."""
    out = []
    for d in PE_DIRS:
        if os.path.isdir(d):
            for n in sorted(os.listdir(d)):
                p = os.path.join(d, n)
                if os.path.isfile(p) and n.lower().endswith((".dll", ".exe", ".drv", ".sys", ".ocx")):
                    out.append((p, os.path.getsize(p)))
            break
    return out


def make_delta(src, delta, empty):
    if os.path.exists(delta):
        return
    tmp = delta + ".part"
    tollivo_pack.make_nil_delta(src, tmp, empty)
    os.replace(tmp, delta)


def same_file(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(MiB), fb.read(MiB)
            if x != y:
                return False
            if not x:
                return True


def tree_files(top):
    out = {}
    for root, _, files in os.walk(top):
        for n in files:
            p = os.path.join(root, n)
            out[os.path.relpath(p, top)] = os.path.getsize(p)
    return out


class Package:
    """A package built from a content folder and served by nginx."""

    def __init__(self, env, key, make_content):
        self.dir = os.path.join(env.work, "pkg-" + key)
        self.content = os.path.join(self.dir, "content")
        self.serve = os.path.join(self.dir, "serve")
        self.latest = os.path.join(self.serve, *PACKAGE_PATH.split("/"))
        stamp = os.path.join(self.dir, "packed")
        if not os.path.exists(stamp):
            shutil.rmtree(self.dir, ignore_errors=True)
            os.makedirs(self.content)
            make_content(self.content)
            # The package must carry the client's launcher files.
            for exe in ("halcyte_shell.exe", "updater.exe"):
                shutil.copy(os.path.join(env.build, "sample_client", exe), self.content)
            t0 = time.time()
            print("  packing %s ..." % key, flush=True)
            tollivo_pack.pack(self.content, "1.0.0.0", self.latest, clean=True)
            for n in ("apps.json", "deps.json"):
                with open(os.path.join(self.serve, n), "w") as f:
                    f.write('{"%s": []}\n' % n[:-5])
            print("  packed %s in %.0f s" % (key, time.time() - t0), flush=True)
            open(stamp, "w").close()
        with open(os.path.join(self.latest, "spec.json"), encoding="utf-8") as f:
            self.spec = json.load(f)
        self.files = {rel: v["size"] for rel, v in self.spec["files"].items()}
        self.deltas = {rel: v["deltas"][0]["name"] for rel, v in self.spec["files"].items()}
        self.total = sum(self.files.values())


def synthetic_content(count, total, low=None, high=None, seed=3003):
    """count files: sizes uniform in [low, high] when given, else spread like
    a real client (many small files, a few large) to `total` bytes."""
    def make(content):
        rng = random.Random(seed)
        if low is not None:
            sizes = [rng.randint(low, high) for _ in range(count)]
        else:
            weights = [rng.paretovariate(1.2) for _ in range(count)]
            scale = total / sum(weights)
            sizes = [max(1, int(w * scale)) for w in weights]
            sizes[-1] = max(1, sizes[-1] + total - sum(sizes))
        for i, size in enumerate(sizes):
            write_synthetic(os.path.join(content, "dir%02d" % (i % 40), "file%05d.dat" % i), size,
                            seed + i)
    return make


def real_content(count, near):
    """The `count` installed PE files whose sizes are closest to `near`."""
    def make(content):
        pes = sorted(pe_files(), key=lambda ps: (abs(math.log(max(ps[1], 1) / near)), ps[0]))[:count]
        if len(pes) < count:
            raise SystemExit("not enough PE files for the real-files case")
        for i, (p, _) in enumerate(sorted(pes)):
            dst = os.path.join(content, "dir%02d" % (i % 10), os.path.basename(p))
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            shutil.copy(p, dst)
    return make
