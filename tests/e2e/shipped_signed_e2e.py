#!/usr/bin/env python3
"""The shipped program in a build with signing keys, run as a deployment
script runs it: TollivoSetup_signed.exe (TollivoSetup.exe with the tests'
key compiled in) "-silent FOLDER" against the build's package server.

A package signed with the build's key installs (exit 0, the uninstaller copy
is the keyed program); one signed with a key the build does not know, one
without its signature, and one whose spec.json changed after signing end
with 3, name the refusal in the log and install nothing. The probes of
e2e_signed_packages cover the engine's rows one by one; this driver shows
the same checks hold in the program an administrator runs.
"""
import os
import shutil
import subprocess
import sys
import time

from installer_common import build_settings, same_tree, sha256
from tollivo_e2e.display import Display
from tollivo_e2e.env import Env, parse_args, run_cases
from tollivo_e2e.product import PACKAGE_PATH, UNINSTALL_KEY
from tollivo_e2e.servers import Nginx

LOG = "TollivoSetup_signed.exe"
FOLDER = "C:\\e2e\\shipped signed\\Tollivo"


class Fixture:
    def __init__(self, env):
        self.env = env
        self.setup = os.path.join(env.bin, "TollivoSetup_signed.exe")
        assert os.path.isfile(self.setup), "build TollivoSetup_signed"
        self.key = os.path.join(env.build, "test-signing", "test.key")
        assert os.path.isfile(self.key), "no test key pair (made when CMake configures)"
        self.pack = os.path.join(env.root, "tools", "pack", "tollivo_pack.py")
        self.stranger = os.path.join(env.work, "stranger.key")
        if os.path.exists(self.stranger):
            os.remove(self.stranger)
        self.tool("keygen", self.stranger)
        self.port, self.version = build_settings(env)
        self.sample = os.path.join(env.build, "sample_client")
        self.serve = os.path.join(env.work, "serve")
        self.display = Display()
        self.nginx = None

    def tool(self, *args):
        subprocess.run([sys.executable, self.pack] + list(args), check=True, stdout=subprocess.DEVNULL)

    def publish(self, key):
        """The sample client, signed with `key` (None: unsigned), served on
        the build's package server port."""
        if self.nginx:
            self.nginx.stop()
        shutil.rmtree(self.serve, ignore_errors=True)
        latest = os.path.join(self.serve, PACKAGE_PATH)
        sign = ["--sign", key, "--expires", "30"] if key else []
        self.tool(*sign, self.sample, self.version, latest)
        for name in ("apps.json", "deps.json"):
            with open(os.path.join(self.serve, name), "w") as f:
                f.write("{}\n")
            if key:
                self.tool("sign", key, os.path.join(self.serve, name))
        self.nginx = Nginx(self.env, self.serve, port=self.port).start()
        return latest

    def close(self):
        if self.nginx:
            self.nginx.stop()
        self.display.close()


FIX = None


def clean(env):
    env.reg_delete(UNINSTALL_KEY)
    shutil.rmtree(env.host(FOLDER), ignore_errors=True)
    shutil.rmtree(os.path.join(env.drive_c, "windows", "ClientInstaller"), ignore_errors=True)


def silent(env, timeout=300):
    proc = subprocess.Popen([env.wine_run, FIX.setup, "-silent", FOLDER],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        return proc.wait(timeout) & 0xFF
    except subprocess.TimeoutExpired:
        proc.kill()
        raise AssertionError("still running after %d s" % timeout)


def tamper_spec(latest):
    """spec.json changed after signing: one space more, the same document."""
    path = os.path.join(latest, "spec.json")
    with open(path, "rb") as f:
        data = f.read()
    i = data.index(b'"head"')
    data = data[:i] + b' ' + data[i:]  # whitespace: the same document, other bytes
    with open(path, "wb") as f:
        f.write(data)


# name, key to sign with ("own", "stranger", None), change after signing,
# exit code, log text after the run.
ROWS = [
    ("signed with the build's key", "own", None, 0, "Silent install done"),
    ("signed with a foreign key", "stranger", None, 3, "signature does not verify"),
    ("unsigned", None, None, 3, "spec.json signature missing"),
    ("changed after signing", "own", tamper_spec, 3, "signature does not verify"),
]


def run_row(env, name, key, change, code, text):
    clean(env)
    latest = FIX.publish({"own": FIX.key, "stranger": FIX.stranger, None: None}[key])
    if change:
        change(latest)
    start = len(env.log_text(LOG))
    got = silent(env)
    log = env.log_text(LOG)[start:]
    assert got == code, "%s: exit %d, expected %d; log:\n%s" % (name, got, code, log)
    assert text in log, "%s: no %r in the log:\n%s" % (name, text, log)
    values = env.reg_values(UNINSTALL_KEY)
    if code == 0:
        same_tree(FIX.sample, os.path.join(env.host(FOLDER), FIX.version))
        uninstaller = values["UninstallString"].split('"')[1]
        assert sha256(env.host(uninstaller)) == sha256(FIX.setup), "the uninstaller copy is another program"
    else:
        assert not os.path.exists(os.path.join(env.host(FOLDER), FIX.version)), \
            "%s: files installed from a refused package" % name
        assert values is None or not values.get("DisplayVersion"), \
            "%s: registered from a refused package: %s" % (name, values)


def test_shipped_program_checks_signatures(env):
    failures = []
    for row in ROWS:
        t0 = time.time()
        try:
            run_row(env, *row)
            print("  row ok: %s (%.1f s)" % (row[0], time.time() - t0), flush=True)
        except AssertionError as e:
            failures.append(str(e))
            print("  row FAILED: %s" % row[0], flush=True)
    clean(env)
    assert not failures, "\n\n".join(failures)


CASES = [test_shipped_program_checks_signatures]


def main():
    global FIX
    env = Env(parse_args())
    FIX = Fixture(env)
    try:
        return run_cases(env, CASES)
    finally:
        FIX.close()


if __name__ == "__main__":
    sys.exit(main())
