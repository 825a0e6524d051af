#!/usr/bin/env python3
"""Authenticated packages under Wine, against real servers (Debian nginx, the
fault server): each bad input gets its error code and log line, leaves the
earlier installation and the install folder as they were, and a retry once
the fault is gone completes.

The signature rows run installer_probe_signed.exe, the probe of a build with
signing keys (the test key pair CMake made at configure time in
<build>/test-signing), and installer_probe_signed2.exe, which knows only a
second key. The rows about sizes, caps and redirects hold in every build and
run the key-less installer_probe.exe as well. The https rows serve the
package with the fault server over TLS: a certificate from a test authority
that the prefix is made to trust for the run (installer_probe rootcert), and
a self-signed one it never trusts. Certificates are made by Debian's openssl
at test time.

The last rows are about the shipped build: TollivoSetup.exe's Authenticode
signature (osslsigncode and WinVerifyTrust under Wine) and version resource,
the winget manifests, and TOLLIVO_RELEASE=ON refusing to configure without
each of its pieces (cmake in scratch folders).
"""
import hashlib
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time

from installer_common import Probe, pack, same_tree, sha256
from tollivo_e2e.env import Env, cmake_cache, parse_args, run_cases
from tollivo_e2e.product import DISPLAY_NAME, PACKAGE_PATH, PRODUCT_KEY, UNINSTALL_KEY, WORK_CLIENT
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
        self.signed2_exe = os.path.join(env.bin, "installer_probe_signed2.exe")
        for exe in (self.signed_exe, self.signed2_exe):
            assert os.path.isfile(exe), "build " + os.path.basename(exe)
        # The key pairs CMake made at configure time: the first probe knows
        # test.key, the second only second.key.
        self.key = os.path.join(env.build, "test-signing", "test.key")
        self.key2 = os.path.join(env.build, "test-signing", "second.key")
        for key in (self.key, self.key2):
            assert os.path.isfile(key), "no test key pair (made when CMake configures)"
        # A third pair no build knows.
        self.stranger = os.path.join(env.work, "stranger.key")
        if os.path.exists(self.stranger):
            os.remove(self.stranger)
        tool("keygen", self.stranger)
        self.sample = os.path.join(env.build, "sample_client")
        assert os.path.isfile(os.path.join(self.sample, "halcyte_shell.exe")), "build the sample client"
        self.pristine = os.path.join(env.work, "pristine")
        shutil.rmtree(self.pristine, ignore_errors=True)
        latest = os.path.join(self.pristine, PACKAGE_PATH)
        tool("--sign", self.key, "--expires", "30", self.sample, "1.0.0.0", latest)
        with open(os.path.join(latest, "spec.json"), encoding="utf-8") as f:
            self.spec = json.load(f)
        assert self.spec["type"] == "client" and self.spec["expires"] > time.time() + 29 * 86400
        for name in ("apps.json", "deps.json"):
            with open(os.path.join(self.pristine, name), "w") as f:
                f.write('{"%s": "served"}\n' % name)
            tool("sign", self.key, os.path.join(self.pristine, name))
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
        """After the install the user's file is still there, and the earlier
        version's folder went with the switch-over to the new version (the
        launcher is the new one)."""
        path = os.path.join(self.host, "my notes.txt")
        assert sha256(path) == self.digests["my notes.txt"], "lost: my notes.txt"
        assert not os.path.exists(os.path.join(self.host, "0.9.0.0")), "earlier version folder kept"


def client_row(env, case, base, expected_error, log_line=None, signed=True, stage=2,
               fault_on=None, fault_off=None, new_files_allowed=False, installed=None,
               refused=None, version="1.0.0.0"):
    """One bad input: the install stops at `stage` with `expected_error` and
    its log line, the earlier installation (files, and the installed version
    when `installed` plants one) is untouched, `refused` checks what else
    the refusal left (before any retry), and once `fault_off` mended the
    server the retry installs `version`."""
    exe = FIX.signed_exe if signed else env.probe_exe
    log = SIGNED_LOG if signed else LOG
    env.reg_delete(UNINSTALL_KEY)
    if installed:
        env.reg_set(UNINSTALL_KEY, "DisplayVersion", installed)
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
        if installed:
            assert env.reg_values(UNINSTALL_KEY).get("DisplayVersion") == installed
        if expected_error == 2:
            # Neither the refused description nor its signature is kept for
            # a retry to trust.
            local = env.host(install_dir(case) + "\\install")
            for name in ("spec.json", "spec.json.sig"):
                assert not os.path.exists(os.path.join(local, name)), name
        if refused:
            refused(case)
        if fault_off:
            fault_off()
        assert probe.retry(DONE, 180) == (DONE, 0)
    finally:
        probe.close()
    same_tree(FIX.sample, os.path.join(earlier.host, version))
    earlier.kept_after_install()
    values = env.reg_values(UNINSTALL_KEY)
    assert values and values["DisplayVersion"] == version, values


