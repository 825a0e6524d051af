#!/usr/bin/env python3
"""End-to-end checks of the download library against real loopback servers.

    download_engine.py --bin BUILD/bin --root REPO --work DIR [--skip-nginx]

Starts tests/support/fault_server.py on 127.0.0.1 over a folder of fixture
files, runs download_server_tests.exe (the HttpCaching tests that need a
server; built for this driver only) under Wine (scripts/wine-run.sh) with
TOLLIVO_TEST_SERVER pointing at it, then drives blockget.exe through the
block-cache scenarios and checks exit codes, files and the server's request
log. Plain file serving is then checked once more against Debian's nginx
(configuration, pid and logs in the work folder). The work folder must lie
inside the repository, which Wine sees as drive P:.

Prints one line per check and ends with "N passed, M failed"; exits 1 when
anything failed.
"""

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time
import urllib.request

from tollivo_e2e.env import Env
from tollivo_e2e.servers import FaultServer, Nginx
from faults_common import block_of_range, complete_blocks

MIB4 = 4 * 1024 * 1024
PAGE_TIME = 784887151  # Tue, 15 Nov 1994 08:12:31 GMT


class Runner:
    def __init__(self, args):
        self.harness = Env(args)
        self.fault = None
        self.nginx = None
        self.bin = os.path.abspath(args.bin)
        self.repo = os.path.abspath(args.root)
        self.work = os.path.abspath(args.work)
        self.root = os.path.join(self.work, "root")
        self.out = os.path.join(self.work, "out")
        self.passed = 0
        self.failed = 0
        self.last = time.time()
        self.env = dict(os.environ)
        self.env.setdefault("WINEPREFIX", os.path.join(self.repo, ".wineprefix"))
        self.env["WINEDEBUG"] = "-all"

    # --- bookkeeping ------------------------------------------------------
    def check(self, ok, what, detail=""):
        """Counts and prints one check, with the time since the previous one
        (what its scenario took)."""
        now = time.time()
        took, self.last = now - self.last, now
        if ok:
            self.passed += 1
            print("ok   %s (%.1fs)" % (what, took), flush=True)
        else:
            self.failed += 1
            print("FAIL %s (%.1fs) %s" % (what, took, detail), flush=True)
        return ok

    def win_path(self, path):
        rel = os.path.relpath(os.path.abspath(path), self.repo)
        if rel.startswith(".."):
            raise SystemExit("work folder %s is outside the repository (drive P:)" % path)
        return "P:\\" + rel.replace("/", "\\")

    # --- fixtures ---------------------------------------------------------
    def make_fixtures(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.root)
        os.makedirs(self.out)
        os.makedirs(os.path.join(self.work, "scratch"))

        def write(name, data, mtime=None):
            path = os.path.join(self.root, name)
            with open(path, "wb") as f:
                f.write(data)
            if mtime is not None:
                os.utime(path, (mtime, mtime))

        write("page.txt", b"".join(b"line %04d of the page\n" % i for i in range(200)), PAGE_TIME)
        write("big.bin", os.urandom(300000))
        write("gz.txt", b"compressible text " * 5000)
        write("b4m.bin", os.urandom(MIB4))
        write("b4m1.bin", os.urandom(MIB4 + 1))
        write("empty.bin", b"")
        write("ten.bin", os.urandom(10 * MIB4 - 1000))
        write("two.bin", os.urandom(MIB4 + 100))

    # --- processes --------------------------------------------------------
    def wine(self, exe, args, env=None, timeout=900, log_name=None):
        """Runs exe under Wine; returns (exit code & 0xFF, output text)."""
        log = os.path.join(self.work, log_name or "wine-output.txt")
        run_env = dict(self.env)
        run_env.update(env or {})
        # Output goes to a file: the persistent wineserver inherits the
        # descriptors, so a pipe would never reach its end.
        with open(log, "wb") as f:
            proc = subprocess.run([os.path.join(self.repo, "scripts", "wine-run.sh"), exe] + args,
                                  stdout=f, stderr=subprocess.STDOUT, env=run_env, timeout=timeout)
        with open(log, "r", errors="replace") as f:
            return proc.returncode & 0xFF, f.read()

    def blockget(self, url, name, size=None, timeout=900):
        args = [url, self.win_path(os.path.join(self.out, name))]
        if size is not None:
            args.append(str(size))
        try:
            return self.wine(os.path.join(self.bin, "blockget.exe"), args, timeout=timeout,
                             log_name="blockget-%s.txt" % name)
        except subprocess.TimeoutExpired:
            subprocess.run([os.path.join(self.repo, "scripts", "wine-run.sh"), "taskkill", "/f", "/im",
                            "blockget.exe"], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
            return None, "still running after %d s" % timeout

    # --- fault server -----------------------------------------------------
    def start_fault_server(self):
        self.fault = FaultServer(self.harness, self.root).start()
        self.server_log = self.fault.log_path
        self.base = self.fault.base

    def control(self, **command):
        req = urllib.request.Request(self.base + "/__control", data=json.dumps(command).encode(),
                                     method="POST")
        with urllib.request.urlopen(req, timeout=10) as r:
            r.read()

    def log_entries(self, path=None):
        with open(self.server_log) as f:
            entries = [json.loads(line) for line in f if line.strip()]
        return [e for e in entries if path is None or e["path"] == path]

    def reset_server(self):
        self.control(action="clear")
        self.control(action="clear_log")

    # --- checks -----------------------------------------------------------
    def same_file(self, name, out_name=None):
        a = os.path.join(self.root, name)
        b = os.path.join(self.out, out_name or name)
        if not os.path.exists(b):
            return False
        return hashlib.sha256(open(a, "rb").read()).digest() == hashlib.sha256(open(b, "rb").read()).digest()

    def complete_blocks(self, name):
        return complete_blocks(os.path.join(self.out, name + ".ts"))

    def no_index(self, name):
        return not os.path.exists(os.path.join(self.out, name + ".ts"))

    def gets(self, path):
        return [e["range"] for e in self.log_entries(path) if e["method"] == "GET"]

    @staticmethod
    def ranges(blocks, size):
        return ["bytes=%d-%d" % (i * MIB4, min((i + 1) * MIB4, size) - 1) for i in blocks]

    def run_unit_tests(self, base, extra_env, gtest_filter, label):
        env = {"TOLLIVO_TEST_SERVER": base, "TOLLIVO_TEST_ROOT": self.win_path(self.root),
               "TOLLIVO_TEST_WORK": self.win_path(os.path.join(self.work, "scratch"))}
        env.update(extra_env)
        args = ["--gtest_color=no"] + (["--gtest_filter=" + gtest_filter] if gtest_filter else [])
        rc, text = self.wine(os.path.join(self.bin, "download_server_tests.exe"), args, env=env,
                             log_name="download_server_tests-%s.txt" % label)
        tail = "\n".join(text.splitlines()[-15:])
        self.check(rc == 0 and "[  PASSED  ]" in text and "SKIPPED" not in text,
                   "download_server_tests.exe against %s" % label, "\n" + tail)

    def block_scenarios(self):
        b = self.base
        # 4 MiB: one block.
        self.reset_server()
        rc, out = self.blockget(b + "/b4m.bin", "b4m.bin")
        self.check(rc == 0 and self.same_file("b4m.bin") and self.no_index("b4m.bin"), "4 MiB file", out)
        self.check(self.gets("/b4m.bin") == ["bytes=0-4194303"], "4 MiB: one range", self.gets("/b4m.bin"))
        heads = [e for e in self.log_entries("/b4m.bin") if e["method"] == "HEAD"]
        self.check(len(heads) == 1 and heads[0]["range"] is None, "4 MiB: one HEAD without Range")

        # 4 MiB + 1: second block is one byte.
        self.reset_server()
        rc, out = self.blockget(b + "/b4m1.bin", "b4m1.bin", MIB4 + 1)
        self.check(rc == 0 and self.same_file("b4m1.bin") and self.no_index("b4m1.bin"), "4 MiB + 1 file", out)
        self.check(self.gets("/b4m1.bin") == ["bytes=0-4194303", "bytes=4194304-4194304"],
                   "4 MiB + 1: ranges", self.gets("/b4m1.bin"))

        # Empty file: probe only.
        self.reset_server()
        rc, out = self.blockget(b + "/empty.bin", "empty.bin")
        self.check(rc == 0 and os.path.getsize(os.path.join(self.out, "empty.bin")) == 0
                   and self.no_index("empty.bin"), "empty file", out)
        self.check(self.gets("/empty.bin") == [], "empty file: no GET")

        # Interrupted at block 3 of 10, then resumed. The block after a
        # failing one may be out on the second connection already and complete
        # (or not) before the failure ends the download: the resume asks
        # exactly the blocks its index lacks, ascending.
        size = 10 * MIB4 - 1000
        self.reset_server()
        self.control(action="add", path="/ten.bin", fault="status", code=500, range_from=3 * MIB4, times=1)
        rc, out = self.blockget(b + "/ten.bin", "ten.bin", size)
        self.check(rc == (-6 & 0xFF) and not self.no_index("ten.bin"), "interrupted download keeps its index", out)
        done = self.complete_blocks("ten.bin") or set()
        self.check({0, 1, 2} <= done and 3 not in done, "interrupted: blocks 0-2 marked, 3 not", sorted(done))
        missing = [i for i in range(10) if i not in done]
        self.reset_server()
        rc, out = self.blockget(b + "/ten.bin", "ten.bin", size)
        self.check(rc == 0 and self.same_file("ten.bin") and self.no_index("ten.bin"), "resumed download", out)
        # Requested in ascending order; the two connections' requests may
        # reach the server in either order.
        self.check(sorted(self.gets("/ten.bin"), key=block_of_range) == self.ranges(missing, size),
                   "resume asks only the missing ranges, each once", self.gets("/ten.bin"))
        self.check(("start %d %d" % (len(done) * MIB4, size)) in out,
                   "resume progress starts at the marked blocks", out)

        # Touched target: starts over.
        os.remove(os.path.join(self.out, "ten.bin"))
        self.reset_server()
        self.control(action="add", path="/ten.bin", fault="status", code=500, range_from=3 * MIB4, times=1)
        rc, _ = self.blockget(b + "/ten.bin", "ten.bin", size)
        target = os.path.join(self.out, "ten.bin")
        mtime = os.path.getmtime(target)
        os.utime(target, (mtime - 10, mtime - 10))
        self.reset_server()
        rc, out = self.blockget(b + "/ten.bin", "ten.bin", size)
        self.check(rc == 0 and self.same_file("ten.bin"), "touched target completes", out)
        self.check(sorted(self.gets("/ten.bin"), key=block_of_range) == self.ranges(range(10), size),
                   "touched target starts over", self.gets("/ten.bin"))
        self.check(("start 0 %d" % size) in out, "touched target: progress starts at 0", out)

        # 257 failures in a row and then a success complete; 258 end with -1.
        # The failures send a partial body: a connection closed before any
        # answer would be retried once by libcurl itself on a reused connection.
        second = "bytes=%d-%d" % (MIB4, MIB4 + 99)
        self.reset_server()
        self.control(action="add", path="/two.bin", fault="drop", after=10, range_from=MIB4, times=257)
        rc, out = self.blockget(b + "/two.bin", "two.bin")
        self.check(rc == 0 and self.same_file("two.bin"), "257 failures then success", out)
        self.check(self.gets("/two.bin").count(second) == 258, "257 failures: 258 requests",
                   self.gets("/two.bin").count(second))
        os.remove(os.path.join(self.out, "two.bin"))
        self.reset_server()
        self.control(action="add", path="/two.bin", fault="drop", after=10, range_from=MIB4)
        rc, out = self.blockget(b + "/two.bin", "two.bin")
        self.check(rc == (-1 & 0xFF), "258 failures end with -1", out)
        self.check(self.gets("/two.bin").count(second) == 258, "258 failures: 258 requests",
                   self.gets("/two.bin").count(second))
        self.reset_server()
        rc, out = self.blockget(b + "/two.bin", "two.bin")
        self.check(rc == 0 and self.same_file("two.bin") and self.gets("/two.bin") == [second],
                   "after the failures only the missing block is asked", self.gets("/two.bin"))

        # A dropped block is asked again.
        os.remove(os.path.join(self.out, "b4m1.bin"))
        self.reset_server()
        self.control(action="add", path="/b4m1.bin", fault="drop", after=100000, range_from=0, times=1)
        rc, out = self.blockget(b + "/b4m1.bin", "b4m1.bin")
        self.check(rc == 0 and self.same_file("b4m1.bin"), "dropped block retried", out)
        # Two connections: the second block's request may come between.
        self.check(sorted(self.gets("/b4m1.bin")) == ["bytes=0-4194303"] * 2 + ["bytes=4194304-4194304"],
                   "dropped block: ranges", self.gets("/b4m1.bin"))

        # Server ignoring Range: -6 at once, without retrying.
        self.reset_server()
        self.control(action="add", path="/ten.bin", fault="ignore_range", method="GET")
        rc, out = self.blockget(b + "/ten.bin", "ignored.bin")
        self.check(rc == (-6 & 0xFF), "ignored Range fails with -6", out)
        # The second connection's first block may be out already; neither is
        # asked twice.
        asked = self.gets("/ten.bin")
        self.check(1 <= len(asked) <= 2 and len(set(asked)) == len(asked), "ignored Range: no retry", asked)

        # Wrong Content-Range.
        self.reset_server()
        self.control(action="add", path="/b4m.bin", fault="wrong_range", method="GET")
        rc, out = self.blockget(b + "/b4m.bin", "wrong.bin")
        self.check(rc == (-6 & 0xFF), "wrong Content-Range fails with -6", out)

        # A reply for another block: block 1 is asked for, the reply carries
        # block 0's range (filled with 0xEE). It must not overwrite block 0
        # (complete already) and must fail the download at once with -6
        # instead of leaving block 1 unrequested and polling for ever.
        size = 10 * MIB4 - 1000
        self.reset_server()
        self.control(action="add", path="/ten.bin", fault="other_block", to=0, fill=0xEE,
                     range_from=MIB4, times=1, method="GET")
        rc, out = self.blockget(b + "/ten.bin", "other.bin", size, timeout=180)
        self.check(rc == (-6 & 0xFF), "a reply for another block fails with -6", out)
        asked = self.gets("/ten.bin")
        self.check(self.ranges([1], size)[0] in asked and len(set(asked)) == len(asked) and
                   set(asked) <= set(self.ranges(range(3), size)),
                   "a reply for another block: nothing asked after it", asked)
        done = self.complete_blocks("other.bin") or set()
        self.check(0 in done and 1 not in done, "a reply for another block: block 1 not marked", sorted(done))
        self.reset_server()
        rc, out = self.blockget(b + "/ten.bin", "other.bin", size)
        self.check(rc == 0 and self.same_file("ten.bin", "other.bin"),
                   "after a reply for another block the resumed file is intact", out)
        self.check(sorted(self.gets("/ten.bin"), key=block_of_range) ==
                   self.ranges([i for i in range(10) if i not in done], size),
                   "after a reply for another block only the missing blocks are asked",
                   self.gets("/ten.bin"))

        # Probe answers.
        self.reset_server()
        self.control(action="add", path="/b4m.bin", fault="no_length")
        rc, out = self.blockget(b + "/b4m.bin", "nolen.bin")
        self.check(rc == (-3 & 0xFF), "no Content-Length: -3", out)
        rc, out = self.blockget(b + "/b4m.bin", "nolen.bin", 0)
        self.check(rc == (-3 & 0xFF), "no Content-Length, size 0 expected: -3", out)
        rc, out = self.blockget(b + "/b4m.bin", "nolen.bin", 5)
        self.check(rc == (-4 & 0xFF), "no Content-Length, size 5 expected: -4", out)
        self.reset_server()
        rc, out = self.blockget(b + "/b4m.bin", "mismatch.bin", MIB4 + 1)
        self.check(rc == (-4 & 0xFF), "size differs: -4", out)
        rc, out = self.blockget(b + "/missing.bin", "missing.bin")
        self.check(rc == (-1 & 0xFF), "404 on the probe: -1", out)
        self.control(action="add", path="/b4m.bin", fault="status", code=500, method="HEAD")
        rc, out = self.blockget(b + "/b4m.bin", "err.bin")
        self.check(rc == (-1 & 0xFF), "500 on the probe: -1", out)

        # Target below a file: cannot be created.
        rc, out = self.blockget(b + "/b4m1.bin", "b4m1.bin\\below.bin")
        self.check(rc == (-5 & 0xFF), "target cannot be created: -5", out)

        # Redirected probe: blocks go to the final address.
        self.reset_server()
        os.remove(os.path.join(self.out, "b4m.bin"))
        rc, out = self.blockget(b + "/__redirect/2/b4m.bin", "b4m.bin")
        self.check(rc == 0 and self.same_file("b4m.bin"), "redirected probe", out)
        self.check(self.gets("/b4m.bin") == ["bytes=0-4194303"], "blocks use the final address",
                   self.gets("/b4m.bin"))

    # --- nginx ------------------------------------------------------------
    def start_nginx(self):
        """Debian's nginx through scripts/package-server.sh, logging each
        request line with its Range header and status."""
        self.nginx_log = os.path.join(self.work, "nginx-access.log")
        self.nginx = Nginx(self.harness, self.root,
                           extra="access_log %s range;" % self.nginx_log).start()
        return self.nginx.base

    def nginx_scenarios(self, base):
        self.run_unit_tests(base, {"TOLLIVO_TEST_NO_LOG": "1"},
                            "FetchTest.NewFile*:FetchTest.NotModified*:FetchTest.ShorterBody*:"
                            "FetchTest.CallbackCancels*:Faults/FetchFailureTest.KeepsThePreviousFile/0",
                            "nginx")
        for name in ("b4m1.bin", "empty.bin", "ten.bin"):
            out_name = "nginx-" + name
            rc, out = self.blockget(base + "/" + name, out_name)
            self.check(rc == 0 and self.same_file(name, out_name) and self.no_index(out_name),
                       "nginx: %s" % name, out)
        with open(self.nginx_log) as f:
            log = f.read()
        self.check('GET /b4m1.bin HTTP/1.1 "bytes=4194304-4194304" 206' in log, "nginx: one-byte last block",
                   log[-500:])

    def stop(self):
        for server in (self.fault, self.nginx):
            if server:
                server.stop()


def main():
    parser = argparse.ArgumentParser(description="download library end-to-end checks")
    parser.add_argument("--bin", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--skip-nginx", action="store_true")
    args = parser.parse_args()
    r = Runner(args)
    r.make_fixtures()
    try:
        r.start_fault_server()
        r.run_unit_tests(r.base, {}, None, "fault-server")
        r.block_scenarios()
        if not args.skip_nginx:
            r.nginx_scenarios(r.start_nginx())
    finally:
        r.stop()
    print("%d passed, %d failed" % (r.passed, r.failed))
    return 1 if r.failed else 0


if __name__ == "__main__":
    sys.exit(main())
