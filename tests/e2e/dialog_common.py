"""Shared pieces of the install dialog drivers: TollivoSetup.exe run from a
folder of its own inside the Wine prefix, the fault server on the package
server port the build was configured with, a display (the harness's Xvfb
unless DISPLAY is set), and the dialog driven with xdotool as a person would: clicks at the
dialog's coordinates, message boxes answered with keys, screenshots read back
pixel by pixel through ImageMagick.

Standard library only (plus the xdotool, import and convert programs).
"""
import json
import os
import shutil
import subprocess
import time

import installer_common as ic
from tollivo_e2e import product
from tollivo_e2e.display import Display
from tollivo_e2e.env import Env, cmake_cache, package_server_port
from tollivo_e2e.ports import listening
from tollivo_e2e.servers import FaultServer

TITLE = product.SETUP_TITLE
NOTICE = product.NOTICE
WIDTH, HEIGHT = 450, 330

# Points of the dialog (window coordinates).
INSTALL_BUTTON = (225, 237)
LAUNCH_BUTTON = (225, 237)
CLOSE_BUTTON = (440, 10)
BAR_FRAME = (60, 236)       # left edge of the progress bar's frame
BAR_INSIDE = (64, 236)      # first filled pixels of the bar
STATUS_ROW = (177, 197)     # status / error line


def sample_state(folder):
    """Names, sizes and times of the sample client's files: what a package
    packed from them depends on."""
    rows = []
    for dirpath, _, names in sorted(os.walk(folder)):
        for n in sorted(names):
            st = os.stat(os.path.join(dirpath, n))
            rows.append("%s %d %d" % (os.path.relpath(os.path.join(dirpath, n), folder), st.st_size,
                                      st.st_mtime_ns))
    return "\n".join(rows) + "\n"


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def xdo(*args, check=False):
    r = subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True, timeout=60)
    if check and r.returncode != 0:
        raise AssertionError("xdotool %s failed: %s" % (args, r.stderr.decode(errors="replace")))
    return r.stdout.decode("utf-8", "replace")


def find_windows(name):
    out = xdo("search", "--name", name)
    return [int(w) for w in out.split()]


def window_name(wid):
    return xdo("getwindowname", wid).strip()


def geometry(wid):
    info = {}
    for line in xdo("getwindowgeometry", "--shell", wid).splitlines():
        k, _, v = line.partition("=")
        if v:
            info[k] = int(v)
    return info["X"], info["Y"], info["WIDTH"], info["HEIGHT"]


class Shot:
    """A screenshot of one window, kept as a file, with its pixels."""

    def __init__(self, path, wid):
        self.path = path
        subprocess.run(["import", "-window", str(wid), path], check=True, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        dims = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, check=True,
                              timeout=60).stdout.decode().split()
        self.width, self.height = int(dims[0]), int(dims[1])
        self.rgb = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                                  check=True, timeout=60).stdout

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def near(self, x, y, argb, tolerance=12):
        want = ((argb >> 16) & 255, (argb >> 8) & 255, argb & 255)
        got = self.pixel(x, y)
        return all(abs(a - b) <= tolerance for a, b in zip(got, want))

    def count(self, x0, y0, x1, y1, pred):
        n = 0
        for y in range(y0, y1):
            for x in range(x0, x1):
                if pred(self.pixel(x, y)):
                    n += 1
        return n

    def find_centre(self, x0, y0, x1, y1, pred):
        """Centre of the pixels matching pred inside the box, or None."""
        xs, ys = [], []
        for y in range(y0, y1):
            for x in range(x0, x1):
                if pred(self.pixel(x, y)):
                    xs.append(x)
                    ys.append(y)
        if not xs:
            return None
        return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2


def is_link_green(p):
    r, g, b = p
    return g > 120 and g > r + 20 and g > b + 50


def is_dark_text(p):
    return max(p) < 170