# --- signatures (keyed build) ----------------------------------------------------

def spec_path():
    return os.path.join(FIX.serve, PACKAGE_PATH, "spec.json")


def resign(*keys):
    tool("sign", *(keys or (FIX.key,)), spec_path())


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


def publish(version, source=None, *keys):
    """Packs a release into the served package folder, next to what is there."""
    tool(*sum((["--sign", k] for k in (keys or (FIX.key,))), []), "--expires", "30",
         source or FIX.sample, version, os.path.join(FIX.serve, PACKAGE_PATH))


def arrange_one_byte():
    # Still a valid description, one byte away from the signed one.
    size = FIX.spec["files"]["data/readme.txt"]["size"]
    edit_spec('"size": %d' % size, '"size": %d' % (size ^ 1))


def arrange_truncated_signature():
    with open(spec_path() + ".sig", "r+b") as f:
        f.truncate(63)


def arrange_weak_hash():
    real = FIX.spec["files"]["data/lang/en.ini"]["hash"]
    edit_spec(real, "md5:" + real[:32])
    resign()


def arrange_size(sign):
    size = FIX.spec["files"]["data/readme.txt"]["size"]
    edit_spec('"size": %d' % size, '"size": %d' % (size + 1))
    if sign:
        resign()


def arrange_expired():
    edit_spec('"expires": %d' % FIX.spec["expires"], '"expires": %d' % (int(time.time()) - 120))
    resign()


def arrange_no_expiry():
    edit_spec('"expires": %d,' % FIX.spec["expires"], "")
    resign()


def arrange_game_as_spec():
    """A game package's description, signed by the publisher, in spec.json's place."""
    game = os.path.join(FIX.env.work, "game_as_spec")
    shutil.rmtree(game, ignore_errors=True)
    tool("--game", "--sign", FIX.key, "--expires", "30", FIX.sample, "1.0.0.0", game)
    for name in ("gameinfo.json", "gameinfo.json.sig"):
        shutil.copy(os.path.join(game, name), os.path.join(FIX.serve, PACKAGE_PATH, name.replace("gameinfo", "spec")))


def arrange_spec_over_cap():
    path = spec_path()
    with open(path, "ab") as f:
        f.truncate(os.path.getsize(path) + (64 << 20))


def no_part_left(case):
    """The capped spec.json left no partial copy (checked before the retry,
    which would remove the download folder anyway)."""
    local = env_host(WORK_CLIENT)
    assert os.path.isdir(local), "the download folder exists after the refusal"
    assert not [n for n in os.listdir(local) if n.startswith("spec.json")], os.listdir(local)


def env_host(win_path):
    return FIX.env.host(win_path)


