#!/usr/bin/env python3
"""Downloads through the proxy of the user's Windows settings, end to end:
Debian's tinyproxy on loopback in front of nginx, configured in the Wine
prefix's Internet Settings. The installs complete and every request the
package server sees came through the proxy; a bypass entry sends them past
it; an automatic configuration script chooses it; with no system setting
libcurl's environment variables apply; a proxy that refuses (nothing
listening, or a 403 for the deltas) gives the installer's error codes 1 and
4, and the retry completes once it accepts. The prefix's settings are put
back after every case.
"""
import collections
import os
import re
import shutil
import struct
import subprocess
import sys
import time

from installer_common import Probe, build_settings, same_tree, serve_sample
from faults_common import BLOCK
from tollivo_e2e.env import Env, parse_args, run_cases
from tollivo_e2e.ports import free_port
from tollivo_e2e.product import PACKAGE_PATH, UNINSTALL_KEY
from tollivo_e2e.servers import Nginx

DONE = 7
INTERNET_SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
CONNECTIONS = INTERNET_SETTINGS + r"\Connections"
# Flags of the connection settings blob that WinHTTP reads.
PROXY_TYPE_DIRECT, PROXY_TYPE_PROXY, PROXY_USE_PAC_SCRIPT = 1, 2, 4


def exit_code(signed):
    return signed & 0xFF


