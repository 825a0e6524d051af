"""Shared pieces of the installer drivers: the Wine prefix and its drives, the
package server (nginx through scripts/package-server.sh) and the fault server,
packing packages, the probe process (installer_probe.exe), the registry as
Wine stores it, and a tiny case runner that ends with "N passed, M failed".

Standard library only.
"""
import argparse
import contextlib
import hashlib
import json
import os
import queue
import re
import shutil
import socket
import ssl
import subprocess
import sys
import threading
import time
import traceback
import urllib.request

UNINSTALL_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\TollivoManager"
PRODUCT_KEY = r"HKLM\Software\TollivoManager"
DISPLAY_NAME = "\u6258\u5229\u6c83\u6e38\u620f\u7ba1\u5bb6"          # 托利沃游戏管家
UNINSTALL_LINK = "\u5378\u8f7d\u6258\u5229\u6c83\u6e38\u620f\u7ba1\u5bb6"  # 卸载托利沃游戏管家
PACKAGE_PATH = "apps/0/master/packages/latest"


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--root", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("cases", nargs="*", help="run only these cases")
    return p.parse_args()


class Env:
    """Paths and the Wine environment of one driver run."""

    def __init__(self, args):
        self.bin = os.path.abspath(args.bin)
        self.root = os.path.abspath(args.root)
        self.work = os.path.abspath(args.work)
        self.build = os.path.dirname(self.bin)
        self.only = set(args.cases)
        os.makedirs(self.work, exist_ok=True)
        self.prefix = os.environ.get("WINEPREFIX") or os.path.join(self.root, ".wineprefix")
        os.environ["WINEPREFIX"] = self.prefix
        os.environ.setdefault("WINEDEBUG", "-all")
        os.environ["WINEDLLOVERRIDES"] = "mscoree,mshtml=;winemenubuilder.exe=d"
        subprocess.run([os.path.join(self.root, "scripts", "wine-prefix.sh")], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-p"], stderr=subprocess.DEVNULL)
        self.drive_c = os.path.join(self.prefix, "drive_c")
        self.wine_run = os.path.join(self.root, "scripts", "wine-run.sh")
        self.probe_exe = os.path.join(self.bin, "installer_probe.exe")
        self.user = os.environ.get("USER") or "root"
        users = os.path.join(self.drive_c, "users")
        for name in sorted(os.listdir(users)):
            if name not in ("Public",) and os.path.isdir(os.path.join(users, name, "Desktop")):
                self.user = name
                break

    # C:\a\b <-> <prefix>/drive_c/a/b
    def host(self, win_path):
        assert win_path[:3].upper() == "C:\\", win_path
        return os.path.join(self.drive_c, *[p for p in win_path[3:].split("\\") if p])

    def desktop(self):
        return os.path.join(self.drive_c, "users", self.user, "Desktop")

    def start_menu(self):
        return os.path.join(self.drive_c, "users", self.user, "AppData", "Roaming", "Microsoft",
                            "Windows", "Start Menu")

    def log_dir(self):
        return os.path.join(self.drive_c, "ProgramData", "TollivoManager", "logs")

    def mark_logs(self):
        """Remembers how long every log is now: log_text then returns only
        what was written after this mark, so that a case never passes on the
        lines of an earlier one. run_cases takes a mark before each case."""
        self.log_marks = {}
        if os.path.isdir(self.log_dir()):
            for name in os.listdir(self.log_dir()):
                self.log_marks[name] = os.path.getsize(os.path.join(self.log_dir(), name))

    def log_text(self, exe_name):
        """The log of exe_name written since the last mark."""
        name = exe_name + ".log"
        try:
            with open(os.path.join(self.log_dir(), name), "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return ""
        start = getattr(self, "log_marks", {}).get(name, 0)
        # A log that shrank was removed and started again: all of it is new.
        return data[start if start <= len(data) else 0:].decode("utf-8", "replace")

    def wine(self, *args, **kw):
        # stderr is not captured: a Wine helper process started on the way may
        # inherit it and keep the pipe open long after the command ended.
        return subprocess.run([self.wine_run] + list(args), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=120, **kw)

    # --- registry -------------------------------------------------------
    def reg_values(self, key):
        """The values of a key as {name: str or int}, or None when missing."""
        out = os.path.join(self.work, "export.reg")
        if os.path.exists(out):
            os.remove(out)
        r = self.wine("reg", "export", key, self.win_path_of(out), "/y")
        if r.returncode != 0 or not os.path.exists(out):
            return None
        data = open(out, "rb").read()
        text = data.decode("utf-16") if data[:2] in (b"\xff\xfe", b"\xfe\xff") else data.decode("utf-8")
        values = {}
        for line in text.splitlines()[1:]:
            line = line.strip()
            if not line.startswith('"'):
                continue
            name, _, value = line.partition('"=')
            name = name[1:]
            if value.startswith('"'):
                values[name] = value[1:-1].replace("\\\\", "\\").replace('\\"', '"')
            elif value.startswith("dword:"):
                values[name] = int(value[6:], 16)
            else:
                values[name] = value
        return values

    def reg_delete(self, key, value=None):
        args = ["reg", "delete", key] + (["/v", value] if value else []) + ["/f"]
        self.wine(*args)

    def reg_set(self, key, value, data):
        self.wine("reg", "add", key, "/v", value, "/d", data, "/f")

    def key_acl(self, key, mode):
        """Replaces a key's access list by one entry for Everyone: "read" or
        "full". key is a registry path "HKLM\\..."."""
        name = "MACHINE\\" + key.split("\\", 1)[1]
        r = self.wine(self.probe_exe, "keyacl", name, mode)
        assert r.stdout.decode().strip() == "keyacl 0", r.stdout

    def installed_programs(self):
        r = self.wine("uninstaller", "--list")
        return r.stdout.decode("utf-8", "replace")

    def win_path_of(self, host_path):
        """A Windows path for a host path inside the prefix's C: or the repository (P:)."""
        host_path = os.path.abspath(host_path)
        if host_path.startswith(self.drive_c + os.sep):
            return "C:\\" + os.path.relpath(host_path, self.drive_c).replace("/", "\\")
        if host_path.startswith(self.root + os.sep):
            return "P:\\" + os.path.relpath(host_path, self.root).replace("/", "\\")
        raise AssertionError("not reachable from Wine: " + host_path)

    def read_link(self, host_link):
        r = self.wine(self.probe_exe, "readlink", self.win_path_of(host_link))
        if r.returncode != 0:
            return None
        info = {}
        for line in r.stdout.decode("utf-8", "replace").splitlines():
            k, _, v = line.partition(" ")
            info[k] = v
        return info


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def port_free(port):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


class Nginx:
    """Debian nginx serving `root` through scripts/package-server.sh."""

    def __init__(self, env, root, port=None, extra=""):
        self.env, self.root, self.port, self.extra = env, root, port or free_port(), extra
        self.running = False

    @property
    def base(self):
        return "http://127.0.0.1:%d" % self.port

    def _run(self, cmd):
        e = dict(os.environ, TOLLIVO_BUILD=self.env.work, TOLLIVO_NGINX_EXTRA=self.extra)
        subprocess.run([os.path.join(self.env.root, "scripts", "package-server.sh"), cmd, self.root,
                        str(self.port)], env=e, check=True, stdout=subprocess.DEVNULL)

    def start(self):
        self._run("start")
        self.running = True
        return self

    def stop(self):
        if self.running:
            self._run("stop")
            self.running = False


class FaultServer:
    """tests/support/fault_server.py on a free port (or `port`); with
    tls=(certificate, key) it speaks https and is addressed as localhost,
    the name its test certificates carry."""

    def __init__(self, env, root, tls=None, port=0):
        self.env, self.root, self.tls, self.port = env, root, tls, port
        self.proc = None

    def start(self):
        port_file = os.path.join(self.env.work, "fault.port")
        if os.path.exists(port_file):
            os.remove(port_file)
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(self.env.root, "tests", "support", "fault_server.py"),
             "--root", self.root, "--port", str(self.port), "--port-file", port_file,
             "--log", os.path.join(self.env.work, "fault.log")]
            + (["--tls-cert", self.tls[0], "--tls-key", self.tls[1]] if self.tls else []),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(port_file) and open(port_file).read().strip():
                break
            time.sleep(0.05)
        self.port = int(open(port_file).read().strip())
        return self

    @property
    def base(self):
        if self.tls:
            return "https://localhost:%d" % self.port
        return "http://127.0.0.1:%d" % self.port

    def control(self, **rule):
        req = urllib.request.Request(self.base + "/__control", data=json.dumps(rule).encode(),
                                     headers={"Content-Type": "application/json"}, method="POST")
        # The harness talks to its own test server, whatever its certificate.
        context = ssl._create_unverified_context() if self.tls else None
        urllib.request.urlopen(req, timeout=5, context=context).read()

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(10)
            self.proc = None


def pack(env, source, version, out, game=False):
    args = [sys.executable, os.path.join(env.root, "tools", "pack", "tollivo_pack.py"), "--clean"]
    if game:
        args.append("--game")
    subprocess.run(args + [source, version, out], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(out, "gameinfo.json" if game else "spec.json"), encoding="utf-8") as f:
        return json.load(f)


def build_settings(env):
    """The build's package server port (TOLLIVO_PACKAGE_SERVER) and
    TOLLIVO_VERSION, from its CMake cache."""
    with open(os.path.join(env.build, "CMakeCache.txt")) as f:
        cache = f.read()
    server = re.search(r"^TOLLIVO_PACKAGE_SERVER:STRING=(.*)$", cache, re.M).group(1)
    version = re.search(r"^TOLLIVO_VERSION:STRING=(.*)$", cache, re.M).group(1)
    return int(re.search(r":(\d+)$", server).group(1)), version


def serve_sample(env, version):
    """The sample client packed below env.work/serve as the package server
    lays it out, with empty catalogues; returns the folder and the spec."""
    serve = os.path.join(env.work, "serve")
    shutil.rmtree(serve, ignore_errors=True)
    spec = pack(env, os.path.join(env.build, "sample_client"), version,
                os.path.join(serve, PACKAGE_PATH))
    for name in ("apps.json", "deps.json"):
        with open(os.path.join(serve, name), "w") as f:
            f.write("{}\n")
    return serve, spec


@contextlib.contextmanager
def moved_away(path):
    """Inside the block the file is missing from a served package (kept as
    path + ".away"); afterwards it is back."""
    os.rename(path, path + ".away")
    try:
        yield
    finally:
        os.rename(path + ".away", path)


@contextlib.contextmanager
def rewritten(path, data, age=0):
    """Inside the block the file holds data (bytes), dated age seconds back
    when age is set; afterwards it holds its own bytes again. Yields those."""
    with open(path, "rb") as f:
        good = f.read()
    with open(path, "wb") as f:
        f.write(data)
    if age:
        then = time.time() - age
        os.utime(path, (then, then))
    try:
        yield good
    finally:
        with open(path, "wb") as f:
            f.write(good)


def replaced_text(path, old, new, count=-1):
    """The file's text with old replaced by new (count times at most), as bytes."""
    with open(path, "rb") as f:
        return f.read().decode().replace(old, new, count).encode()


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def same_tree(source, target):
    """Every file below source exists below target under its lowercase
    relative path with the same bytes."""
    for root, _, names in os.walk(source):
        for n in names:
            rel = os.path.relpath(os.path.join(root, n), source)
            got = os.path.join(target, rel.lower())
            assert os.path.isfile(got), "missing " + got
            assert sha256(os.path.join(root, n)) == sha256(got), "differs: " + got


class Probe:
    """installer_probe.exe in its interactive mode."""

    def __init__(self, env, *args, exe=None):
        self.env = env
        self.lines = queue.Queue()
        self.states = []
        self.proc = subprocess.Popen([env.wine_run, exe or env.probe_exe] + list(args),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        threading.Thread(target=self._read, daemon=True).start()
        self.ready = self.expect("ready", 60).split()[1] == "1"

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").strip()
            if line.startswith("state "):
                _, s, e = line.split()
                self.states.append((int(s), int(e)))
            self.lines.put(line)
        self.lines.put(None)

    def send(self, command):
        self.proc.stdin.write((command + "\n").encode())
        self.proc.stdin.flush()

    def expect(self, prefix, timeout):
        end = time.time() + timeout
        while True:
            left = end - time.time()
            if left <= 0:
                raise AssertionError("timed out waiting for %r (states %s)" % (prefix, self.states[-5:]))
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise AssertionError("probe ended while waiting for %r" % prefix)
            if line.startswith(prefix):
                return line

    def state(self):
        return self.states[-1] if self.states else (0, 0)

    def wait_state(self, pred, timeout=120, after=0):
        """Waits for the latest state to satisfy pred, looking only at states
        reported after the first `after` ones."""
        end = time.time() + timeout
        while time.time() < end:
            if len(self.states) > after and pred(*self.states[-1]):
                return self.states[-1]
            time.sleep(0.05)
        raise AssertionError("state not reached, states: %s" % self.states[-8:])

    def wait_done_or_error(self, done, timeout=120, after=0):
        return self.wait_state(lambda s, e: s == done or e != 0, timeout, after)

    def retry(self, done, timeout=120):
        """Clears the error and waits for the next pass to end."""
        mark = len(self.states)
        self.send("retry")
        self.wait_state(lambda s, e: e == 0, timeout, mark)
        return self.wait_done_or_error(done, timeout, len(self.states) - 1)

    def progress(self):
        self.send("progress")
        parts = self.expect("progress", 30).split()[1:]
        return [int(x) for x in parts]

    def stop(self, timeout=60):
        self.send("stop")
        line = self.expect("stopped", timeout)
        _, s, e = line.split()
        return int(s), int(e)

    def close(self):
        if self.proc.poll() is None:
            try:
                self.send("quit")
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(60)
            except subprocess.TimeoutExpired:
                self.proc.kill()


class Locker:
    """Holds a file open in a Wine process, shared for reading only: it can be
    read but neither written nor deleted (a file in use)."""

    def __init__(self, env, host_path):
        self.proc = subprocess.Popen([env.wine_run, env.probe_exe, "lock", env.win_path_of(host_path)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode().strip()
        if line != "locked":
            raise AssertionError("could not lock %s: %s" % (host_path, line))

    def release(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(30)


def run_cases(env, cases):
    """Runs the selected cases; prints one line per case and the summary."""
    passed = failed = 0
    for case in cases:
        name = case.__name__
        if env.only and name not in env.only:
            continue
        t0 = time.time()
        env.mark_logs()
        try:
            case(env)
            passed += 1
            print("PASS %s (%.1fs)" % (name, time.time() - t0), flush=True)
        except Exception:  # noqa: BLE001 - a driver reports every failure
            failed += 1
            print("FAIL %s (%.1fs)" % (name, time.time() - t0), flush=True)
            traceback.print_exc(file=sys.stdout)
            sys.stdout.flush()
    print("%d passed, %d failed" % (passed, failed), flush=True)
    return 0 if failed == 0 and passed > 0 else 1


def find_window(name, timeout=60):
    """The newest window whose title is exactly `name` (xdotool), waiting for it."""
    end = time.time() + timeout
    while time.time() < end:
        r = subprocess.run(["xdotool", "search", "--name", "^%s$" % name], capture_output=True)
        ids = r.stdout.decode().split()
        if ids:
            return ids[-1]
        time.sleep(0.2)
    raise AssertionError("no window %r" % name)


def key(window, *keys):
    """Sends keys to a window after a short pause for it to take input."""
    time.sleep(0.5)
    subprocess.run(["xdotool", "key", "--window", window] + list(keys), stderr=subprocess.DEVNULL)