# Each row: a bad input arranged in the served folder, refused with its error
# (stage 2, error 2 unless said otherwise) and log line; restore_spec mends it.
REFUSED = [
    ("unsigned", lambda: os.remove(spec_path() + ".sig"), 2, r"spec\.json signature missing", {}),
    ("stranger", lambda: tool("sign", FIX.stranger, spec_path()), 2,
     r"spec\.json signature does not verify", {}),
    ("onebyte", arrange_one_byte, 2, r"spec\.json signature does not verify", {}),
    ("truncated", arrange_truncated_signature, 2, r"spec\.json signature does not verify", {}),
    ("weakhash", arrange_weak_hash, 2, r"spec\.json is not a signed package description", {}),
    # A signed description whose size for one file is off by one: the file
    # is rebuilt, found to differ and the pass fails naming it (error 5).
    ("size", lambda: arrange_size(True), 5,
     lambda: r"Rebuilt file is %d bytes, the package says %d ! C:\\e2e\\signed\\size\\TollivoManager\\1\.0\.0\.0\\data/readme\.txt" % (
         FIX.spec["files"]["data/readme.txt"]["size"], FIX.spec["files"]["data/readme.txt"]["size"] + 1),
     dict(stage=4, new_files_allowed=True)),
    ("size-nokeys", lambda: arrange_size(False), 5, r"Rebuilt file is \d+ bytes",
     dict(signed=False, stage=4, new_files_allowed=True)),
    # A signed description past its expiry time: a replay of an old release.
    ("expired", arrange_expired, 2,
     r"spec\.json expired at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC \(now \d{4}-", {}),
    ("noexpiry", arrange_no_expiry, 2, r"spec\.json carries no expiry time", {}),
    ("gameasspec", arrange_game_as_spec, 2,
     r"spec\.json is a game package description, not a client one", {}),
    # The publisher's own older release (signed, not expired) served to a
    # machine that has 1.0.0.1: refused; the retry gets the current release.
    ("replay", lambda: None, 2,
     r"spec\.json version 1\.0\.0\.0 is older than the installed version 1\.0\.0\.1",
     dict(installed="1.0.0.1", version="1.0.0.1", fault_off=lambda: publish("1.0.0.1"))),
    # A spec.json beyond 64 MiB is not stored: error 1.
    ("bigspec", arrange_spec_over_cap, 1, None, dict(signed=False, stage=2, refused=no_part_left)),
]


def refused_case(row):
    case, arrange, error, line, options = row

    def run(env):
        FIX.fresh()
        arrange()
        options.setdefault("fault_off", restore_spec)
        client_row(env, case, FIX.server().base, error, line() if callable(line) else line, **options)
    run.__name__ = "test_refused_" + case.replace("-", "_")
    return run


def installs(env, case, exe, installed=None, version="1.0.0.0"):
    env.reg_delete(UNINSTALL_KEY)
    if installed:
        env.reg_set(UNINSTALL_KEY, "DisplayVersion", installed)
    earlier = Earlier(env, case)
    probe = Probe(env, "client", FIX.server().base, install_dir(case), exe=exe)
    try:
        probe.send("start")
        assert probe.wait_done_or_error(DONE, 180) == (DONE, 0), probe.states
    finally:
        probe.close()
    same_tree(FIX.sample, os.path.join(earlier.host, version))
    earlier.kept_after_install()
    assert env.reg_values(UNINSTALL_KEY)["DisplayVersion"] == version


def test_signed_package_installs(env):
    """Signed with the build's key; then the same version again over an
    installation of it (a reinstallation is no rollback)."""
    FIX.fresh()
    installs(env, "good", FIX.signed_exe)
    installs(env, "again", FIX.signed_exe, installed="1.0.0.0")


def test_dual_signed_accepted_by_either_key(env):
    """A description signed with two keys (a rotation): a build that knows
    only the first and one that knows only the second both install it; the
    description signed with the second key alone is refused by the first."""
    FIX.fresh()
    resign(FIX.key, FIX.key2)
    assert os.path.getsize(spec_path() + ".sig") == 128
    installs(env, "dual1", FIX.signed_exe)
    installs(env, "dual2", FIX.signed2_exe)
    resign(FIX.key2)
    client_row(env, "only2", FIX.server().base, 2, r"spec\.json signature does not verify",
               fault_off=restore_spec)


