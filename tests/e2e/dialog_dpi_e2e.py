#!/usr/bin/env python3
"""The install dialog on screens of 96, 144 and 192 DPI, driven as a person
would: TollivoSetup.exe without a switch under Wine (the DPI set with Wine's
LogPixels value), clicks at the dialog's points multiplied by dpi / 96.

At each DPI: the window is round(450 s) x round(330 s) pixels (s = dpi / 96);
the idle dialog's frame, gradient, logo and texts sit at the scaled places;
"立即安装" against a refused spec.json shows the failure (red bar frame at
the scaled bar rectangle), "点击重试" found on the scaled status row resumes,
the bar fills (fill colour inside the scaled bar), the install finishes with
every file in place and the scaled close button ends the dialog with 0.
At 96 and 192 DPI the logo on the screen is logo.png or logo_2x.png one
to one. Texts are drawn at the scaled size, not stretched: the path line's ink
grows by s, and at 192 DPI it matches neither a pixel-doubled nor a smoothly
enlarged copy of the 96-DPI line. At 96 DPI the idle, failed and finished
screens are identical, pixel for pixel, to tests/e2e/data/dialog_dpi/*.png
(taken before the dialog could scale; --write-reference makes them again
with the TollivoSetup.exe given by --reference-exe).

The driver keeps a Wine prefix of its own below WORK (LogPixels is a
setting of the whole prefix) and a display large enough for 900 x 660.
Screenshots of every state stay in WORK/screenshots as NAME-DPI.png;
--docs DIR also copies the idle screens at 144 and 192 DPI there as
dialog-144.png and dialog-192.png (the README's pictures).
"""
import os
import shutil
import subprocess
import sys
import time

import dialog_client_e2e as client
import dialog_common as dc
from tollivo_e2e import product
from tollivo_e2e.display import Display
from tollivo_e2e.env import parse_args, run_cases

REFERENCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "dialog_dpi")
REFERENCE_SCREENS = ("idle", "failed", "finished")
PATH_ROW = (71, 166, 356, 186)  # "安装至 C:\\Program Files\\TollivoManager", layout units


def device(v, dpi):
    """A layout coordinate in device pixels, rounded half away from zero."""
    return (v * dpi + 48) // 96


def scaled(point, dpi):
    return (device(point[0], dpi), device(point[1], dpi))


def set_dpi(env, dpi):
    """LogPixels in both places Wine may read it (Wine 8 takes the user's
    value and falls back to the machine's), then a fresh wineserver so that
    the next process starts with it."""
    for key in (r"HKCU\Control Panel\Desktop",
                r"HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts"):
        r = env.wine("reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f")
        assert r.returncode == 0, "reg add LogPixels failed"
    subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-p"], stderr=subprocess.DEVNULL)


def rgb_of(path):
    return subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                          check=True, timeout=60).stdout


def ink_box(s, box):
    """Bounding box (x0, y0, x1, y1) of the dark text pixels inside box."""
    x0, y0, x1, y1 = box
    xs, ys = [], []
    for y in range(y0, y1):
        for x in range(x0, x1):
            if dc.is_dark_text(s.pixel(x, y)):
                xs.append(x)
                ys.append(y)
    assert xs, "no text in %s" % (box,)
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def grey_crop(shot, box, out):
    """The box of a screenshot as a greyscale PNG file and its bytes."""
    x0, y0, x1, y1 = box
    subprocess.run(["convert", shot.path, "-crop", "%dx%d+%d+%d" % (x1 - x0, y1 - y0, x0, y0),
                    "+repage", "-colorspace", "Gray", "-depth", "8", out], check=True, timeout=60)
    return out


def grey_bytes(path, resize=None, filt=None):
    cmd = ["convert", path]
    if resize:
        cmd += ["-filter", filt, "-resize", resize]
    cmd += ["-depth", "8", "gray:-"]
    return subprocess.run(cmd, capture_output=True, check=True, timeout=60).stdout


