#!/usr/bin/env python3
"""Crash reporting end to end: TollivoSetup.exe waiting in its "-uninstall"
question box is made to fault on a thread of its own (crash_inject.exe). Its
crash filter must start the dumper.exe it carries, copied to
C:\\windows\\TollivoManager\\CrashReporter (a folder only administrators can
write), which writes a minidump of the faulting thread to
C:\\ProgramData\\TollivoManager\\dumps; the installer then ends with the
exception's code and shows no error dialog. The installer runs from a
downloads folder holding a planted dumper.exe (a program that writes no
dump): it must not be the one started.

Usage: crash_report.py --bin BUILD/bin --root REPO --work DIR
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import time

from tollivo_e2e.product import PRODUCT_FOLDER, UNINSTALL


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--root", required=True)
    p.add_argument("--work", required=True)
    a = p.parse_args()
    os.makedirs(a.work, exist_ok=True)
    if not os.environ.get("DISPLAY"):
        print("needs DISPLAY (run from scripts/test.sh)")
        return 1
    env = dict(os.environ)
    env.setdefault("WINEPREFIX", os.path.join(a.root, ".wineprefix"))
    wine_run = os.path.join(a.root, "scripts", "wine-run.sh")
    dumps = os.path.join(env["WINEPREFIX"], "drive_c", "ProgramData", PRODUCT_FOLDER, "dumps")
    for old in glob.glob(os.path.join(dumps, "TollivoSetup.exe-*.dmp")):
        os.remove(old)

    drive_c = os.path.join(env["WINEPREFIX"], "drive_c")
    downloads = os.path.join(drive_c, "downloads")
    os.makedirs(downloads, exist_ok=True)
    shutil.copy(os.path.join(a.bin, "TollivoSetup.exe"), downloads)
    planted = os.path.join(downloads, "dumper.exe")
    shutil.copy(os.path.join(a.bin, "crash_inject.exe"), planted)
    reporter = os.path.join(drive_c, "windows", "TollivoManager", "CrashReporter", "dumper.exe")
    setup = subprocess.Popen([wine_run, "C:\\downloads\\TollivoSetup.exe", "-uninstall"],
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # Fault only once the question box is up: the filter is installed by
        # then, as it is before anything a user could see.
        deadline = time.time() + 60
        while time.time() < deadline:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", UNINSTALL],
                                   env=env, capture_output=True, text=True).stdout.split()
            if found:
                break
            time.sleep(0.5)
        else:
            print("the question box never appeared")
            return 1
        inject = subprocess.run([wine_run, os.path.join(a.bin, "crash_inject.exe"), "TollivoSetup.exe"],
                                env=env, capture_output=True, text=True)
        print("crash_inject:", inject.returncode, inject.stdout.strip(), inject.stderr.strip())
        if inject.returncode != 0:
            return 1
        # 0xC0000005: the access violation ended the process through the filter.
        if inject.stdout.strip() != "exit=0xC0000005":
            print("unexpected exit code of the installer")
            return 1
        setup.wait(30)
        found = glob.glob(os.path.join(dumps, "TollivoSetup.exe-*.dmp"))
        print("dumps:", found)
        if len(found) != 1:
            return 1
        with open(found[0], "rb") as f:
            head = f.read(4)
        if head != b"MDMP" or os.path.getsize(found[0]) < 1024:
            print("not a minidump:", head, os.path.getsize(found[0]))
            return 1
        # The installer carries dumper.exe without its symbols.
        carried = os.path.join(a.bin, os.pardir, "generated", "dumper.exe")
        with open(reporter, "rb") as f, open(carried, "rb") as g:
            if f.read() != g.read():
                print("the reporter copy differs from the dumper.exe the build embedded")
                return 1
        print("crash report written by the carried reporter; installer ended with the exception code")
        return 0
    finally:
        if setup.poll() is None:
            setup.kill()
            setup.wait()


if __name__ == "__main__":
    sys.exit(main())