def test_release_published_during_download(env):
    """1.0.0.0 is being downloaded (one delta request held by the server)
    when 1.0.0.1, whose readme differs, is published into the same served
    folder: the held request, answered after the publish, still gets
    1.0.0.0's delta, and the install completes with 1.0.0.0's files."""
    FIX.fresh()
    changed = os.path.join(env.work, "sample_1.0.0.1")
    shutil.rmtree(changed, ignore_errors=True)
    shutil.copytree(FIX.sample, changed)
    with open(os.path.join(changed, "data", "readme.txt"), "ab") as f:
        f.write(b"changed in 1.0.0.1\n")
    old_name = FIX.spec["files"]["data/readme.txt"]["deltas"][0]["name"]
    old_delta = os.path.join(FIX.serve, PACKAGE_PATH, old_name)
    old_digest = sha256(old_delta)
    fault = FaultServer(env, FIX.serve).start()
    env.reg_delete(UNINSTALL_KEY)
    earlier = Earlier(env, "cdn")
    probe = Probe(env, "client", fault.base, install_dir("cdn"), exe=FIX.signed_exe)
    try:
        held = "/%s/%s" % (PACKAGE_PATH, old_name)
        fault.control(action="add", path=held, fault="hold", times=1)
        probe.send("start")
        end = time.time() + 120
        while time.time() < end:
            entries = [json.loads(x) for x in open(fault.log_path).read().splitlines()]
            if any(x["path"] == held and x["fault"] == "hold" for x in entries):
                break
            time.sleep(0.2)
        else:
            raise AssertionError("the readme's delta was never requested")
        assert probe.state()[0] == 3, probe.state()
        publish("1.0.0.1", changed)
        fault.control(action="clear")
        assert probe.wait_done_or_error(DONE, 180) == (DONE, 0), probe.states
    finally:
        probe.close()
        fault.stop()
    same_tree(FIX.sample, os.path.join(earlier.host, "1.0.0.0"))
    assert env.reg_values(UNINSTALL_KEY)["DisplayVersion"] == "1.0.0.0"
    # The folder now serves 1.0.0.1, whose readme has a delta of its own
    # name, beside 1.0.0.0's delta, whose bytes did not change.
    with open(spec_path(), encoding="utf-8") as f:
        new = json.load(f)
    assert new["head"] == "1.0.0.1"
    assert new["files"]["data/readme.txt"]["deltas"][0]["name"] != old_name
    assert sha256(old_delta) == old_digest, "the old delta's URL changed content"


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

def game_setup(env, name, payload, signed=False):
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
    if signed:
        tool("--game", "--sign", FIX.key, "--expires", "30", src, "2.0.0.1", env.host(pkg_win))
    else:
        pack(env, src, "2.0.0.1", env.host(pkg_win), game=True)
    lib = "C:\\e2e\\signed\\%slib" % name
    shutil.rmtree(env.host(lib), ignore_errors=True)
    os.makedirs(env.host(lib))
    decoy = os.path.join(env.host(lib), "apps.json")
    with open(decoy, "w") as f:
        f.write("earlier catalogue\n")
    env.reg_set(PRODUCT_KEY, "LibraryPath", lib)
    return src, pkg_win, lib, decoy


def arrange_game_unsigned(info):
    os.remove(info + ".sig")


def arrange_client_as_game(info):
    """The client's signed spec.json in gameinfo.json's place."""
    for name in ("spec.json", "spec.json.sig"):
        shutil.copy(os.path.join(FIX.pristine, PACKAGE_PATH, name),
                    os.path.join(os.path.dirname(info), name.replace("spec", "gameinfo")))


def arrange_game_expired(info):
    with open(info, encoding="utf-8") as f:
        doc = json.load(f)
    doc["expires"] = int(time.time()) - 120
    with open(info, "w", encoding="utf-8") as f:
        json.dump(doc, f)
    tool("sign", FIX.key, info)


# Each row: gameinfo.json made bad; Init refuses it with error 1, its log
# line, and nothing written into the library.
GAME_REFUSED = [
    ("unsigned", arrange_game_unsigned, r"gameinfo\.json signature missing"),
    ("stranger", lambda info: tool("sign", FIX.stranger, info), r"gameinfo\.json signature does not verify"),
    ("clientasgame", arrange_client_as_game,
     r"gameinfo\.json is a client package description, not a game one"),
    ("expired", arrange_game_expired, r"gameinfo\.json expired at "),
]


def test_game_signature(env):
    """Each bad gameinfo.json: error 1 from Init and nothing written; signed,
    the game installs."""
    src, pkg_win, lib, decoy = game_setup(env, "sig", os.urandom(100000), signed=True)
    info = os.path.join(env.host(pkg_win), "gameinfo.json")
    good = {n: open(os.path.join(env.host(pkg_win), n), "rb").read()
            for n in ("gameinfo.json", "gameinfo.json.sig")}
    base = FIX.server().base
    for case, arrange, line in GAME_REFUSED:
        arrange(info)
        mark = len(env.log_text(SIGNED_LOG))
        probe = Probe(env, "game", pkg_win, base, exe=FIX.signed_exe)
        assert probe.ready
        assert probe.wait_state(lambda s, e: e != 0, 30) == (0, 1), (case, probe.states)
        probe.close()
        text = env.log_text(SIGNED_LOG)[mark:]
        assert re.search(line, text), (case, text)
        assert sorted(os.listdir(env.host(lib))) == ["apps.json"], case
        assert open(decoy).read() == "earlier catalogue\n", case
        for name, data in good.items():
            with open(os.path.join(env.host(pkg_win), name), "wb") as f:
                f.write(data)
    probe = Probe(env, "game", pkg_win, base, exe=FIX.signed_exe)
    probe.send("start")
    assert probe.wait_done_or_error(GAME_DONE, 180) == (GAME_DONE, 0)
    probe.close()
    same_tree(src, env.host(lib + "\\temp"))