class DialogEnv(Env):
    def __init__(self, args):
        super().__init__(args)
        cache = cmake_cache(self.build)
        self.port = package_server_port(self.build)
        self.version = cache.get("TOLLIVO_VERSION", "1.0.0.0")
        self.setup_exe = os.path.join(self.bin, "TollivoSetup.exe")
        self.sample = os.path.join(self.build, "sample_client")
        self.app_dir = os.path.join(self.drive_c, "tollivo-e2e")  # TollivoSetup.exe runs from here
        self.shots = os.path.join(self.work, "screenshots")
        os.makedirs(self.shots, exist_ok=True)
        self.display = Display()
        self.server = None

    # --- machine state -------------------------------------------------
    def program_dir(self):
        return os.path.join(self.drive_c, "Program Files", product.PRODUCT_FOLDER)

    def kill_programs(self):
        for exe in ("TollivoSetup.exe", product.LAUNCHER):
            self.wine("taskkill", "/F", "/IM", exe)

    def clean(self):
        """No installation, no game library, a fresh copy of the installer."""
        self.kill_programs()
        self.reg_delete(product.UNINSTALL_KEY)
        self.reg_delete(product.PRODUCT_KEY)
        for d in (self.program_dir(), os.path.join(self.drive_c, "windows", "ClientInstaller"),
                  os.path.join(self.drive_c, "TollivoLibrary"), self.app_dir,
                  os.path.join(self.start_menu(), "Programs", product.DISPLAY_NAME),
                  os.path.join(self.start_menu(), product.DISPLAY_NAME)):
            shutil.rmtree(d, ignore_errors=True)
        link = os.path.join(self.desktop(), product.DISPLAY_NAME + ".lnk")
        if os.path.exists(link):
            os.remove(link)
        os.makedirs(self.app_dir)
        shutil.copy2(self.setup_exe, self.app_dir)

    def installed(self):
        return self.reg_values(product.UNINSTALL_KEY)

    # --- package server ------------------------------------------------
    def start_server(self):
        """The sample client packed into work/package-root, served by the
        fault server on the build's package server port."""
        root = os.path.join(self.work, "package-root")
        latest = os.path.join(root, product.PACKAGE_PATH)
        # A package packed from an older build of the sample client would
        # install files the checks no longer expect: packed again then.
        assert os.path.isfile(os.path.join(self.sample, "halcyte_shell.exe")), \
            "build the sample client first (targets halcyte_shell, updater)"
        stamp = os.path.join(root, "packed-from")
        source = sample_state(self.sample)
        if not os.path.exists(os.path.join(latest, "spec.json")) or read_text(stamp) != source:
            shutil.rmtree(root, ignore_errors=True)
            os.makedirs(latest, exist_ok=True)
            ic.pack(self, self.sample, self.version, latest)
            with open(stamp, "w") as f:
                f.write(source)
            with open(os.path.join(root, "apps.json"), "w") as f:
                f.write('{"apps": []}\n')
            with open(os.path.join(root, "deps.json"), "w") as f:
                f.write('{"deps": []}\n')
        assert not listening(self.port), "port %d (the build's package server) is busy" % self.port
        self.server = FaultServer(self, root, self.port).start()
        with open(os.path.join(latest, "spec.json"), encoding="utf-8") as f:
            self.spec = json.load(f)
        return self

    def stop_server(self):
        if self.server:
            self.server.stop()
            self.server = None

    def delta_path(self, file_key):
        name = self.spec["files"][file_key]["deltas"][0]["name"]
        return "/%s/%s" % (product.PACKAGE_PATH, name)

    def fault(self, **rule):
        self.server.control(**rule)

    def close(self):
        self.kill_programs()
        self.stop_server()
        self.display.close()


