"""Shared pieces of the fault drivers (faults_matrix.py, kill_resume.py): the
packages they install, the installer process found and killed under Wine, its peak memory, the block index of a
partly downloaded delta, and snapshots of the Wine prefix (drive_c's file tree
and the registry files) with the allowed places a run may touch.

Standard library only. Builds on installer_common.py.
"""
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import time

from installer_common import pack
from tollivo_e2e.product import DISPLAY_NAME, PACKAGE_PATH, UNINSTALL_KEY, WORK_CLIENT

CLIENT_DONE = 7
BLOCK = 4 * 1024 * 1024


# --- packages -------------------------------------------------------------------

def random_file(path, size, seed):
    """size bytes of seeded pseudo-random data (incompressible, so the delta
    is as large as the file)."""
    rnd = random.Random(seed)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 1 << 20)
            f.write(rnd.getrandbits(8 * n).to_bytes(n, "little"))
            left -= n


class Package:
    """The sample client plus extra random files, packed once into
    `pristine`; `publish` copies it to the served tree."""

    def __init__(self, env, name, extra, version="1.0.0.0"):
        self.env = env
        self.version = version
        sample = os.path.join(env.build, "sample_client")
        assert os.path.isfile(os.path.join(sample, "halcyte_shell.exe")), "build the sample client"
        self.source = os.path.join(env.work, name + "-src")
        self.pristine = os.path.join(env.work, name + "-pkg")
        stamp = os.path.join(self.pristine, "stamp.json")
        wanted = json.dumps({"extra": extra, "sample": tree_digest(sample), "version": version})
        if not (os.path.isfile(stamp) and open(stamp).read() == wanted):
            shutil.rmtree(self.source, ignore_errors=True)
            shutil.copytree(sample, self.source)
            for i, (rel, size) in enumerate(extra):
                random_file(os.path.join(self.source, rel), size, seed=1000 + i)
            shutil.rmtree(self.pristine, ignore_errors=True)
            pack(env, self.source, version, os.path.join(self.pristine, PACKAGE_PATH))
            for n in ("apps.json", "deps.json"):
                with open(os.path.join(self.pristine, n), "w") as f:
                    f.write("{}\n")
            with open(stamp, "w") as f:
                f.write(wanted)
        with open(os.path.join(self.pristine, PACKAGE_PATH, "spec.json"), encoding="utf-8") as f:
            self.spec = json.load(f)

    def publish(self, serve):
        shutil.rmtree(serve, ignore_errors=True)
        shutil.copytree(self.pristine, serve)
        return os.path.join(serve, PACKAGE_PATH)

    def delta(self, key):
        return self.spec["files"][key]["deltas"][0]

    def delta_url_path(self, key):
        return "/%s/%s" % (PACKAGE_PATH, self.delta(key)["name"])


def tree_digest(folder):
    h = hashlib.sha256()
    for root, dirs, names in os.walk(folder):
        dirs.sort()
        for n in sorted(names):
            p = os.path.join(root, n)
            h.update(os.path.relpath(p, folder).encode())
            h.update(str(os.path.getsize(p)).encode())
            h.update(str(int(os.path.getmtime(p))).encode())
    return h.hexdigest()


# --- Wine processes -------------------------------------------------------------