def tamper_apps():
    with open(os.path.join(FIX.serve, "apps.json"), "ab") as f:
        f.write(b" ")


# Each row: a served catalogue made bad. The signed build stores neither it
# nor anything else under its name (the earlier apps.json stays), logs why,
# and installs the game (catalogue failures are no error); deps.json, signed,
# is stored.
CATALOGUE_REFUSED = [
    ("tampered", tamper_apps, r"apps\.json signature does not verify \(stored copy kept\)"),
    ("unsigned", lambda: os.remove(os.path.join(FIX.serve, "apps.json.sig")),
     r"apps\.json signature missing \(stored copy kept\)"),
    ("stranger", lambda: tool("sign", FIX.stranger, os.path.join(FIX.serve, "apps.json")),
     r"apps\.json signature does not verify \(stored copy kept\)"),
]


def test_catalogues_verified(env):
    src, pkg_win, lib, decoy = game_setup(env, "cat", b"game" * 1000, signed=True)
    base = FIX.server().base
    deps = os.path.join(env.host(lib), "deps.json")
    for case, arrange, line in CATALOGUE_REFUSED:
        FIX.fresh()
        arrange()
        if os.path.exists(deps):
            os.remove(deps)
        mark = len(env.log_text(SIGNED_LOG))
        probe = Probe(env, "game", pkg_win, base, exe=FIX.signed_exe)
        probe.send("start")
        assert probe.wait_done_or_error(GAME_DONE, 180) == (GAME_DONE, 0), case
        probe.close()
        text = env.log_text(SIGNED_LOG)[mark:]
        assert re.search(line, text), (case, text)
        assert open(decoy).read() == "earlier catalogue\n", case
        assert open(deps).read() == '{"deps.json": "served"}\n', case
        assert sorted(os.listdir(env.host(lib))) == ["apps.json", "deps.json", "temp"], case
    FIX.fresh()
    probe = Probe(env, "game", pkg_win, base, exe=FIX.signed_exe)
    probe.send("start")
    assert probe.wait_done_or_error(GAME_DONE, 180) == (GAME_DONE, 0)
    probe.close()
    assert open(decoy).read() == '{"apps.json": "served"}\n'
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


# --- the shipped build: Authenticode, release settings, winget -------------------

def run(*args, **kw):
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)


def flipped_copy(src, dst, offset):
    shutil.copy(src, dst)
    with open(dst, "r+b") as f:
        f.seek(offset)
        b = f.read(1)
        f.seek(offset)
        f.write(bytes([b[0] ^ 0xFF]))


def winverifytrust(env, path):
    r = env.wine(os.path.join(env.bin, "authenticode_probe.exe"), "verify", env.win_path_of(path))
    m = re.match(r"verify 0x([0-9a-f]{8})", r.stdout.decode())
    assert m, r.stdout
    return int(m.group(1), 16)


TRUST_E_NOSIGNATURE = 0x800B0100
TRUST_E_BAD_DIGEST = 0x80096010


