"""Shared pieces of the installer drivers: packing packages, served files
changed for one case, tree comparisons, the probe process
(installer_probe.exe), a file held open by a Wine process, and windows found
and keyed with xdotool. The environment, the servers and the product's names
are in the harness package (tests/support/tollivo_e2e).

Standard library only.
"""
import contextlib
import hashlib
import json
import os
import queue
import shutil
import subprocess
import sys
import threading
import time

from tollivo_e2e.env import cmake_cache, package_server_port
from tollivo_e2e.product import PACKAGE_PATH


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
    return package_server_port(env.build), cmake_cache(env.build)["TOLLIVO_VERSION"]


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


# TOLLIVO_TEST_LOW_SPEED for the probe: its low-speed periods (block
# requests, document fetches) in seconds, so a stalled server ends a transfer
# within seconds instead of a minute. Only the probe reads it.
def low_speed_env(block_seconds, fetch_seconds):
    return {"TOLLIVO_TEST_LOW_SPEED": "%d %d" % (block_seconds, fetch_seconds)}


class Probe:
    """installer_probe.exe in its interactive mode; `extra_env` is added to
    its environment."""

    def __init__(self, env, *args, exe=None, extra_env=None):
        self.env = env
        self.lines = queue.Queue()
        self.states = []  # polled "state" lines: (stage, error) as they change
        self.stages = []  # every stage the installer entered, in order
        self.proc = subprocess.Popen([env.wine_run, exe or env.probe_exe] + list(args),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL,
                                     env=dict(os.environ, **(extra_env or {})))
        threading.Thread(target=self._read, daemon=True).start()
        self.ready = self.expect("ready", 60).split()[1] == "1"

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").strip()
            if line.startswith("state "):
                _, s, e = line.split()
                self.states.append((int(s), int(e)))
            elif line.startswith("stage "):
                self.stages.append(int(line.split()[1]))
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
        """Waits for a state that satisfies pred, looking at every state
        reported after the first `after` ones (a short one too), and returns
        the first such state."""
        end = time.time() + timeout
        seen = after
        while time.time() < end:
            while seen < len(self.states):
                seen += 1
                if pred(*self.states[seen - 1]):
                    return self.states[seen - 1]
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


def find_window(name, timeout=60, other_than=None):
    """The newest window whose title is exactly `name` (xdotool), waiting for
    it; with `other_than` (a window id), one that is not that window, once
    that window is gone (the next box of the same title)."""
    end = time.time() + timeout
    while time.time() < end:
        r = subprocess.run(["xdotool", "search", "--name", "^%s$" % name], capture_output=True)
        ids = r.stdout.decode().split()
        if ids and (other_than is None or other_than not in ids):
            return ids[-1]
        time.sleep(0.2)
    raise AssertionError("no window %r%s" % (name, " after %s" % other_than if other_than else ""))


def key(window, *keys):
    """Sends keys to a window after a short pause for it to take input."""
    time.sleep(0.5)
    subprocess.run(["xdotool", "key", "--window", window] + list(keys), stderr=subprocess.DEVNULL)