class TinyProxy:
    """tinyproxy in the foreground on a loopback port; `deny` is a regular
    expression of URLs it answers with 403."""

    def __init__(self, env, port):
        self.env, self.port = env, port
        self.dir = os.path.join(env.work, "tinyproxy")
        os.makedirs(self.dir, exist_ok=True)
        self.log = os.path.join(self.dir, "proxy.log")
        self.proc = None

    def start(self, deny=None):
        conf = os.path.join(self.dir, "tinyproxy.conf")
        lines = ["Port %d" % self.port, "Listen 127.0.0.1", "Timeout 60", "MaxClients 50",
                 'LogFile "%s"' % self.log, "LogLevel Info", "Allow 127.0.0.1"]
        if deny:
            rules = os.path.join(self.dir, "deny")
            with open(rules, "w") as f:
                f.write(deny + "\n")
            lines += ['Filter "%s"' % rules, "FilterURLs On", "FilterType ere"]
        with open(conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        # Now and then (about one start in 300 on a busy machine) tinyproxy
        # ends at once with "Could not create listening sockets" on a port
        # nothing holds; a new start on the same port then works. The cases
        # know the port before the start, so it stays.
        errors = os.path.join(self.dir, "stderr.txt")
        for _ in range(3):
            mark = self.size()
            with open(errors, "wb") as err:
                self.proc = subprocess.Popen(["tinyproxy", "-d", "-c", conf],
                                             stdout=subprocess.DEVNULL, stderr=err)
            # Its own log says when it accepts: a port merely taken proves nothing.
            end = time.time() + 20
            while self.proc.poll() is None and time.time() < end:
                if "Accepting connections" in self.text(mark):
                    return self
                time.sleep(0.05)
            self.stop()
            time.sleep(0.5)
        with open(errors, "rb") as f:
            raise AssertionError("tinyproxy did not start on port %d: %s"
                                 % (self.port, f.read().decode(errors="replace").strip()))

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(15)
        self.proc = None

    def size(self):
        return os.path.getsize(self.log) if os.path.exists(self.log) else 0

    def text(self, since):
        if not os.path.exists(self.log):
            return ""
        with open(self.log, "rb") as f:
            f.seek(since)
            return f.read().decode("utf-8", "replace")

    def requests(self, since):
        """(method, path) of every request logged after byte `since`, for the
        package server's port."""
        text = self.text(since)
        found = re.findall(r"Request \(file descriptor \d+\): (\w+) http://127\.0\.0\.1:(\d+)(\S*) HTTP",
                           text)
        return [(m, p) for m, port, p in found if int(port) == FIX.nginx.port]

    def refused(self, since):
        return self.text(since).count("Proxying refused")


class Fixture:
    def __init__(self, env):
        self.env = env
        self.build_port, self.version = build_settings(env)
        self.sample = os.path.join(env.build, "sample_client")
        self.serve, self.spec = serve_sample(env, self.version)
        self.nginx = Nginx(env, self.serve).start()
        self.access_log = os.path.join(env.work, "package-server-%d" % self.nginx.port, "access.log")
        self.proxy = TinyProxy(env, free_port())

    def close(self):
        self.proxy.stop()
        self.nginx.stop()

    def served_size(self):
        return os.path.getsize(self.access_log) if os.path.exists(self.access_log) else 0

    def served(self, since):
        """(method, path) of every request nginx answered after byte `since`."""
        with open(self.access_log, "rb") as f:
            f.seek(since)
            text = f.read().decode("utf-8", "replace")
        return re.findall(r'"(\w+) (\S+) HTTP/[\d.]+"', text)


FIX = None


def set_system_proxy(env, proxy="", bypass="", script=""):
    """The user's proxy settings as the Internet options write them: the
    connection settings blob (which WinHTTP reads) and the plain values."""
    flags = PROXY_TYPE_DIRECT
    if proxy:
        flags |= PROXY_TYPE_PROXY
    if script:
        flags |= PROXY_USE_PAC_SCRIPT
    blob = struct.pack("<III", 0x46, 1, flags)
    for text in (proxy, bypass, script):
        data = text.encode("ascii")
        blob += struct.pack("<I", len(data)) + data
    blob += b"\0" * 32
    env.wine("reg", "add", CONNECTIONS, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY",
             "/d", blob.hex(), "/f")
    env.wine("reg", "add", INTERNET_SETTINGS, "/v", "ProxyEnable", "/t", "REG_DWORD",
             "/d", "1" if proxy else "0", "/f")
    if proxy:
        env.reg_set(INTERNET_SETTINGS, "ProxyServer", proxy)
        env.reg_set(INTERNET_SETTINGS, "ProxyOverride", bypass)
    if script:
        env.reg_set(INTERNET_SETTINGS, "AutoConfigURL", script)


def clear_system_proxy(env):
    env.reg_delete(CONNECTIONS, "DefaultConnectionSettings")
    for name in ("ProxyEnable", "ProxyServer", "ProxyOverride", "AutoConfigURL"):
        env.reg_delete(INTERNET_SETTINGS, name)


def install_dir(case):
    return "C:\\e2e\\proxy\\" + case


def fresh(env, case):
    env.reg_delete(UNINSTALL_KEY)
    shutil.rmtree(env.host(install_dir(case)), ignore_errors=True)


def install(env, case, expect=(DONE, 0)):
    """A client installation by the probe; returns it still open."""
    fresh(env, case)
    probe = Probe(env, "client", FIX.nginx.base, install_dir(case))
    assert probe.ready
    probe.send("start")
    got = probe.wait_done_or_error(DONE, 180)
    assert got[0:2] == expect or (expect[1] != 0 and got[1] == expect[1]), got
    return probe


def expected_requests():
    """What one fresh installation asks the package server for."""
    base = "/" + PACKAGE_PATH + "/"
    want = [("GET", base + "spec.json")]
    for entry in FIX.spec["files"].values():
        name = entry["deltas"][0]["name"]
        # A delta of one block is asked for with its ranged GET alone; only
        # an empty or a larger one is probed with a HEAD first.
        if not 0 < entry["deltas"][0]["size"] <= BLOCK:
            want.append(("HEAD", base + name))
        want.append(("GET", base + name))
    return want


def assert_all_through_proxy(proxy_mark, served_mark):
    served = FIX.served(served_mark)
    seen = FIX.proxy.requests(proxy_mark)
    assert served, "the package server saw nothing"
    assert collections.Counter(served) == collections.Counter(seen), (served, seen)
    # Every file of the package was asked for, each through the proxy.
    assert set(expected_requests()) <= set(seen), (expected_requests(), seen)


def case_env(env, **extra):
    """Runs the case's processes with extra environment variables."""
    saved = {k: os.environ.get(k) for k in extra}
    os.environ.update(extra)
    return saved


def restore_env(saved):
    for k, v in saved.items():
        if v is None:
            os.environ.pop(k, None)
        else:
            os.environ[k] = v


def test_static_proxy_carries_every_request(env):
    FIX.proxy.start()
    # <local> and a domain of its own must not catch 127.0.0.1; an
    # environment proxy that leads nowhere must not be used either.
    set_system_proxy(env, "127.0.0.1:%d" % FIX.proxy.port, "<local>;*.example.invalid")
    saved = case_env(env, http_proxy="http://127.0.0.1:%d" % free_port())
    try:
        pm, sm = FIX.proxy.size(), FIX.served_size()
        probe = install(env, "static")
        probe.close()
        same_tree(FIX.sample, os.path.join(env.host(install_dir("static")), FIX.version))
        assert_all_through_proxy(pm, sm)
    finally:
        restore_env(saved)
        clear_system_proxy(env)
        FIX.proxy.stop()


def test_setup_exe_installs_through_proxy(env):
    """TollivoSetup.exe itself, unattended, against the build's server port."""
    port = FIX.build_port
    nginx = Nginx(env, FIX.serve, port=port).start()
    FIX.proxy.start()
    set_system_proxy(env, "http=127.0.0.1:%d;ftp=127.0.0.1:1" % FIX.proxy.port)
    folder = install_dir("setup")
    fresh(env, "setup")
    try:
        pm = FIX.proxy.size()
        r = subprocess.run([env.wine_run, os.path.join(env.bin, "TollivoSetup.exe"), "-silent", folder],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        assert exit_code(r.returncode) == 0, r.returncode
        same_tree(FIX.sample, os.path.join(env.host(folder), FIX.version))
        with open(FIX.proxy.log, "rb") as f:
            f.seek(pm)
            text = f.read().decode("utf-8", "replace")
        got = re.findall(r"Request \(file descriptor \d+\): (\w+) http://127\.0\.0\.1:%d(\S*) HTTP" % port,
                         text)
        assert set(expected_requests()) <= set(got), got
    finally:
        clear_system_proxy(env)
        FIX.proxy.stop()
        nginx.stop()


def test_bypass_list_goes_direct(env):
    FIX.proxy.start()
    set_system_proxy(env, "127.0.0.1:%d" % FIX.proxy.port, "*.example.invalid;127.0.0.*")
    try:
        pm, sm = FIX.proxy.size(), FIX.served_size()
        install(env, "bypass").close()
        assert set(expected_requests()) <= set(FIX.served(sm))
        assert FIX.proxy.requests(pm) == []
    finally:
        clear_system_proxy(env)
        FIX.proxy.stop()


def test_configuration_script_chooses_proxy(env):
    FIX.proxy.start()
    with open(os.path.join(FIX.serve, "proxy.pac"), "w") as f:
        f.write('function FindProxyForURL(url, host) {\n'
                '  if (url.indexOf("/apps/") >= 0) return "PROXY 127.0.0.1:%d";\n'
                '  return "DIRECT";\n}\n' % FIX.proxy.port)
    # The static entry leads nowhere: the script must win over it.
    set_system_proxy(env, "127.0.0.1:%d" % free_port(), "", FIX.nginx.base + "/proxy.pac")
    try:
        pm, sm = FIX.proxy.size(), FIX.served_size()
        install(env, "script").close()
        served = [r for r in FIX.served(sm) if r[1] != "/proxy.pac"]
        assert collections.Counter(served) == collections.Counter(FIX.proxy.requests(pm))
        assert set(expected_requests()) <= set(FIX.proxy.requests(pm))
    finally:
        clear_system_proxy(env)
        FIX.proxy.stop()


def test_environment_proxy_without_system_setting(env):
    clear_system_proxy(env)
    FIX.proxy.start()
    saved = case_env(env, http_proxy="http://127.0.0.1:%d" % FIX.proxy.port)
    try:
        pm, sm = FIX.proxy.size(), FIX.served_size()
        install(env, "environment").close()
        assert_all_through_proxy(pm, sm)
    finally:
        restore_env(saved)
        FIX.proxy.stop()


def test_refusing_proxy_then_retry(env):
    set_system_proxy(env, "127.0.0.1:%d" % FIX.proxy.port, "<local>")
    try:
        # Nothing listens on the proxy's port: spec.json cannot be fetched.
        sm = FIX.served_size()
        probe = install(env, "refused", expect=(2, 1))
        assert FIX.served(sm) == []
        # The proxy answers, but refuses the deltas: the downloads fail.
        FIX.proxy.start(deny=r"\.nil\.xz$")
        pm = FIX.proxy.size()
        mark = len(probe.states)
        probe.send("retry")
        s, e = probe.wait_state(lambda s, e: e != 0 or s == DONE, 180, mark + 1)
        assert (s, e) == (3, 4), (s, e)
        assert FIX.proxy.refused(pm) > 0
        # Once it accepts, the retry completes, every request through it.
        FIX.proxy.stop()
        FIX.proxy.start()
        pm, sm = FIX.proxy.size(), FIX.served_size()
        assert probe.retry(DONE, 180) == (DONE, 0)
        probe.close()
        same_tree(FIX.sample, os.path.join(env.host(install_dir("refused")), FIX.version))
        served = FIX.served(sm)
        assert served and collections.Counter(served) == collections.Counter(FIX.proxy.requests(pm))
    finally:
        clear_system_proxy(env)
        FIX.proxy.stop()


CASES = [
    test_static_proxy_carries_every_request,
    test_bypass_list_goes_direct,
    test_configuration_script_chooses_proxy,
    test_environment_proxy_without_system_setting,
    test_refusing_proxy_then_retry,
    test_setup_exe_installs_through_proxy,
]


def main():
    global FIX
    env = Env(parse_args())
    FIX = Fixture(env)
    try:
        clear_system_proxy(env)
        return run_cases(env, CASES)
    finally:
        clear_system_proxy(env)
        FIX.close()


if __name__ == "__main__":
    sys.exit(main())