def test_signed_build(env):
    """TollivoSetup.exe carries an Authenticode signature (SHA-256) by the
    build's certificate, which osslsigncode verifies against the test
    authority; a copy with one byte changed and a copy without signature do
    not verify. Windows' own check (WinVerifyTrust, as far as Wine
    implements it: the digest and the signature's presence, not the
    chain's root) tells the three apart too. The version resource names the product, the
    company and both versions."""
    exe = os.path.join(env.bin, "TollivoSetup.exe")
    certs = os.path.join(env.build, "test-authenticode")
    ca = os.path.join(certs, "ca.pem")
    assert os.path.isfile(ca), "the build made no test code-signing certificate"
    r = run("osslsigncode", "verify", "-CAfile", ca, exe)
    out = r.stdout.decode()
    assert r.returncode == 0 and "Signature verification: ok" in out, out
    assert re.search(r"Message digest algorithm\s*:\s*SHA256", out), out
    assert "Number of verified signatures: 1" in out, out
    # Without the authority the chain does not verify.
    r = run("osslsigncode", "verify", exe)
    assert r.returncode != 0, r.stdout.decode()
    # One byte of the code changed, and the signature taken off.
    copies = os.path.join(env.work, "authenticode")
    shutil.rmtree(copies, ignore_errors=True)
    os.makedirs(copies)
    tampered = os.path.join(copies, "tampered.exe")
    flipped_copy(exe, tampered, 0x2000)
    r = run("osslsigncode", "verify", "-CAfile", ca, tampered)
    assert r.returncode != 0 and "Signature verification: failed" in r.stdout.decode(), r.stdout.decode()
    unsigned = os.path.join(copies, "unsigned.exe")
    r = run("osslsigncode", "remove-signature", "-in", exe, "-out", unsigned)
    assert r.returncode == 0, r.stdout.decode()
    r = run("osslsigncode", "verify", "-CAfile", ca, unsigned)
    assert r.returncode != 0, r.stdout.decode()

    # Windows' own check under Wine, first with the test authority unknown,
    # then trusted as a root for the run.
    der = os.path.join(copies, "ca.der")
    subprocess.run(["openssl", "x509", "-in", ca, "-outform", "der", "-out", der], check=True)
    with open(der, "rb") as f:
        thumbprint = hashlib.sha1(f.read()).hexdigest().upper()
    root_key = r"HKLM\Software\Microsoft\SystemCertificates\Root\Certificates" + "\\" + thumbprint
    env.reg_delete(root_key)
    untrusted = winverifytrust(env, exe)
    r = env.wine(env.probe_exe, "rootcert", env.win_path_of(der))
    assert r.stdout.decode().strip() == "rootcert 0", r.stdout
    try:
        answers = {name: winverifytrust(env, path) for name, path in
                   (("signed", exe), ("tampered", tampered), ("unsigned", unsigned))}
    finally:
        env.reg_delete(root_key)
    print("  WinVerifyTrust under Wine: signed, authority unknown 0x%08x; %s" % (
        untrusted, ", ".join("%s 0x%08x" % kv for kv in answers.items())), flush=True)
    assert answers["signed"] == 0, answers
    # Windows answers CERT_E_UNTRUSTEDROOT (0x800b0109) while the authority
    # is unknown; Wine's policy does not judge the chain's root and answers
    # 0, so that answer is only printed above.
    assert answers["tampered"] == TRUST_E_BAD_DIGEST, answers
    assert answers["unsigned"] == TRUST_E_NOSIGNATURE, answers

    r = env.wine(os.path.join(env.bin, "authenticode_probe.exe"), "version", env.win_path_of(exe))
    info = dict(line.split("=", 1) for line in r.stdout.decode("utf-8").splitlines() if "=" in line)
    settings = cmake_cache(env.build)
    version = settings["TOLLIVO_VERSION"]
    assert info.get("CompanyName") == settings["TOLLIVO_PUBLISHER"], info
    assert info.get("ProductName") == DISPLAY_NAME, info
    for name in ("FileVersion", "ProductVersion", "fixed.FileVersion", "fixed.ProductVersion"):
        assert info.get(name) == version, (name, info)


