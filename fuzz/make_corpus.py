#!/usr/bin/env python3
"""Writes the seed corpora of the fuzzers into fuzz/corpus/<name>/.

The seeds are committed; run this only to regenerate them. The patch seeds
need the xdelta3 and xz programs (Debian packages xdelta3 and xz-utils).
"""
import os
import shutil
import struct
import subprocess
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def write(name, seeds):
    folder = os.path.join(CORPUS, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for i, seed in enumerate(seeds):
        if isinstance(seed, str):
            seed = seed.encode("utf-8")
        with open(os.path.join(folder, "seed_%02d" % i), "wb") as f:
            f.write(seed)


def url_seeds():
    return [
        "web://h",
        "web://h:8080/a/b?x=1&y=%41#f",
        "http://127.0.0.1:8750/apps/0/master/packages/latest/spec.json",
        "http://user:pass@host/p",
        "http://user@host/p",
        "http://[::1]:80/p?q=%2F%zz&r=",
        "w3b://h",
        "web:/h",
        "web://h/p?flag",
        "a b/c",
        "core%20.dll.xz",
        "x://@h@i/?=&a=b=c#",
    ]


def header_seeds():
    size = struct.pack("<Q", 10 * 4194304 + 5)
    return [
        size + b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4194304-8388607/41943045\r\n"
        b"Content-Length: 4194304\r\n\r\n",
        size + b"HTTP/1.1 200 OK\r\nContent-Length: 123\r\nLast-Modified: Tue, 15 Nov 1994 08:12:31 GMT\r\n\r\n",
        size + b"HTTP/1.1 301 Moved\r\nLocation: /x\r\n\r\nHTTP/1.0 200 \r\ncontent-length: 5\r\n",
        size + b"HTTP/1.1 200\r\nContent-Range: bytes 41943040-41943044/41943045\r\n",
        size + b"HTTP/2.0 100 Continue\r\n\r\nHTTP/1.1 304 Not Modified\r\nX:  spaced\r\n:empty\r\nnocolon\r\n",
        size + b"Content-Range: 5-1\r\nContent-Range: bytes 9-\r\nLast-Modified: garbage\r\n",
    ]


def version_seeds():
    return [
        struct.pack("<Q", 0x0001000200030004) + b"1.2.3.4",
        b"1.2.3.4",
        b"1.2.3",
        b"0.0.0.0",
        b" +1.-2. 3.65536.9",
        b"65535.65535.65535.65535",
        b"2147483648.99999999999.-2147483649.x",
        b"...",
    ]


def path_seeds():
    texts = [
        "C:\\a\\\\b\\.\\c", "C:/a/b/../c", "a/../b", "C:\\x\\..\\..\\y", "a/b/..", "../a",
        "\\\\server\\share", "C:/ProgramData|TollivoManager|logs|setup.exe.log",
        "C:\\Program Files\\Tollivo|..\\..\\Windows|~|x", "a|~|b|/|c", "/../x", "x" * 300 + "|y",
    ]
    out = []
    for i, t in enumerate(texts):
        out.append(bytes([i * 37 & 0xFF, 0x80 if i % 2 else 0]) + t.encode())
    return out


def block_index_seeds():
    def index(size, time, bits, valid=True):
        b = bytearray(4096)
        b[0:4] = b"ST00"
        struct.pack_into("<QQ", b, 8, size, time)
        for i in bits:
            b[1024 + i // 8] |= 1 << (i % 8)
        if valid:
            struct.pack_into("<I", b, 4, zlib.crc32(bytes(b[8:]), 0xFFFFFFFF) & 0xFFFFFFFF)
        return bytes(b)

    tail = struct.pack("<QQQ", 4194305, 4194304, 1) + struct.pack("<HH", 3, 6143)
    return [
        index(10 * 4194304, 1700000000, [0, 1, 2]) + tail,
        index(4194304 + 1, 1700000000, [1]),
        index(0, 0, [], valid=False),
        index(25769803776, 5, range(0, 6144, 7)) + struct.pack("<QQQ", 25769803776, 25765609472, 4194304),
        index(25769803777, 5, [0]),
        bytes(4096),
    ]


def spec_seeds():
    docs = [
        '{"head":"1.2.3.4","folders":["bin",3,"data"],"files":{"Bin/App.DLL":{"size":12,"hash":"ab",'
        '"deltas":[{"source":"nil","name":"app.dll.xz","size":7},{"source":"ab","name":"app.ab","size":2}]},'
        '"readme.txt":{"size":"12","hash":"x"},"data/x.bin":{"size":5,"hash":"h","deltas":{}}}}',
        '{"head":"1.2.3","files":{}}',
        '{"head":"0.0.0.0","files":{}}',
        '{"head":"1.0.0.0","folders":"x","files":{}}',
        '{"head":"1.0.0.0","files":[]}',
        '{"head":"1.0.0.0","files":{"a.txt":{"size":1,"hash":"h"},"A.TXT":{"size":2,"hash":"i"}}}',
        '{"head":"1.0.0.0","files":{"../evil.exe":{"size":1,"hash":"h"}}}',
        '{"head":"1.0.0.0","files":{"ok.exe":{"size":1,"hash":"h","deltas":[{"source":"nil","name":"..\\\\x","size":1}]}}}',
        '{"head":"1.0.0.0","files":{"C:/Windows/x.dll":{"size":1,"hash":"h"}}}',
        '{"head":"1.0.0.0","files":{"a/.. /b":{"size":1,"hash":"h"}}}',
        '{"head":"1.0.0.0","files":{"x":{"size":1,"hash":"h","deltas":[{"source":"nil","name":"a","size":1},'
        '{"source":"nil","size":2},{"name":"b"},5]}}}',
        '{"head":"1.0.0.0","files":{"big":{"size":9223372036854775807,"hash":"h"},"neg":{"size":-5,"hash":"h"},'
        '"real":{"size":1.5,"hash":"h"}}}',
    ]
    return [bytes([i * 23 & 0xFF]) + d.encode() for i, d in enumerate(docs)]


def xpatch_seeds():
    tmp = tempfile.mkdtemp()
    try:
        empty = os.path.join(tmp, "empty")
        open(empty, "wb").close()
        targets = {
            "small": b"hello, patch engine\n" * 3,
            "one": b"x",
            "multi": bytes((i * 7919 >> 3) & 0xFF for i in range(40000)),
        }
        seeds = []
        for name, data in targets.items():
            target = os.path.join(tmp, name)
            with open(target, "wb") as f:
                f.write(data)
            delta = target + ".vcdiff"
            args = ["xdelta3", "-e", "-f", "-S", "none", "-s", empty]
            if name == "multi":
                args += ["-W", "16384"]
            subprocess.run(args + [target, delta], check=True)
            vcdiff = open(delta, "rb").read()
            xz = subprocess.run(["xz", "-c", "--check=crc64", delta], check=True,
                                stdout=subprocess.PIPE).stdout
            seeds.append(b"\x01\x00" + vcdiff)   # wrapped by the fuzzer
            seeds.append(b"\x00\x00" + xz)       # a real delta file
            seeds.append(b"\x0b\x05" + vcdiff)   # cancelled after 2 steps, short reads
        # A VCDIFF longer than the engine's decoded buffer (3 MiB of ADDs,
        # xdelta3 without compression): the engine decodes its XZ on a second
        # thread. Whole, cut short, and cancelled after 6 steps.
        wide = os.path.join(tmp, "wide")
        with open(wide, "wb") as f:
            f.write((bytes(range(251)) * (3 * 1024 * 1024 // 251 + 1))[:3 * 1024 * 1024 + 5])
        subprocess.run(["xdelta3", "-e", "-f", "-0", "-S", "none", "-s", empty, wide,
                        wide + ".vcdiff"], check=True)
        wide_xz = subprocess.run(["xz", "-c", "--check=crc64", wide + ".vcdiff"], check=True,
                                 stdout=subprocess.PIPE).stdout
        seeds.append(b"\x00\x00" + wide_xz)
        seeds.append(b"\x00\x00" + wide_xz[:len(wide_xz) * 2 // 3])
        seeds.append(b"\x1a\x00" + wide_xz)
        seeds.append(b"\x01\x00")               # empty VCDIFF: no window, a failure
        seeds.append(b"\x00\x00" + b"\xfd7zXZ\x00garbage")
        # A VCDIFF header declaring a 3.4 GB application header: xdelta3
        # asks for that much memory before reading it.
        seeds.append(bytes.fromhex("0100d6c3c400048cf4919100010108cb000101"
                                   "08cb86ff807886ff80010078 02".replace(" ", "")))
        return seeds
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    write("url", url_seeds())
    write("http_header", header_seeds())
    write("version", version_seeds())
    write("path", path_seeds())
    write("block_index", block_index_seeds())
    write("spec", spec_seeds())
    write("xpatch", xpatch_seeds())
