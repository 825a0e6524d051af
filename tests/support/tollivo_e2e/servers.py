"""The servers the drivers start on loopback: Debian's nginx through
scripts/package-server.sh, and tests/support/fault_server.py."""
import json
import os
import ssl
import subprocess
import sys
import urllib.request

from tollivo_e2e.ports import free_port


class Nginx:
    """Debian nginx serving `root` through scripts/package-server.sh, on
    `port` or a free one. Its configuration, pid and access log live in
    `state_dir`/package-server-PORT/ (the script's TOLLIVO_BUILD). `extra` goes
    inside the server block (e.g. "limit_rate 1m;"). Also a context manager."""

    def __init__(self, env, root, port=None, extra="", state_dir=None):
        self.env, self.root, self.port, self.extra = env, root, port or free_port(), extra
        self.state_dir = state_dir or env.work
        self.running = False

    @property
    def base(self):
        return "http://127.0.0.1:%d" % self.port

    @property
    def access_log(self):
        return os.path.join(self.state_dir, "package-server-%d" % self.port, "access.log")

    def _run(self, cmd):
        e = dict(os.environ, TOLLIVO_BUILD=self.state_dir, TOLLIVO_NGINX_EXTRA=self.extra)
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

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class FaultServer:
    """tests/support/fault_server.py serving `root` on `port` (0: a free one
    the server picks), its request log in the driver's work folder. With
    tls=(certificate, key) it speaks https and is addressed as localhost, the
    name its test certificates carry."""

    def __init__(self, env, root, port=0, tls=None):
        self.env, self.root, self.port, self.tls = env, root, port, tls
        self.proc = None
        self.log_path = os.path.join(env.work, "fault-%d.log" % port if port else "fault.log")

    def start(self):
        """Starts the server on `port` (after a stop, again on the same one
        unless the caller changed it)."""
        wanted = self.port
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(self.env.root, "tests", "support", "fault_server.py"),
             "--root", self.root, "--port", str(wanted), "--log", self.log_path]
            + (["--tls-cert", self.tls[0], "--tls-key", self.tls[1]] if self.tls else []),
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode().strip()
        if not line.startswith("PORT "):
            self.stop()
            raise AssertionError("fault server did not start: %r" % line)
        self.port = int(line.split()[1])
        assert not wanted or self.port == wanted, line
        return self

    @property
    def base(self):
        if self.tls:
            return "https://localhost:%d" % self.port
        return "http://127.0.0.1:%d" % self.port

    def _context(self):
        # The harness talks to its own test server, whatever its certificate.
        return ssl._create_unverified_context() if self.tls else None

    def control(self, **rule):
        req = urllib.request.Request(self.base + "/__control", data=json.dumps(rule).encode(),
                                     headers={"Content-Type": "application/json"}, method="POST")
        urllib.request.urlopen(req, timeout=5, context=self._context()).read()

    def log(self):
        """The request log as a list of dicts."""
        with urllib.request.urlopen(self.base + "/__log", timeout=10, context=self._context()) as r:
            return [json.loads(x) for x in r.read().decode().splitlines() if x.strip()]

    def stall_ends(self):
        """How each stall ended, as a list of dicts (see fault_server.py)."""
        with urllib.request.urlopen(self.base + "/__stall_ends", timeout=10,
                                    context=self._context()) as r:
            return [json.loads(x) for x in r.read().decode().splitlines() if x.strip()]

    def clear_log(self):
        self.control(action="clear_log")

    def clear(self):
        self.control(action="clear")

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(10)
            self.proc = None
