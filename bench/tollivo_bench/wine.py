"""The Wine environment every contestant runs in, and running them."""
import os
import shutil
import subprocess
import sys
import time


class Env:
    def __init__(self, root, build):
        self.root = root
        self.build = build
        self.bin = os.path.join(build, "bin")
        self.work = os.path.join(build, "bench-work")
        os.makedirs(self.work, exist_ok=True)
        self.prefix = os.environ.get("WINEPREFIX", os.path.join(root, ".wineprefix-bench"))
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all", WINEARCH="win32",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        self.deps_bin = self._deps_bin()
        subprocess.run([os.path.join(root, "scripts", "wine-prefix.sh")], env=self.env,
                       check=True, stdout=subprocess.DEVNULL)
        # One persistent wineserver for every contestant: none pays its start.
        subprocess.run(["wineserver", "-p"], env=self.env)
        self.empty = os.path.join(self.work, "EMPTY")
        open(self.empty, "wb").close()

    def _deps_bin(self):
        cache = os.environ.get("TOLLIVO_CACHE", os.path.expanduser("~/.cache/tollivo"))
        prefix = None
        with open(os.path.join(self.build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("TOLLIVO_DEPS_PREFIX:"):
                    prefix = line.split("=", 1)[1].strip()
        if not prefix:
            ready = [os.path.join(cache, n) for n in sorted(os.listdir(cache)) if n.startswith("deps-")]
            prefix = next((p for p in ready if os.path.exists(os.path.join(p, "bin", "xz.exe"))), None)
        if not prefix or not os.path.exists(os.path.join(prefix, "bin", "xz.exe")):
            sys.exit("no reference tools (curl.exe, xz.exe, xdelta3.exe): run scripts/bootstrap.sh")
        return os.path.join(prefix, "bin")

    def win(self, path):
        """Wine path of a file below the repository (drive P:)."""
        rel = os.path.relpath(os.path.abspath(path), self.root)
        assert not rel.startswith(".."), path
        return "P:\\" + rel.replace("/", "\\")

    def exe(self, name):
        """A reference tool copied below the repository so Wine can see it."""
        dst = os.path.join(self.work, "ref", name)
        src = os.path.join(self.deps_bin, name)
        if not os.path.exists(dst) or os.path.getmtime(dst) < os.path.getmtime(src):
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            shutil.copy2(src, dst)
        return dst

    def run(self, cmd, capture=False, check=True, shell=False):
        """Runs a command (a Windows program through `wine` when its first
        word ends in .exe) and returns its wall-clock seconds and its output.
        Output goes through files, not pipes: a Wine helper process started
        on the way inherits the handles and would hold a pipe open."""
        if not shell and cmd[0].endswith(".exe"):
            cmd = ["wine"] + cmd
        out_path, err_path = os.path.join(self.work, "run.out"), os.path.join(self.work, "run.err")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            t0 = time.perf_counter()
            r = subprocess.run(["bash", "-c", cmd] if shell else cmd, env=self.env,
                               stdout=out if capture else subprocess.DEVNULL, stderr=err,
                               stdin=subprocess.DEVNULL)
            dt = time.perf_counter() - t0
        with open(err_path, "rb") as f:
            err_text = f.read().decode(errors="replace")
        if check and r.returncode != 0:
            raise RuntimeError("%s exited %d: %s" % (cmd if shell else cmd[0], r.returncode,
                                                     err_text[-800:]))
        with open(out_path, "rb") as f:
            return dt, f.read().decode(errors="replace") if capture else ""
