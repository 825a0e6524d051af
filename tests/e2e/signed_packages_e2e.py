#!/usr/bin/env python3
"""Authenticated packages under Wine, against real servers (Debian nginx, the
fault server): each bad input gets its error code, leaves the earlier
installation and the install folder as they were, and a retry once the fault
is gone completes.

The signature rows run installer_probe_signed.exe, the probe of a build with
signing keys (the test key pair CMake made at configure time in
<build>/test-signing). The rows about sizes, caps and redirects hold in every
build and run the key-less installer_probe.exe as well. The https rows serve
the package with the fault server over TLS: a certificate from a test
authority that the prefix is made to trust for the run (installer_probe
rootcert), and a self-signed one it never trusts. Certificates are made by
Debian's openssl at test time.
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time

from installer_common import Probe, pack, same_tree, sha256
from tollivo_e2e.env import Env, parse_args, run_cases
from tollivo_e2e.product import PACKAGE_PATH, PRODUCT_KEY, UNINSTALL_KEY
from tollivo_e2e.servers import FaultServer, Nginx

DONE = 7
GAME_DONE = 4
LOG = "installer_probe.exe"
SIGNED_LOG = "installer_probe_signed.exe"
PACK = None


def tool(*args):
    return subprocess.run([sys.executable, PACK] + list(args), check=True,
                          stdout=subprocess.PIPE).stdout.decode().strip()


class Fixture:
    def __init__(self, env):
        self.env = env
        self.signed_exe = os.path.join(env.bin, "installer_probe_signed.exe")
        assert os.path.isfile(self.signed_exe), "build installer_probe_signed"
        self.key = os.path.join(env.build, "test-signing", "test.key")
        assert os.path.isfile(self.key), "no test key pair (made when CMake configures)"
        # A second pair the build does not know.
        self.stranger = os.path.join(env.work, "stranger.key")
        if os.path.exists(self.stranger):
            os.remove(self.stranger)
        tool("keygen", self.stranger)
        self.sample = os.path.join(env.build, "sample_client")
        assert os.path.isfile(os.path.join(self.sample, "halcyte_shell.exe")), "build the sample client"
        self.pristine = os.path.join(env.work, "pristine")
        self.spec = pack(env, self.sample, "1.0.0.0", os.path.join(self.pristine, PACKAGE_PATH))
        tool("sign", self.key, os.path.join(self.pristine, PACKAGE_PATH, "spec.json"))
        for name in ("apps.json", "deps.json"):
            with open(os.path.join(self.pristine, name), "w") as f:
                f.write('{"%s": "served"}\n' % name)
        self.serve = os.path.join(env.work, "serve")
        self.nginx = None

    def fresh(self):
        shutil.rmtree(self.serve, ignore_errors=True)
        shutil.copytree(self.pristine, self.serve)
        return os.path.join(self.serve, PACKAGE_PATH)

    def server(self):
        if not self.nginx:
            self.nginx = Nginx(self.env, self.serve).start()
        return self.nginx


FIX = None


def install_dir(case):
    return "C:\\e2e\\signed\\%s\\TollivoManager" % case


class Earlier:
    """An earlier installation in the install folder (another version's
    folder, the launcher) and a file of the user's beside it: none of it may
    change while a bad package is refused."""

    FILES = ("0.9.0.0\\halcyte_shell.exe", "0.9.0.0\\data\\readme.txt", "tollivo.exe", "my notes.txt")

    def __init__(self, env, case):
        self.env = env
        self.host = env.host(install_dir(case))
        shutil.rmtree(os.path.dirname(self.host), ignore_errors=True)
        self.digests = {}
        for rel in self.FILES:
            path = os.path.join(self.host, *rel.split("\\"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(("earlier %s\n" % rel).encode() * 50)
            self.digests[rel] = sha256(path)
        self.listing = self.tree()

    def tree(self):
        out = []
        for root, dirs, names in os.walk(self.host):
            for n in names:
                out.append(os.path.relpath(os.path.join(root, n), self.host))
        return sorted(out)

    def untouched(self, new_files_allowed=False):
        for rel, digest in self.digests.items():
            path = os.path.join(self.host, *rel.split("\\"))
            assert os.path.isfile(path) and sha256(path) == digest, "changed: " + rel
        if not new_files_allowed:
            # Nothing of the refused package reached the install folder (the
            # download folder aside, which holds no file of the package).
            extra = [p for p in self.tree() if p not in self.listing and not p.startswith("install" + os.sep)]
            assert not extra, extra

    def kept_after_install(self):
        """After the install the earlier version's files and the user's file
        are still there (the launcher is the new one)."""
        for rel in ("0.9.0.0\\halcyte_shell.exe", "0.9.0.0\\data\\readme.txt", "my notes.txt"):
            path = os.path.join(self.host, *rel.split("\\"))
            assert sha256(path) == self.digests[rel], "lost: " + rel


def client_row(env, case, base, expected_error, log_line=None, signed=True, stage=2,
               fault_on=None, fault_off=None, new_files_allowed=False):
    exe = FIX.signed_exe if signed else env.probe_exe
    log = SIGNED_LOG if signed else LOG
    env.reg_delete(UNINSTALL_KEY)
    earlier = Earlier(env, case)
    mark = len(env.log_text(log))
    probe = Probe(env, "client", base, install_dir(case), exe=exe)
    try:
        assert probe.ready
        probe.send("start")
        s, e = probe.wait_done_or_error(DONE, 180)
        assert (s, e) == (stage, expected_error), "stage %d error %d, expected %d %d" % (
            s, e, stage, expected_error)
        # The error word is set just before its log line is written.
        line = "ClientInstaller Stage = %d Err = %d" % (s, e)
        end = time.time() + 10
        while line not in env.log_text(log)[mark:] and time.time() < end:
            time.sleep(0.1)
        text = env.log_text(log)[mark:]
        assert line in text, text
        if log_line:
            assert re.search(log_line, text), (log_line, text)
        earlier.untouched(new_files_allowed)
        if expected_error == 2:
            # Neither the refused description nor its signature is kept for
            # a retry to trust.
            local = env.host(install_dir(case) + "\\install")
            for name in ("spec.json", "spec.json.sig"):
                assert not os.path.exists(os.path.join(local, name)), name
        if fault_off:
            fault_off()
        assert probe.retry(DONE, 180) == (DONE, 0)
    finally:
        probe.close()
    same_tree(FIX.sample, os.path.join(earlier.host, "1.0.0.0"))
    earlier.kept_after_install()
    values = env.reg_values(UNINSTALL_KEY)
    assert values and values["DisplayVersion"] == "1.0.0.0", values


# --- signatures (keyed build) ----------------------------------------------------

def spec_path():
    return os.path.join(FIX.serve, PACKAGE_PATH, "spec.json")


def resign():
    tool("sign", FIX.key, spec_path())


def edit_spec(old, new):
    path = spec_path()
    with open(path, "rb") as f:
        data = f.read()
    assert old.encode() in data, old
    with open(path, "wb") as f:
        f.write(data.replace(old.encode(), new.encode(), 1))


def restore_spec():
    for name in ("spec.json", "spec.json.sig"):
        shutil.copy(os.path.join(FIX.pristine, PACKAGE_PATH, name), os.path.join(FIX.serve, PACKAGE_PATH, name))


def test_signed_package_installs(env):
    FIX.fresh()
    base = FIX.server().base
    env.reg_delete(UNINSTALL_KEY)
    earlier = Earlier(env, "good")
    probe = Probe(env, "client", base, install_dir("good"), exe=FIX.signed_exe)
    probe.send("start")
    assert probe.wait_done_or_error(DONE, 180) == (DONE, 0)
    probe.close()
    same_tree(FIX.sample, os.path.join(earlier.host, "1.0.0.0"))
    earlier.kept_after_install()


def test_unsigned_spec(env):
    FIX.fresh()
    os.remove(spec_path() + ".sig")
    client_row(env, "unsigned", FIX.server().base, 2, r"spec\.json signature missing",
               fault_off=restore_spec)


def test_unknown_key(env):
    FIX.fresh()
    tool("sign", FIX.stranger, spec_path())
    client_row(env, "stranger", FIX.server().base, 2, r"spec\.json signature does not verify",
               fault_off=restore_spec)


def test_one_byte_changed(env):
    FIX.fresh()
    # Still a valid description, one byte away from the signed one.
    size = FIX.spec["files"]["data/readme.txt"]["size"]
    edit_spec('"size": %d' % size, '"size": %d' % (size ^ 1))
    client_row(env, "onebyte", FIX.server().base, 2, r"spec\.json signature does not verify",
               fault_off=restore_spec)


def test_truncated_signature(env):
    FIX.fresh()
    with open(spec_path() + ".sig", "r+b") as f:
        f.truncate(63)
    client_row(env, "truncated", FIX.server().base, 2, r"spec\.json signature does not verify",
               fault_off=restore_spec)


def test_signed_but_not_sha256(env):
    FIX.fresh()
    real = FIX.spec["files"]["data/lang/en.ini"]["hash"]
    edit_spec(real, "md5:" + real[:32])
    resign()
    client_row(env, "weakhash", FIX.server().base, 2,
               r"spec\.json is not a signed package description", fault_off=restore_spec)


def test_size_differs(env):
    """A signed description whose size for one file is off by one: the file
    is rebuilt, found to differ and the pass fails naming it (error 5)."""
    FIX.fresh()
    size = FIX.spec["files"]["data/readme.txt"]["size"]
    edit_spec('"size": %d' % size, '"size": %d' % (size + 1))
    resign()
    client_row(env, "size", FIX.server().base, 5,
               r"Rebuilt file is %d bytes, the package says %d ! C:\\e2e\\signed\\size\\TollivoManager\\1\.0\.0\.0\\data/readme\.txt" % (size, size + 1),
               stage=4, fault_off=restore_spec, new_files_allowed=True)


def test_size_differs_without_keys(env):
    FIX.fresh()
    size = FIX.spec["files"]["data/readme.txt"]["size"]
    edit_spec('"size": %d' % size, '"size": %d' % (size + 1))
    client_row(env, "size-nokeys", FIX.server().base, 5, r"Rebuilt file is %d bytes" % size,
               signed=False, stage=4, fault_off=restore_spec, new_files_allowed=True)


def test_spec_over_cap(env):
    """A spec.json beyond 64 MiB is not stored: error 1."""
    FIX.fresh()
    path = spec_path()
    with open(path, "ab") as f:
        f.truncate(os.path.getsize(path) + (64 << 20))
    client_row(env, "bigspec", FIX.server().base, 1, signed=False, fault_off=restore_spec)
    assert not os.path.exists(env.host(install_dir("bigspec") + "\\install\\spec.json.part"))


def test_redirect_to_other_scheme(env):
    """Redirects lead only to http or https: a Location with another scheme
    fails the fetch (error 1)."""
    FIX.fresh()
    fault = FaultServer(env, FIX.serve).start()
    try:
        fault.control(action="add", path="/" + PACKAGE_PATH + "/spec.json", fault="redirect",
                      location="ftp://127.0.0.1:%d/%s/spec.json" % (fault.port, PACKAGE_PATH))
        client_row(env, "ftp", fault.base, 1, fault_off=lambda: fault.control(action="clear"))
    finally:
        fault.stop()


def test_blocks_without_compression(env):
    """A server that compresses whatever a client accepts: block and HEAD
    requests offer no encoding, so the deltas arrive as stored."""
    FIX.fresh()
    fault = FaultServer(env, FIX.serve).start()
    try:
        delta = "/" + PACKAGE_PATH + "/" + FIX.spec["files"]["halcyte_shell.exe"]["deltas"][0]["name"]
        fault.control(action="add", path=delta, fault="gzip")
        env.reg_delete(UNINSTALL_KEY)
        earlier = Earlier(env, "gzip")
        probe = Probe(env, "client", fault.base, install_dir("gzip"), exe=FIX.signed_exe)
        probe.send("start")
        assert probe.wait_done_or_error(DONE, 180) == (DONE, 0)
        probe.close()
        same_tree(FIX.sample, os.path.join(earlier.host, "1.0.0.0"))
        log = open(os.path.join(env.work, "fault.log")).read().splitlines()
        entries = [json.loads(x) for x in log]
        blocks = [x for x in entries if x["path"].endswith(".nil.xz")]
        assert blocks and all(x["accept_encoding"] is None for x in blocks), blocks[:3]
        spec = [x for x in entries if x["path"].endswith("/spec.json")]
        assert spec and "gzip" in spec[0]["accept_encoding"], spec
    finally:
        fault.stop()


# --- https -------------------------------------------------------------------------

class Certificates:
    """A test authority and a server certificate it issued for localhost,
    and a self-signed certificate for the same name."""

    def __init__(self, env):
        self.dir = os.path.join(env.work, "tls")
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)

        def openssl(*args):
            subprocess.run(["openssl"] + list(args), check=True, cwd=self.dir,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        names = "subjectAltName=DNS:localhost"
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
                "-days", "2", "-subj", "/CN=Tollivo Test Authority",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
                "-subj", "/CN=localhost")
        with open(os.path.join(self.dir, "server.ext"), "w") as f:
            f.write(names + "\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
        openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "self.key", "-out", "self.pem",
                "-days", "2", "-subj", "/CN=localhost", "-addext", names)
        openssl("x509", "-in", "ca.pem", "-outform", "der", "-out", "ca.der")
        with open(os.path.join(self.dir, "ca.der"), "rb") as f:
            self.thumbprint = hashlib.sha1(f.read()).hexdigest().upper()
        self.trusted = (os.path.join(self.dir, "server.pem"), os.path.join(self.dir, "server.key"))
        self.self_signed = (os.path.join(self.dir, "self.pem"), os.path.join(self.dir, "self.key"))
        self.env = env

    def root_key(self):
        return r"HKLM\Software\Microsoft\SystemCertificates\Root\Certificates" + "\\" + self.thumbprint

    def trust(self):
        r = self.env.wine(self.env.probe_exe, "rootcert", self.env.win_path_of(os.path.join(self.dir, "ca.der")))
        assert r.stdout.decode().strip() == "rootcert 0", r.stdout
        assert self.env.reg_values(self.root_key()) is not None

    def distrust(self):
        self.env.reg_delete(self.root_key())


def test_self_signed_certificate(env):
    """An https package server with a certificate no trusted authority
    issued: the fetch fails (error 1); served with a trusted certificate on
    the same address, the retry installs everything over https."""
    FIX.fresh()
    certs = Certificates(env)
    certs.trust()
    server = FaultServer(env, FIX.serve, tls=certs.self_signed).start()
    try:
        def trusted_now():
            port = server.port
            server.stop()
            server.tls, server.port = certs.trusted, port
            server.start()
        client_row(env, "selfsigned", server.base, 1, signed=False, fault_off=trusted_now)
        log = [json.loads(x) for x in open(os.path.join(env.work, "fault.log")).read().splitlines()]
        assert any(x["path"].endswith(".nil.xz") and x["range"] for x in log), "no block over https"
    finally:
        server.stop()
        certs.distrust()


def test_https_redirect_to_http(env):
    """An https package server redirecting spec.json to plain http: refused
    (error 1) although the http server would answer; the retry completes
    once the redirect is gone."""
    FIX.fresh()
    certs = Certificates(env)
    certs.trust()
    plain = FIX.server()
    server = FaultServer(env, FIX.serve, tls=certs.trusted).start()
    try:
        path = "/" + PACKAGE_PATH + "/spec.json"
        server.control(action="add", path=path, fault="redirect", location=plain.base + path)
        client_row(env, "downgrade", server.base, 1, signed=False,
                   fault_off=lambda: server.control(action="clear"))
        log = [json.loads(x) for x in open(os.path.join(env.work, "fault.log")).read().splitlines()]
        assert log[0]["fault"] == "redirect", log[0]
    finally:
        server.stop()
        certs.distrust()


# --- the game package (keyed build) ------------------------------------------------

def game_setup(env, name, payload):
    r"""A game package (one file of `payload`) at C:\e2e\signed\<name>pkg and
    a library C:\e2e\signed\<name>lib (the product's LibraryPath) holding an
    earlier apps.json. Returns (source, package Windows path, library
    Windows path, earlier apps.json on the host)."""
    src = os.path.join(env.work, name + "_src")
    shutil.rmtree(src, ignore_errors=True)
    os.makedirs(src)
    with open(os.path.join(src, "Game.exe"), "wb") as f:
        f.write(payload)
    pkg_win = "C:\\e2e\\signed\\%spkg" % name
    shutil.rmtree(env.host(pkg_win), ignore_errors=True)
    pack(env, src, "2.0.0.1", env.host(pkg_win), game=True)
    lib = "C:\\e2e\\signed\\%slib" % name
    shutil.rmtree(env.host(lib), ignore_errors=True)
    os.makedirs(env.host(lib))
    decoy = os.path.join(env.host(lib), "apps.json")
    with open(decoy, "w") as f:
        f.write("earlier catalogue\n")
    env.reg_set(PRODUCT_KEY, "LibraryPath", lib)
    return src, pkg_win, lib, decoy


def test_game_signature(env):
    """gameinfo.json without its signature, then with one by an unknown key:
    error 1 from Init and nothing written; signed, the game installs."""
    src, pkg_win, lib, decoy = game_setup(env, "sig", os.urandom(100000))
    info = os.path.join(env.host(pkg_win), "gameinfo.json")
    base = FIX.server().base
    for key, line in ((None, r"gameinfo\.json signature missing"),
                      (FIX.stranger, r"gameinfo\.json signature does not verify")):
        if key:
            tool("sign", key, info)
        mark = len(env.log_text(SIGNED_LOG))
        probe = Probe(env, "game", pkg_win, base, exe=FIX.signed_exe)
        assert probe.ready
        assert probe.wait_state(lambda s, e: e != 0, 30) == (0, 1), probe.states
        probe.close()
        text = env.log_text(SIGNED_LOG)[mark:]
        assert re.search(line, text), text
        assert sorted(os.listdir(env.host(lib))) == ["apps.json"]
        assert open(decoy).read() == "earlier catalogue\n"
    tool("sign", FIX.key, info)
    probe = Probe(env, "game", pkg_win, base, exe=FIX.signed_exe)
    probe.send("start")
    assert probe.wait_done_or_error(GAME_DONE, 180) == (GAME_DONE, 0)
    probe.close()
    same_tree(src, env.host(lib + "\\temp"))


def test_catalogue_over_cap(env):
    """A catalogue beyond 16 MiB is not stored (the earlier one stays); the
    game still installs, catalogue failures being no error; once the server
    serves a sane one, the next run stores it."""
    src, pkg_win, lib, decoy = game_setup(env, "cap", b"game" * 1000)
    os.utime(decoy, (1000000000, 1000000000))
    FIX.fresh()
    served = os.path.join(FIX.serve, "apps.json")
    with open(served, "ab") as f:
        f.truncate((16 << 20) + 1)
    base = FIX.server().base
    probe = Probe(env, "game", pkg_win, base)
    probe.send("start")
    assert probe.wait_done_or_error(GAME_DONE, 180) == (GAME_DONE, 0)
    probe.close()
    assert open(decoy).read() == "earlier catalogue\n"
    assert not os.path.exists(decoy + ".part")
    assert open(os.path.join(env.host(lib), "deps.json")).read() == '{"deps.json": "served"}\n'
    shutil.copy(os.path.join(FIX.pristine, "apps.json"), served)
    probe = Probe(env, "game", pkg_win, base)
    probe.send("start")
    assert probe.wait_done_or_error(GAME_DONE, 180) == (GAME_DONE, 0)
    probe.close()
    assert open(decoy).read() == '{"apps.json": "served"}\n'
    same_tree(src, env.host(lib + "\\temp"))


CASES = [
    test_signed_package_installs,
    test_unsigned_spec,
    test_unknown_key,
    test_one_byte_changed,
    test_truncated_signature,
    test_signed_but_not_sha256,
    test_size_differs,
    test_size_differs_without_keys,
    test_spec_over_cap,
    test_redirect_to_other_scheme,
    test_blocks_without_compression,
    test_self_signed_certificate,
    test_https_redirect_to_http,
    test_game_signature,
    test_catalogue_over_cap,
]


def main():
    global FIX, PACK
    env = Env(parse_args())
    PACK = os.path.join(env.root, "tools", "pack", "tollivo_pack.py")
    FIX = Fixture(env)
    try:
        return run_cases(env, CASES)
    finally:
        if FIX.nginx:
            FIX.nginx.stop()
        env.reg_delete(UNINSTALL_KEY)
        env.reg_delete(PRODUCT_KEY, "LibraryPath")
        shutil.rmtree(env.host("C:\\e2e\\signed"), ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
