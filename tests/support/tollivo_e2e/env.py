"""The Wine environment of one driver run: its paths, the project's Wine
prefix (scripts/wine-prefix.sh) and its drives, the registry as Wine stores it,
the build's CMake settings, and a tiny case runner that ends with
"N passed, M failed"."""
import argparse
import contextlib
import os
import re
import shutil
import subprocess
import sys
import time
import traceback

from tollivo_e2e.product import PRODUCT_FOLDER


def cmake_cache(build):
    """The build's CMakeCache.txt as {name: value}."""
    values = {}
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"^([A-Za-z0-9_]+):[A-Z]+=(.*)$", line.rstrip("\n"))
            if m:
                values[m.group(1)] = m.group(2)
    return values


def package_server_port(build):
    """The port of the build's TOLLIVO_PACKAGE_SERVER."""
    server = cmake_cache(build)["TOLLIVO_PACKAGE_SERVER"]
    return int(re.search(r":(\d+)(?:/.*)?$", server).group(1))


def parse_args(more=None):
    """--bin, --root, --work and the cases to run (by name, or -k with a part
    of their names); `more(parser)` adds a driver's own options. Every case
    sets up what it needs, so any one of them runs alone."""
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--root", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("-k", dest="patterns", action="append", default=[],
                   help="run only the cases whose names contain this (repeatable)")
    p.add_argument("cases", nargs="*", help="run only these cases")
    if more:
        more(p)
    return p.parse_args()


class Env:
    """Paths and the Wine environment of one driver run."""

    def __init__(self, args):
        self.bin = os.path.abspath(args.bin)
        self.root = os.path.abspath(args.root)
        self.work = os.path.abspath(args.work)
        self.build = os.path.dirname(self.bin)
        self.only = set(getattr(args, "cases", None) or ())
        self.patterns = list(getattr(args, "patterns", None) or ())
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
        return os.path.join(self.drive_c, "ProgramData", PRODUCT_FOLDER, "logs")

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


@contextlib.contextmanager
def throwaway_env(args, unmap=()):
    """An Env on a new prefix below args.work, for drivers whose cases could
    harm a shared one (planted links, hostile registry values, removals).
    `unmap` drives ("p:", "z:") are taken away so that nothing reaches the
    repository or the host; the prefix is removed again afterwards."""
    prefix = os.path.join(os.path.abspath(args.work), "prefix")
    subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix),
                   stderr=subprocess.DEVNULL)
    shutil.rmtree(prefix, ignore_errors=True)
    os.environ["WINEPREFIX"] = prefix
    env = Env(args)
    if unmap:
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
        for drive in unmap:
            path = os.path.join(prefix, "dosdevices", drive)
            if os.path.lexists(path):
                os.remove(path)
        subprocess.run(["wineserver", "-p"], stderr=subprocess.DEVNULL)
    try:
        yield env
    finally:
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
        shutil.rmtree(prefix, ignore_errors=True)


def each_row(rows, run):
    """Runs run(*row) for every row of a table, also after one failed, and
    fails naming every row that did (so a change shows each row it breaks).
    A row's first element is its name."""
    failed = []
    for row in rows:
        try:
            run(*row)
            print("  row ok: %s" % row[0], flush=True)
        except Exception as e:  # also a file the row expected and did not find
            print("  row FAILED: %s: %s" % (row[0], str(e)[:800] or repr(e)), flush=True)
            failed.append(row[0])
    assert not failed, "rows failed: %s" % failed


def run_cases(env, cases):
    """Runs the selected cases; prints one line per case and the summary."""
    passed = failed = 0
    patterns = getattr(env, "patterns", ())
    for case in cases:
        name = case.__name__
        if (env.only or patterns) and name not in env.only and \
                not any(p in name for p in patterns):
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