def _children():
    kids = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % pid) as f:
                stat = f.read()
            ppid = int(stat[stat.rfind(")") + 2:].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        kids.setdefault(ppid, []).append(int(pid))
    return kids


def windows_pids(exe_name):
    """Unix pids of the Wine processes running exe_name (Wine names the
    Windows program in the command line)."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmd = f.read().decode("utf-8", "replace")
            with open("/proc/%s/environ" % pid, "rb") as f:
                environ = f.read().decode("utf-8", "replace")
        except OSError:
            continue
        if exe_name.lower() in cmd.lower() and ("WINEPREFIX=" + os.environ["WINEPREFIX"]) in environ:
            found.append(int(pid))
    return found


def windows_pids_only(exe_name):
    """windows_pids without the shells (wine-run.sh) that started them."""
    pids = []
    for pid in windows_pids(exe_name):
        try:
            exe = os.path.basename(os.readlink("/proc/%d/exe" % pid))
        except OSError:
            continue
        if exe not in ("bash", "sh", "dash"):
            pids.append(pid)
    return pids


def main_pid(exe_name, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        pids = windows_pids_only(exe_name)
        if pids:
            return pids[0]
        time.sleep(0.05)
    raise AssertionError("no process for " + exe_name)


def kill_windows_process(exe_name):
    """SIGKILL for every process of exe_name in our prefix: the process ends
    without running any of its own code (as a power cut or a task kill)."""
    pids = windows_pids_only(exe_name)
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return pids


def memory_kib(pid):
    """(VmRSS, VmHWM) of a process in KiB."""
    rss = hwm = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
            elif line.startswith("VmHWM:"):
                hwm = int(line.split()[1])
    return rss, hwm


def flush_wine(env):
    """Ends the prefix's wineserver, which writes the registry files; the
    next Wine command starts a new one."""
    subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], stderr=subprocess.DEVNULL, timeout=60)
    subprocess.run(["wineserver", "-p"], stderr=subprocess.DEVNULL)


def remove_installation(env, folder):
    """Takes back what client installations below `folder` (a C:\\ path)
    leave in the prefix: the folder, the Uninstall entry, the uninstaller
    copies, the working folder and the shortcuts."""
    env.reg_delete(UNINSTALL_KEY)
    shutil.rmtree(env.host(folder), ignore_errors=True)
    shutil.rmtree(env.host(WORK_CLIENT), ignore_errors=True)
    shutil.rmtree(os.path.join(env.drive_c, "windows", "ClientInstaller"), ignore_errors=True)
    link = os.path.join(env.desktop(), DISPLAY_NAME + ".lnk")
    if os.path.exists(link):
        os.remove(link)
    shutil.rmtree(os.path.join(env.start_menu(), DISPLAY_NAME), ignore_errors=True)


# --- block index (.ts beside a delta) ---------------------------------------------

def complete_blocks(ts_path):
    """Block numbers marked complete in a delta's index, or None when the
    index is missing or not valid."""
    import zlib
    try:
        data = open(ts_path, "rb").read()
    except OSError:
        return None
    if len(data) != 4096 or data[:4] != b"ST00":
        return None
    if int.from_bytes(data[4:8], "little") != zlib.crc32(data[8:], 0xFFFFFFFF):
        return None
    size = int.from_bytes(data[8:16], "little")
    blocks = (size + BLOCK - 1) // BLOCK
    return {i for i in range(blocks) if data[1024 + i // 8] >> (i % 8) & 1}


def block_of_range(header):
    m = re.fullmatch(r"bytes=(\d+)-(\d+)", header or "")
    return int(m.group(1)) // BLOCK if m else None


# --- prefix snapshots ----------------------------------------------------------------

def file_tree(env):
    """{relative path under drive_c (lowercase, /): (kind, size, mtime_ns)}"""
    tree = {}
    base = env.drive_c
    for root, dirs, names in os.walk(base):
        rel_root = os.path.relpath(root, base)
        for d in dirs:
            p = os.path.join(root, d)
            if os.path.islink(p):
                tree[os.path.normpath(os.path.join(rel_root, d)).lower()] = ("link", 0, 0)
        for n in names:
            p = os.path.join(root, n)
            try:
                st = os.lstat(p)
            except OSError:
                continue
            tree[os.path.normpath(os.path.join(rel_root, n)).lower()] = ("file", st.st_size, st.st_mtime_ns)
        for d in dirs:
            tree.setdefault(os.path.normpath(os.path.join(rel_root, d)).lower() + "/", ("dir", 0, 0))
    return tree


def registry(env):
    """{hive/key (lowercase): frozenset of value lines} from system.reg and user.reg."""
    keys = {}
    for hive in ("system.reg", "user.reg"):
        path = os.path.join(env.prefix, hive)
        current = None
        lines = []
        with open(path, encoding="utf-8", errors="replace") as f:
            for raw in f:
                line = raw.rstrip("\n")
                if line.startswith("["):
                    if current is not None:
                        keys[current] = frozenset(lines)
                    name = line[1:line.index("]")]
                    current = hive[:-4] + "/" + name.replace("\\\\", "\\").lower()
                    lines = []
                elif current is not None and line and not line.startswith("#time=") \
                        and not line.startswith(";"):
                    lines.append(line)
        if current is not None:
            keys[current] = frozenset(lines)
    return keys


class Snapshot:
    def __init__(self, env):
        flush_wine(env)
        self.files = file_tree(env)
        self.reg = registry(env)


# Places a client installation may write, relative to drive_c (lowercase).
def allowed_paths(env, install_rel):
    user = "users/%s/" % env.user.lower()
    return [
        install_rel.lower().rstrip("/"),
        "windows/clientinstaller",
        user + "desktop/" + DISPLAY_NAME + ".lnk",
        user + "appdata/roaming/microsoft/windows/start menu/" + DISPLAY_NAME,
        "programdata/tollivomanager/logs",
        # The crash reporter each start copies into an administrators-only folder.
        "windows/tollivomanager/crashreporter",
    ]


ALLOWED_KEYS = [
    "system/" + UNINSTALL_KEY.split("\\", 1)[1].lower(),
    "system/software\\tollivomanager",
]

# What Wine itself rewrites while programs run: time stamps of its own
# caches, the font cache, the list of recently run programs and the like.
WINE_CHURN_PATHS = [
    "windows/temp", "users/%(user)s/temp", "users/%(user)s/appdata/local/temp",
    "windows/system32/wbem", "windows/syswow64/wbem",
]
WINE_CHURN_KEYS = [
    "system/software\\wine", "user/software\\wine", "system/system\\currentcontrolset\\control\\session manager\\environment",
    "user/software\\microsoft\\windows\\currentversion\\explorer\\shell folders",
    "system/software\\microsoft\\windows\\currentversion\\explorer\\shell folders",
    "user/software\\microsoft\\windows\\currentversion\\explorer\\user shell folders",
    "system/hardware", "system/system\\currentcontrolset\\control\\class",
    "system/system\\currentcontrolset\\enum", "system/system\\currentcontrolset\\services",
    "system/system\\mounteddevices", "system/software\\microsoft\\windows nt\\currentversion\\fonts",
    "system/software\\microsoft\\cryptography", "system/software\\microsoft\\windows\\currentversion\\fonts",
    "user/volatile environment", "system/software\\microsoft\\rpc",
    "user/software\\microsoft\\windows\\currentversion\\explorer\\mountpoints2",
    "system/software\\microsoft\\windows\\currentversion\\explorer\\mountpoints2",
    "user/software\\microsoft\\windows nt\\currentversion\\appcompatflags",
]


def _under(path, prefixes):
    for p in prefixes:
        if path == p or path.rstrip("/") == p or path.startswith(p.rstrip("/") + "/") \
                or path.startswith(p.rstrip("\\") + "\\"):
            return True
    return False


def outside_changes(env, before, after, install_rel, extra_allowed=()):
    """Changes between two snapshots outside the allowed places: a list of
    texts, empty when the run kept to its places."""
    allowed = allowed_paths(env, install_rel) + list(extra_allowed)
    churn = [p % {"user": env.user.lower()} for p in WINE_CHURN_PATHS]
    found = []
    for path in sorted(set(before.files) | set(after.files)):
        a, b = before.files.get(path), after.files.get(path)
        if a == b:
            continue
        if a and b and a[0] == "dir" and b[0] == "dir":
            continue
        if _under(path, allowed) or _under(path, churn):
            continue
        # Parent folders of an allowed place (created on the way) are fine.
        if path.endswith("/") and any(p.startswith(path) for p in allowed):
            continue
        found.append("file %s: %s -> %s" % (path, a, b))
    for key in sorted(set(before.reg) | set(after.reg)):
        a, b = before.reg.get(key), after.reg.get(key)
        if a == b:
            continue
        if _under(key, ALLOWED_KEYS) or _under(key, WINE_CHURN_KEYS):
            continue
        # Wine stores a key without values only while it has no subkeys: the
        # parent of an allowed key comes and goes in the file as it changes.
        if not a and not b and any(k.startswith(key + "\\") for k in ALLOWED_KEYS):
            continue
        found.append("key %s: %s" % (key, "added" if a is None else "removed" if b is None else
                                     "changed %s" % sorted(b ^ a)[:4]))
    return found
