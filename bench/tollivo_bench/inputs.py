"""Inputs: generated data from fixed seeds, the Wine installation's PE files,
nil deltas, and packages packed and laid out as the package server."""
import hashlib
import json
import math
import os
import random
import shutil
import subprocess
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


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(MiB), b""):
            h.update(chunk)
    return h.hexdigest()


def check_outputs(pkg, top, who):
    """Every file below `top` against the package's spec.json: the same set
    of paths (case-insensitive, as Windows names them), sizes and SHA-256.
    Run after the timer: each contestant is judged on the bytes it wrote."""
    with open(os.path.join(pkg.latest, "spec.json"), encoding="utf-8") as f:
        listed = json.load(f)["files"]
    got = {}
    for root, _, files in os.walk(top):
        for n in files:
            p = os.path.join(root, n)
            got[os.path.relpath(p, top).replace(os.sep, "/").lower()] = p
    assert set(got) == set(listed), "%s: files differ from spec.json (%d vs %d)" % (
        who, len(got), len(listed))
    for rel, entry in listed.items():
        p = got[rel]
        assert os.path.getsize(p) == entry["size"], "%s: size of %s" % (who, rel)
        assert sha256_file(p) == entry["hash"], "%s: SHA-256 of %s" % (who, rel)


def make_out_tree(pkg, top):
    """The package's folders below `top`, made before a timer starts (ours
    makes its folders inside its own time; the references get them free)."""
    for rel in pkg.files:
        os.makedirs(os.path.join(top, os.path.dirname(rel)), exist_ok=True)


def native_ref_decode(env):
    """bench/ref_decode.c built natively (gcc -O2) on the same upstream XZ and
    VCDIFF decoder sources that the fuzz build uses: the one-process native
    reference for the many-files cases. Built once per build folder."""
    out = os.path.join(env.work, "native", "ref_decode")
    if os.path.exists(out):
        return out
    cache = os.environ.get("TOLLIVO_CACHE", os.path.expanduser("~/.cache/tollivo"))
    sources = os.path.join(cache, "sources")
    third = os.path.join(env.work, "native", "third_party")
    os.makedirs(third, exist_ok=True)
    for prefix in ("7zip_", "xdelta3_"):
        tar = next(os.path.join(sources, n) for n in sorted(os.listdir(sources))
                   if n.startswith(prefix) and ".orig.tar." in n)
        subprocess.run(["tar", "-xf", tar, "-C", third], check=True)
    lzma = next(os.path.join(third, d, "C") for d in os.listdir(third) if "7zip" in d)
    xd3 = next(os.path.join(third, d) for d in os.listdir(third) if d.startswith("xdelta3-"))
    lzma_files = [os.path.join(lzma, f + ".c") for f in (
        "Xz", "XzDec", "XzCrc64", "XzCrc64Opt", "7zCrc", "7zCrcOpt", "Lzma2Dec", "LzmaDec", "Bra",
        "Bra86", "BraIA64", "Delta", "CpuArch", "Sha256", "Sha256Opt", "Alloc")]
    subprocess.run(["gcc", "-O2", "-w", "-DZ7_ST", "-DXD3_ENCODER=0", "-DSECONDARY_DJW=0",
                    "-DSECONDARY_FGK=0", "-DSECONDARY_LZMA=0", "-DXD3_MAIN=0", "-DSIZEOF_SIZE_T=8",
                    "-DSIZEOF_UNSIGNED_LONG_LONG=8", "-DXD3_USE_LARGEFILE64=1", "-I", lzma, "-I", xd3,
                    "-o", out + ".tmp", os.path.join(env.root, "bench", "ref_decode.c"),
                    os.path.join(xd3, "xdelta3.c")] + lzma_files + ["-lm"], check=True)
    os.replace(out + ".tmp", out)
    return out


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