def artwork_exact(env, s, dpi):
    """At 96 and 192 DPI the logo is its artwork (logo.png, logo_2x.png)
    drawn one to one: every opaque pixel of the PNG is on the screen as it
    is. A 1x picture enlarged for 192 DPI would not match."""
    name = "logo.png" if dpi == 96 else "logo_2x.png"
    path = os.path.join(env.root, "resources", name)
    dims = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, check=True,
                          timeout=60).stdout.decode().split()
    w, h = int(dims[0]), int(dims[1])
    rgba = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], capture_output=True,
                          check=True, timeout=60).stdout
    x0, y0 = scaled((95, 58), dpi)
    opaque = wrong = 0
    for y in range(h):
        for x in range(w):
            i = (y * w + x) * 4
            if rgba[i + 3] == 255:
                opaque += 1
                if s.pixel(x0 + x, y0 + y) != tuple(rgba[i:i + 3]):
                    wrong += 1
    assert opaque > 1000 * (dpi // 96) ** 2, (name, opaque)
    assert wrong == 0, "%d of %d opaque pixels of %s differ on the screen" % (wrong, opaque, name)


def text_checks(env, shots):
    """The path line at 144 and 192 DPI against the one at 96."""
    base = shots[96]
    b96 = ink_box(base, PATH_ROW)
    w96, h96 = b96[2] - b96[0], b96[3] - b96[1]
    for dpi in (144, 192):
        s = shots[dpi]
        box = tuple(device(v, dpi) for v in PATH_ROW)
        b = ink_box(s, box)
        k = dpi / 96.0
        w, h = b[2] - b[0], b[3] - b[1]
        assert abs(w - w96 * k) <= 0.08 * w96 * k, ("path line width", dpi, w, w96)
        assert abs(h - h96 * k) <= 0.25 * h96 * k + 2, ("path line height", dpi, h, h96)
        print("  path line at %d DPI: %dx%d ink (96 DPI: %dx%d)" % (dpi, w, h, w96, h96))

    # At 192 DPI: the same text box (layout units) doubled, against the 96
    # line enlarged twice, by pixel doubling and by a smooth filter.
    c96 = grey_crop(base, PATH_ROW, os.path.join(env.shots, "path-96.png"))
    c192 = grey_crop(shots[192], tuple(2 * v for v in PATH_ROW),
                     os.path.join(env.shots, "path-192.png"))
    real = grey_bytes(c192)
    doubled = grey_bytes(c96, "200%", "point")
    smooth = grey_bytes(c96, "200%", "triangle")
    assert len(real) == len(doubled) == len(smooth), (len(real), len(doubled), len(smooth))
    width = 2 * (PATH_ROW[2] - PATH_ROW[0])
    # Pixel-doubled text has every aligned 2 x 2 block of one grey.
    blocks = mixed = 0
    for y in range(0, len(real) // width - 1, 2):
        for x in range(0, width - 1, 2):
            q = (real[y * width + x], real[y * width + x + 1], real[(y + 1) * width + x],
                 real[(y + 1) * width + x + 1])
            if min(q) < 170:
                blocks += 1
                if max(q) - min(q) > 24:
                    mixed += 1
    # Where either has ink, how far the 192 line is from the enlarged ones.
    def distance(other):
        total = n = 0
        for a, b in zip(real, other):
            if a < 170 or b < 170:
                total += abs(a - b)
                n += 1
        return total / max(n, 1)
    d_doubled, d_smooth = distance(doubled), distance(smooth)
    print("  192 DPI path line: %d of %d inked 2x2 blocks mixed; mean distance %.1f from the"
          " pixel-doubled, %.1f from the smoothly enlarged 96 line" % (mixed, blocks, d_doubled,
                                                                     d_smooth))
    assert blocks > 100, blocks
    assert mixed > 0.25 * blocks, ("text looks pixel-doubled", mixed, blocks)
    assert d_doubled > 30 and d_smooth > 30, ("text looks stretched", d_doubled, d_smooth)


class DpiRun:
    """One DPI: a Setup, its points and its screenshots."""

    def __init__(self, env, dpi):
        self.env = env
        self.dpi = dpi
        self.setup = None

    def at(self, point):
        return scaled(point, self.dpi)

    def d(self, v):
        return device(v, self.dpi)

    def shot(self, name, pred, **kw):
        return self.setup.wait_shot("%s-%d" % (name, self.dpi), pred, **kw)

    # Screen states at this DPI, read from the scaled points.
    def bar_failed(self, s):
        return s.near(*self.at(dc.BAR_FRAME), 0xCC0000, 30)

    def bar_filling(self, s):
        r, g, b = s.pixel(*self.at(dc.BAR_INSIDE))
        return s.near(*self.at(dc.BAR_FRAME), 0xB2B2B2, 8) and g > b + 25 and g > 180

    def idle(self, s):
        w, h = self.d(dc.WIDTH), self.d(dc.HEIGHT)
        return (s.near(0, 0, 0x999999) and s.near(w - 1, h - 1, 0x999999)
                and s.near(*self.at((225, 220)), 0xFFFFFF, 20)
                and not s.near(*self.at(dc.BAR_FRAME), 0xB2B2B2, 6))

    def finished(self, s):
        row = (self.d(dc.STATUS_ROW[0]), self.d(dc.STATUS_ROW[1]))
        return (not s.near(*self.at(dc.BAR_FRAME), 0xB2B2B2, 8) and not self.bar_failed(s)
                and s.near(*self.at((225, 220)), 0xFFFFFF, 20)
                and s.count(self.d(180), row[0], self.d(270), row[1], dc.is_dark_text) > 10)


def same_as_reference(env, shot, name):
    ref = os.path.join(REFERENCE_DIR, name + "-96.png")
    if env.write_reference:
        os.makedirs(REFERENCE_DIR, exist_ok=True)
        shutil.copyfile(shot.path, ref)
        return
    assert os.path.isfile(ref), "no reference " + ref
    got, want = rgb_of(shot.path), rgb_of(ref)
    if got != want:
        diff = sum(1 for i in range(0, min(len(got), len(want)), 3) if got[i:i + 3] != want[i:i + 3])
        raise AssertionError("%s differs from %s in %d pixels" % (shot.path, ref, diff))


def run_at(env, dpi):
    set_dpi(env, dpi)
    env.clean()
    if env.reference_exe:
        shutil.copy2(env.reference_exe, env.app_dir)
    env.fault(action="clear")
    env.fault(action="add", path="/%s/spec.json" % product.PACKAGE_PATH, fault="status", code=503)
    run = DpiRun(env, dpi)
    setup = run.setup = dc.Setup(env)
    try:
        w, h = run.d(dc.WIDTH), run.d(dc.HEIGHT)
        assert dc.geometry(setup.wid)[2:] == (w, h), (dpi, dc.geometry(setup.wid))
        # The pointer away from the dialog: nothing hovered.
        dc.xdo("mousemove", "--sync", 2, 2)
        s = run.shot("idle", run.idle, timeout=20)
        env.shots_by_dpi[dpi] = s
        assert (s.width, s.height) == (w, h), (s.width, s.height)
        k = dpi // 96
        for x, y in ((0, 0), (w - 1, h - 1), (k - 1, k - 1), (w - k, h - k), (w // 2, h - k)):
            assert s.near(x, y, 0x999999, 6), ("frame", x, y, s.pixel(x, y))  # a unit wide
        assert s.near(run.d(5), run.d(5), 0xF7FAF0, 6), s.pixel(run.d(5), run.d(5))
        assert s.near(run.d(5), run.d(324), 0xE7EAE1, 6)
        logo = s.count(run.d(95), run.d(58), run.d(355), run.d(138), dc.is_link_green)
        assert logo > 200 * dpi * dpi // (96 * 96), ("logo", logo)
        assert s.count(run.d(95), run.d(138), run.d(355), run.d(160), dc.is_link_green) == 0
        assert s.count(run.d(330), run.d(166), run.d(400), run.d(186), dc.is_link_green) > 5
        assert s.count(run.d(100), run.d(278), run.d(350), run.d(298), dc.is_link_green) > 5
        # The close button's cross, inside its scaled 12 x 12 square.
        assert s.count(run.d(434), run.d(4), run.d(446), run.d(16),
                       lambda p: max(p) < 200) >= 4 * dpi // 96, "close cross"
        if dpi in (96, 192):
            artwork_exact(env, s, dpi)
        if dpi == 96:
            same_as_reference(env, s, "idle")

        setup.click(run.at(dc.INSTALL_BUTTON))
        s = run.shot("failed", run.bar_failed, timeout=60)
        row = (run.d(dc.STATUS_ROW[0]), run.d(dc.STATUS_ROW[1]))
        assert s.count(run.d(100), row[0], run.d(350), row[1], dc.is_dark_text) > 10
        assert s.near(run.d(389), run.d(236), 0xCC0000, 30), "right edge of the bar frame"
        link = s.find_centre(run.d(150), row[0], run.d(330), row[1], dc.is_link_green)
        assert link is not None, "no retry link"
        if dpi == 96:
            same_as_reference(env, s, "failed")

        # Retry with the launcher's download held for a while: the bar
        # shows its fill at the scaled rectangle, then the install ends.
        env.fault(action="clear")
        env.fault(action="add", path=env.delta_path("halcyte_shell.exe"), fault="stall",
                  after=120000, seconds=4, times=1, method="GET")
        setup.click(link)
        s = run.shot("installing", run.bar_filling, timeout=60, every=0.2)
        inside = run.at(dc.BAR_INSIDE)
        r, g, b = s.pixel(*inside)
        assert 180 < g and b < g - 25, ("bar fill", s.pixel(*inside))
        # The frame is a unit wide: grey at the scaled left edge, white track
        # after it at the far end of the bar.
        assert s.near(run.d(60), run.d(236), 0xB2B2B2, 8)
        assert s.near(run.d(389), run.d(236), 0xB2B2B2, 8)
        assert s.near(run.d(386), run.d(236), 0xFFFFFF, 8), s.pixel(run.d(386), run.d(236))

        s = run.shot("finished", run.finished, timeout=150)
        env.fault(action="clear")
        client.assert_installed(env)
        if dpi == 96:
            same_as_reference(env, s, "finished")
        # Finished: the scaled close button ends the dialog without a question.
        setup.click(run.at(dc.CLOSE_BUTTON))
        assert setup.wait_exit(60) == 0
        assert not dc.find_windows("^%s$" % dc.NOTICE)
    finally:
        if setup.running():
            env.kill_programs()


def at_96(env):
    run_at(env, 96)


def at_144(env):
    run_at(env, 144)


def at_192(env):
    run_at(env, 192)


def text_scaled(env):
    missing = [d for d in (96, 144, 192) if d not in env.shots_by_dpi]
    assert not missing, "no idle screenshot at %s DPI" % missing
    text_checks(env, env.shots_by_dpi)
    if env.docs:
        for dpi in (144, 192):
            shutil.copyfile(env.shots_by_dpi[dpi].path,
                            os.path.join(env.docs, "dialog-%d.png" % dpi))


def more_args(p):
    p.add_argument("--reference-exe", help="run this TollivoSetup.exe instead of the build's")
    p.add_argument("--write-reference", action="store_true",
                   help="store the 96-DPI screens as the references instead of comparing")
    p.add_argument("--docs", help="copy the 144 and 192 DPI idle screens into this folder")


def main():
    args = parse_args(more_args)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    # LogPixels belongs to the whole prefix: a prefix of this driver's own.
    os.environ["WINEPREFIX"] = os.path.join(work, "prefix")
    # 192 DPI needs 900 x 660 and the dialog is centred: a display of our own.
    display = Display(use_existing=False, screen="1600x1200x24")
    env = dc.DialogEnv(args)
    env.reference_exe = args.reference_exe and os.path.abspath(args.reference_exe)
    env.write_reference = args.write_reference
    env.docs = args.docs and os.path.abspath(args.docs)
    env.shots_by_dpi = {}
    try:
        env.start_server()
        cases = [at_96] if args.write_reference else [at_96, at_144, at_192, text_scaled]
        return run_cases(env, cases)
    finally:
        env.close()
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
        display.close()


if __name__ == "__main__":
    sys.exit(main())