class Setup:
    """One run of TollivoSetup.exe (no switch) and its dialog."""

    def __init__(self, env):
        self.env = env
        exe = "C:\\tollivo-e2e\\TollivoSetup.exe"
        self.proc = subprocess.Popen([env.wine_run, exe], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.wid = None
        end = time.time() + 60
        while time.time() < end and self.wid is None:
            for w in find_windows(TITLE):
                if window_name(w) == TITLE:
                    self.wid = w
                    break
            if self.proc.poll() is not None:
                raise AssertionError("TollivoSetup.exe ended with %s before its dialog showed"
                                     % self.proc.returncode)
            time.sleep(0.2)
        assert self.wid is not None, "the install dialog did not appear"
        # Input only once the dialog has painted itself: its frame's corners.
        self.wait_shot("first-paint", lambda s: s.near(0, 0, 0x999999)
                       and s.near(s.width - 1, s.height - 1, 0x999999), timeout=30, every=0.1)

    def origin(self):
        x, y, _, _ = geometry(self.wid)
        return x, y

    def click(self, point):
        x, y = self.origin()
        xdo("mousemove", "--sync", x + point[0], y + point[1])
        xdo("click", 1)

    def shot(self, name):
        return Shot(os.path.join(self.env.shots, name + ".png"), self.wid)

    def wait_shot(self, name, pred, timeout=90, every=0.4):
        """Screenshots until pred(shot) holds; the last one is kept."""
        end = time.time() + timeout
        while True:
            s = self.shot(name)
            if pred(s):
                return s
            if time.time() > end:
                raise AssertionError("screen state %r not reached (see %s)" % (name, s.path))
            if self.proc.poll() is not None:
                raise AssertionError("setup ended with %s while waiting for %r" % (self.proc.returncode, name))
            time.sleep(every)

    def message_box(self, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            for w in find_windows("^%s$" % NOTICE):
                return w
            time.sleep(0.2)
        raise AssertionError("no %s box" % NOTICE)

    def answer(self, box, key):
        xdo("key", "--window", box, key)
        end = time.time() + 20
        while time.time() < end:
            if box not in find_windows("^%s$" % NOTICE):
                return
            time.sleep(0.2)
        raise AssertionError("the %s box did not close" % NOTICE)

    def wait_exit(self, timeout=120):
        return self.proc.wait(timeout)

    def running(self):
        return self.proc.poll() is None


# Screen states, read from pixels.
def idle_state(s):
    return (s.near(0, 0, 0x999999) and s.near(449, 329, 0x999999)
            and s.near(225, 220, 0xFFFFFF, 20)        # install button, light top
            and not s.near(BAR_FRAME[0], BAR_FRAME[1], 0xB2B2B2, 6))


def bar_shown(s):
    return s.near(BAR_FRAME[0], BAR_FRAME[1], 0xB2B2B2, 8) or s.near(BAR_FRAME[0], BAR_FRAME[1], 0xCC0000, 30)


def bar_failed(s):
    return s.near(BAR_FRAME[0], BAR_FRAME[1], 0xCC0000, 30)


def bar_filling(s):
    # normal fill gradient 0xE0EFC5 .. 0xC4D899 just inside the frame
    r, g, b = s.pixel(*BAR_INSIDE)
    return s.near(BAR_FRAME[0], BAR_FRAME[1], 0xB2B2B2, 8) and g > b + 25 and g > 180


def finished_state(s):
    # the launch button is where the install button was, the bar is gone
    return (not bar_shown(s) and s.near(225, 220, 0xFFFFFF, 20)
            and s.count(180, STATUS_ROW[0], 270, STATUS_ROW[1], is_dark_text) > 10
            and s.count(100, 280, 350, 296, is_dark_text) == 0)   # no agreement line


def retry_link_centre(s):
    return s.find_centre(150, STATUS_ROW[0], 330, STATUS_ROW[1], is_link_green)


def status_width(s):
    """Width in pixels of the text on the status row (0 without text): tells
    "客户端安装完成！" (about 80 px) from "《NO_NAME》安装完成！" (about 120 px)."""
    xs = [x for y in range(STATUS_ROW[0], STATUS_ROW[1]) for x in range(20, 430) if is_dark_text(s.pixel(x, y))]
    return max(xs) - min(xs) if xs else 0
