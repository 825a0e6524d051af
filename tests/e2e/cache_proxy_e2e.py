#!/usr/bin/env python3
"""The client installer behind a caching proxy, end to end under Wine:
Varnish (started here, on loopback, with VCL written by this driver) in
front of nginx serving the package, and installer_probe.exe (the real engine
with the retry protocol) installing through the proxy. Each case: the
install completes with byte-identical files, or stops with the installer's
error code and completes on the retry.

    cache_proxy_e2e.py --bin B --root R --work W [CASE ...]

Cases:
  cold cache   on a miss the proxy drops the Range and answers 200 with the
               whole file (HEAD passes through uncached): every delta's first
               block request fails (error 4) and fills the cache; retries
               complete, and memory stays bounded although whole files
               arrive.
  stale spec   spec.json is cached for an hour: after the origin publishes
               a new package, the proxy still serves the old specification
               next to the new deltas; the install stops on the mismatch and
               completes once the cached copy is banned.
  compressing  the proxy gzips what it stores: spec.json arrives gzipped and
               is decoded; block and probe requests offer no encoding (a
               gzipped range has no byte offsets of the file), so the proxy
               unzips for them; a probe that meets an object still being
               compressed has no Content-Length (error 4, the retry goes on).
"""
import gzip
import os
import shutil
import socket
import subprocess
import sys
import time
import urllib.request

from installer_common import Probe, same_tree, sha256
from faults_common import BLOCK, CLIENT_DONE, Package, main_pid, memory_kib
from tollivo_e2e.env import Env, parse_args, run_cases
from tollivo_e2e.ports import free_port
from tollivo_e2e.product import PACKAGE_PATH, UNINSTALL_KEY, WORK_CLIENT
from tollivo_e2e.servers import Nginx

BIG = "big.bin"
BIG_SIZE = 6 * BLOCK