TSA_CONFIG = """[ tsa ]
default_tsa = tsa_config1
[ tsa_config1 ]
dir = .
serial = ./tsaserial
crypto_device = builtin
signer_cert = ./tsa.pem
certs = ./tsa.pem
signer_key = ./tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
other_policies = 1.2.3.4.5
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


class TimestampAuthority:
    """An RFC 3161 timestamp server on loopback: each POSTed query is answered
    by `openssl ts -reply` with a test TSA certificate."""

    def __init__(self, folder):
        self.dir = folder
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "tsa.key",
                        "-out", "tsa.pem", "-days", "2", "-subj", "/CN=Tollivo Test TSA",
                        "-addext", "extendedKeyUsage=critical,timeStamping",
                        "-addext", "basicConstraints=CA:FALSE",
                        "-addext", "keyUsage=critical,digitalSignature"],
                       cwd=folder, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(os.path.join(folder, "tsa.cnf"), "w") as f:
            f.write(TSA_CONFIG)
        with open(os.path.join(folder, "tsaserial"), "w") as f:
            f.write("01\n")
        self.queries = 0
        authority = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                query = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                with open(os.path.join(folder, "query.tsq"), "wb") as f:
                    f.write(query)
                r = subprocess.run(["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile",
                                    "query.tsq", "-out", "reply.tsr"], cwd=folder,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                body = open(os.path.join(folder, "reply.tsr"), "rb").read() if r.returncode == 0 else b""
                authority.queries += 1
                self.send_response(200 if body else 500)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def test_signing_with_password_and_timestamp(env):
    """The build's signing step (cmake/authenticode_sign.sh) with a PKCS#12
    file whose password comes from the environment and a timestamp server:
    the signature verifies and carries a timestamp the TSA signed; a wrong
    password fails the step and leaves the file as it was; without a server
    there is no timestamp."""
    folder = os.path.join(env.work, "timestamp")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    certs = os.path.join(env.build, "test-authenticode")
    p12 = os.path.join(folder, "protected.p12")
    subprocess.run(["openssl", "pkcs12", "-export", "-out", p12, "-inkey", os.path.join(certs, "signer.key"),
                    "-in", os.path.join(certs, "signer.pem"), "-certfile", os.path.join(certs, "ca.pem"),
                    "-passout", "pass:s3cret word"], check=True)
    script = os.path.join(env.root, "cmake", "authenticode_sign.sh")
    unsigned = os.path.join(env.bin, "installer_probe.exe")
    tsa = TimestampAuthority(os.path.join(folder, "tsa"))
    try:
        def sign(target, password, url):
            shutil.copy(unsigned, target)
            environment = dict(os.environ, TOLLIVO_AUTHENTICODE_PASSWORD=password)
            return subprocess.run([script, "osslsigncode", p12, "Tollivo Manager Setup",
                                   "https://tollivo.invalid/", url, target],
                                  env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

        stamped = os.path.join(folder, "stamped.exe")
        r = sign(stamped, "s3cret word", tsa.url)
        assert r.returncode == 0, r.stdout.decode()
        assert tsa.queries == 1
        r = run("osslsigncode", "verify", "-CAfile", os.path.join(certs, "ca.pem"),
                "-TSA-CAfile", os.path.join(tsa.dir, "tsa.pem"), stamped)
        out = r.stdout.decode()
        assert r.returncode == 0 and "Signature verification: ok" in out, out
        assert "Timestamp Server Signature verification: ok" in out and "/CN=Tollivo Test TSA" in out, out

        wrong = os.path.join(folder, "wrong.exe")
        r = sign(wrong, "not it", tsa.url)
        assert r.returncode != 0, r.stdout.decode()
        assert sha256(wrong) == sha256(unsigned), "a failed signing changed the file"
        assert not os.path.exists(wrong + ".signing")

        plain = os.path.join(folder, "plain.exe")
        r = sign(plain, "s3cret word", "")
        assert r.returncode == 0, r.stdout.decode()
        out = run("osslsigncode", "verify", "-CAfile", os.path.join(certs, "ca.pem"), plain).stdout.decode()
        assert "Signature verification: ok" in out and "Timestamp is not available" in out, out
        assert tsa.queries == 1
    finally:
        tsa.stop()


def configure(env, name, settings):
    """cmake configure of the tree in a scratch folder; (exit code, output)."""
    scratch = os.path.join(env.work, "configure-" + name)
    shutil.rmtree(scratch, ignore_errors=True)
    args = ["cmake", "-S", env.root, "-B", scratch,
            "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(env.root, "cmake", "mingw-i686.cmake")]
    args += ["-D%s=%s" % kv for kv in sorted(settings.items())]
    r = run(*args, timeout=900)
    shutil.rmtree(scratch, ignore_errors=True)
    return r.returncode, r.stdout.decode("utf-8", "replace")


PIECES = {
    "keys": ("TOLLIVO_SIGNING_KEYS", "", "signing keys (TOLLIVO_SIGNING_KEYS"),
    "https": ("TOLLIVO_PACKAGE_SERVER", "http://packages.tollivo.test", "an https package server"),
    "certificate": ("TOLLIVO_AUTHENTICODE_PKCS12", "", "an Authenticode certificate"),
    "certificate file": ("TOLLIVO_AUTHENTICODE_PKCS12", "/nonexistent/signer.p12", "an Authenticode certificate"),
}


def test_release_configuration(env):
    """TOLLIVO_RELEASE=ON refuses to configure without each piece, naming
    that piece alone; with all of them it configures. A build that is not a
    release configures with local defaults and says so."""
    with open(os.path.join(env.build, "test-signing", "test.pub")) as f:
        key = f.read().strip()
    complete = {"TOLLIVO_RELEASE": "ON", "TOLLIVO_SIGNING_KEYS": key,
                "TOLLIVO_PACKAGE_SERVER": "https://packages.tollivo.test",
                "TOLLIVO_AUTHENTICODE_PKCS12": os.path.join(env.build, "test-authenticode", "signer.p12")}
    for case, (setting, value, named) in PIECES.items():
        code, out = configure(env, case.replace(" ", "-"), dict(complete, **{setting: value}))
        assert code != 0 and "TOLLIVO_RELEASE=ON refuses to configure without" in out, (case, out[-3000:])
        assert named in out, (case, out[-3000:])
        others = {n for c, (_, _, n) in PIECES.items() if n != named}
        assert not [n for n in others if n in out], (case, out[-3000:])
    code, out = configure(env, "complete", complete)
    assert code == 0 and "Release build: signed packages, https://packages.tollivo.test" in out, out[-3000:]
    code, out = configure(env, "demo", {"TOLLIVO_SIGNING_KEYS": "",
                                        "TOLLIVO_PACKAGE_SERVER": "http://127.0.0.1:8750"})
    assert code == 0, out[-3000:]
    assert "Not a release build (TOLLIVO_RELEASE=OFF)" in out, out[-3000:]
    assert "signing keys" in out and "an https package server" in out, out[-3000:]


def test_winget_manifest(env):
    """The manifest set of the built installer holds against the schema's
    rules (tollivo_winget.py check) and names this installer's bytes."""
    exe = os.path.join(env.bin, "TollivoSetup.exe")
    out = os.path.join(env.work, "winget")
    shutil.rmtree(out, ignore_errors=True)
    winget = os.path.join(env.root, "tools", "pack", "tollivo_winget.py")
    version = cmake_cache(env.build)["TOLLIVO_VERSION"]
    r = run(sys.executable, winget, "write", "--installer", exe, "--version", version,
            "--url", "https://downloads.tollivo.test/%s/TollivoSetup.exe" % version, out)
    assert r.returncode == 0, r.stdout.decode()
    r = run(sys.executable, winget, "check", out)
    assert r.returncode == 0 and "manifest set holds" in r.stdout.decode(), r.stdout.decode()
    text = open(os.path.join(out, "TollivoGames.TollivoManager.installer.yaml"), encoding="utf-8").read()
    assert "InstallerSha256: %s\n" % sha256(exe).upper() in text, text
    assert re.search(r"InstallerReturnCode: 3\n\s+ReturnResponse: contactSupport", text), text
    assert re.search(r"InstallerReturnCode: 4\n\s+ReturnResponse: installInProgress", text), text
    assert 'ProductCode: "TollivoManager"' in text and 'Silent: "-silent"' in text, text
    # A set with a fault is refused.
    with open(os.path.join(out, "TollivoGames.TollivoManager.installer.yaml"), "w", encoding="utf-8") as f:
        f.write(text.replace("  Silent: \"-silent\"\n", "  Silent: \"/S\"\n"))
    r = run(sys.executable, winget, "check", out)
    assert r.returncode == 1 and "InstallerSwitches.Silent" in r.stdout.decode(), r.stdout.decode()


CASES = [
    test_signed_package_installs,
    test_dual_signed_accepted_by_either_key,
] + [refused_case(row) for row in REFUSED] + [
    test_release_published_during_download,
    test_redirect_to_other_scheme,
    test_blocks_without_compression,
    test_self_signed_certificate,
    test_https_redirect_to_http,
    test_game_signature,
    test_catalogues_verified,
    test_catalogue_over_cap,
    test_signed_build,
    test_signing_with_password_and_timestamp,
    test_winget_manifest,
    test_release_configuration,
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