class Varnish:
    """varnishd in the foreground on a free loopback port, with its own
    working folder and the given VCL (the backend is filled in)."""

    def __init__(self, env, name, backend_port, vcl_body):
        self.env = env
        self.dir = os.path.join(env.work, "varnish-" + name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.vcl = os.path.join(self.dir, "proxy.vcl")
        with open(self.vcl, "w") as f:
            f.write('vcl 4.1;\nbackend origin { .host = "127.0.0.1"; .port = "%d"; }\n%s\n'
                    % (backend_port, vcl_body))
        self.port = free_port()
        self.proc = None

    @property
    def base(self):
        return "http://127.0.0.1:%d" % self.port

    def start(self):
        # -j none: no privilege separation, so the working folder below the
        # build tree needs no other owner; -s malloc bounds the cache.
        self.proc = subprocess.Popen(
            ["varnishd", "-F", "-j", "none", "-a", "127.0.0.1:%d" % self.port, "-f", self.vcl,
             "-n", os.path.join(self.dir, "n"), "-s", "malloc,128m", "-p", "default_grace=0"],
            stdout=open(os.path.join(self.dir, "varnishd.log"), "wb"), stderr=subprocess.STDOUT)
        end = time.time() + 60
        while time.time() < end:
            assert self.proc.poll() is None, "varnishd ended: " + self.log()
            try:
                socket.create_connection(("127.0.0.1", self.port), 1).close()
                return self
            except OSError:
                time.sleep(0.2)
        raise AssertionError("varnishd not listening: " + self.log())

    def log(self):
        with open(os.path.join(self.dir, "varnishd.log"), errors="replace") as f:
            return f.read()[-2000:]

    def ban_url(self, pattern):
        """Drops the cached objects whose URL matches the regular expression."""
        subprocess.run(["varnishadm", "-n", os.path.join(self.dir, "n"), "ban", "req.url", "~",
                        pattern], check=True, stdout=subprocess.DEVNULL, timeout=30)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
        self.proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


# On a miss (the object is not in the cache yet) the proxy answers with the
# whole file, as a cache does that fetches the object whole before it can
# serve ranges; HEAD requests pass through without filling the cache.
COLD_VCL = """
sub vcl_recv { if (req.method == "HEAD") { return (pass); } }
sub vcl_backend_response { set beresp.ttl = 1h; }
sub vcl_deliver { if (obj.hits == 0) { unset req.http.Range; } }
"""

# spec.json is kept for an hour whatever the origin says; nothing else is
# cached.
STALE_VCL = """
sub vcl_recv { if (req.url !~ "/spec\\.json$") { return (pass); } }
sub vcl_backend_response { set beresp.ttl = 1h; unset beresp.http.Cache-Control; }
"""

# Every response compressed for clients that accept gzip.
GZIP_VCL = """
sub vcl_backend_response { set beresp.do_gzip = true; set beresp.ttl = 1h; }
"""


class Fixture:
    def __init__(self, env):
        self.env = env
        self.pkg = Package(env, "proxy", [(BIG, BIG_SIZE), ("data/small.bin", 300000)])
        # The next release: the same keys and delta names, other sizes.
        self.pkg2 = Package(env, "proxy2", [(BIG, BIG_SIZE + 1), ("data/small.bin", 300001)],
                            version="2.0.0.0")
        self.serve = os.path.join(env.work, "serve")
        self.pkg.publish(self.serve)
        self.origin = Nginx(env, self.serve).start()

    def close(self):
        self.origin.stop()


FIX = None


def clean(env, case):
    env.reg_delete(UNINSTALL_KEY)
    shutil.rmtree(env.host("C:\\proxy\\%s" % case), ignore_errors=True)
    # Deltas an earlier case left in the working folder would be reused.
    shutil.rmtree(env.host(WORK_CLIENT), ignore_errors=True)
    shutil.rmtree(os.path.join(env.drive_c, "windows", "ClientInstaller"), ignore_errors=True)


def install_win(case):
    return "C:\\proxy\\%s\\TollivoManager" % case


def assert_installed(env, case, pkg):
    host = env.host(install_win(case))
    same_tree(pkg.source, os.path.join(host, pkg.version))
    assert sha256(os.path.join(host, "tollivo.exe")) == \
        sha256(os.path.join(pkg.source, "halcyte_shell.exe"))
    assert not os.path.exists(env.host(WORK_CLIENT)), "download folder left behind"
    values = env.reg_values(UNINSTALL_KEY)
    assert values and values["DisplayVersion"] == pkg.version, values


def install(env, case, base, on_error=None, retries=0, on_ready=None):
    """One installer_probe.exe run against `base`; returns the stage/error
    pairs each pass ended with. `on_ready` runs once the probe is up,
    `on_error` before each retry."""
    mark = len(env.log_text("installer_probe.exe"))
    probe = Probe(env, "client", base, install_win(case))
    ends = []
    try:
        assert probe.ready
        if on_ready:
            on_ready()
        probe.send("start")
        ends.append(probe.wait_done_or_error(CLIENT_DONE, 240))
        while ends[-1][1] != 0 and len(ends) <= retries:
            if on_error:
                on_error(ends[-1])
            ends.append(probe.retry(CLIENT_DONE, 240))
        probe.close()
    finally:
        if probe.proc.poll() is None:
            probe.proc.kill()
    log = env.log_text("installer_probe.exe")[mark:]
    for s, e in ends:
        if e:
            assert "ClientInstaller Stage = %d Err = %d" % (s, e) in log, log[-600:]
    return ends


def test_cold_cache_whole_file_on_range(env):
    """Every delta's first request meets a cold cache and gets the whole
    file with 200. A delta of several blocks then fails with error 4 (the
    reply is cut off at the block's length, so the whole 24 MiB never sits
    in memory) and each retry gets one such delta further. A delta of one
    block has no Content-Range to go by and asks the probe, whose block
    request the now warm cache answers: it needs no retry. The last pass
    completes."""
    clean(env, "cold")
    FIX.pkg.publish(FIX.serve)
    deltas = sum(1 for f in FIX.pkg.spec["files"].values() if f["deltas"][0]["size"] > 4 * 1024 * 1024)
    assert deltas > 0, "the package has no delta of several blocks"
    peak = {}

    def ready():
        peak["base"] = memory_kib(main_pid("installer_probe.exe"))[1]

    def failed(end):
        # The peak so far covers every whole-file reply received; the last
        # pass, which also rebuilds, is not part of it.
        peak["growth"] = memory_kib(main_pid("installer_probe.exe"))[1] - peak["base"]

    with Varnish(env, "cold", FIX.origin.port, COLD_VCL) as proxy:
        ends = install(env, "cold", proxy.base, on_error=failed, retries=deltas + 1, on_ready=ready)
    print("  passes: %s" % ends, flush=True)
    assert ends[-1] == (CLIENT_DONE, 0), ends
    assert ends[:-1] == [(3, 4)] * deltas, ends
    assert_installed(env, "cold", FIX.pkg)
    # A healthy download peaks about 16.5 MiB above the idle process (libcurl,
    # the 4 MiB block, Wine's heap); holding a 24 MiB reply would add it on top.
    assert peak["growth"] * 1024 < 20 * 1024 * 1024, "peak grew by %d KiB" % peak["growth"]
    print("  %d deltas, %d passes, peak memory over the failed passes grew by %d KiB "
          "(largest file %d KiB)" % (deltas, len(ends), peak["growth"], BIG_SIZE // 1024), flush=True)


def test_stale_spec(env):
    clean(env, "stale1")
    clean(env, "stale2")
    FIX.pkg.publish(FIX.serve)
    with Varnish(env, "stale", FIX.origin.port, STALE_VCL) as proxy:
        assert install(env, "stale1", proxy.base) == [(CLIENT_DONE, 0)]
        assert_installed(env, "stale1", FIX.pkg)
        # Without its registration: the second install must fetch what the
        # stale description names, not copy the first one's files.
        env.reg_delete(UNINSTALL_KEY)
        # The origin moves on; the proxy keeps the old specification.
        FIX.pkg2.publish(FIX.serve)
        spec = urllib.request.urlopen(proxy.base + "/%s/spec.json" % PACKAGE_PATH, timeout=10).read()
        assert b'"1.0.0.0"' in spec, "the proxy did not keep spec.json"
        banned = []

        def ban(end):
            proxy.ban_url("/spec.json$")
            banned.append(end)
        ends = install(env, "stale2", proxy.base, on_error=ban, retries=1)
    print("  passes: %s" % ends, flush=True)
    # The old specification names the new deltas with the old sizes (-4,
    # error 4) or the old hashes (error 5); either way nothing old is built.
    assert len(ends) == 2 and ends[0] in ((3, 4), (4, 5)) and ends[1] == (CLIENT_DONE, 0), ends
    assert_installed(env, "stale2", FIX.pkg2)
    FIX.pkg.publish(FIX.serve)


def test_compressing_cache(env):
    """The proxy gzips what it stores. spec.json arrives gzipped and is
    decoded; block and probe requests offer no encoding, so the proxy
    unzips for them. A probe that meets the object while the proxy is still
    compressing it gets no Content-Length (-3, error 4); a later retry finds
    it stored and goes on, the last one completes, and every file is
    byte-identical."""
    clean(env, "gzip")
    FIX.pkg.publish(FIX.serve)
    deltas = len(FIX.pkg.spec["files"])
    with Varnish(env, "gzip", FIX.origin.port, GZIP_VCL) as proxy:
        req = urllib.request.Request(proxy.base + "/%s/spec.json" % PACKAGE_PATH,
                                     headers={"Accept-Encoding": "gzip"})
        with urllib.request.urlopen(req, timeout=10) as r:
            assert r.headers.get("Content-Encoding") == "gzip", dict(r.headers)
            gzip.decompress(r.read())
        # Retried a second apart, as a user would: compressing the 24 MiB
        # file takes the proxy a few seconds, and each probe meanwhile fails.
        ends = install(env, "gzip", proxy.base, on_error=lambda end: time.sleep(1),
                       retries=deltas + 60)
    print("  passes: %s" % ends, flush=True)
    assert ends[-1] == (CLIENT_DONE, 0), ends
    assert all(e == (3, 4) for e in ends[:-1]), ends
    assert_installed(env, "gzip", FIX.pkg)


CASES = [
    test_cold_cache_whole_file_on_range,
    test_stale_spec,
    test_compressing_cache,
]


def main():
    global FIX
    env = Env(parse_args())
    FIX = Fixture(env)
    try:
        return run_cases(env, CASES)
    finally:
        FIX.close()
        for case in ("cold", "stale1", "stale2", "gzip"):
            clean(env, case)


if __name__ == "__main__":
    sys.exit(main())
