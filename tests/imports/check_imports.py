#!/usr/bin/env python3
"""Load-time imports of the elevated executables: every DLL in the import
table must be a KnownDLL on every supported Windows (7 to 11), which the
loader takes from the system folder whatever folder the program was started
from. Anything else (version, bcrypt, dbghelp, ...) is delay-loaded from
System32 (cmake/DelayLoad.cmake) and appears only in the delay-import table.

It also fails when a delay-loaded function's stub was left out of the link
(a dllimport call would then jump to address 0).

Usage: check_imports.py --objdump OBJDUMP --delay-dir DIR EXE...
"""
import argparse
import os
import re
import subprocess
import sys

# KnownDLLs present on Windows 7, 8, 8.1, 10 and 11 alike.
KNOWN_DLLS = {
    "kernel32", "user32", "gdi32", "advapi32", "shell32", "ole32", "oleaut32", "comdlg32",
    "shlwapi", "ws2_32", "rpcrt4", "msvcrt", "normaliz", "wldap32", "imm32", "psapi",
    "setupapi", "imagehlp", "nsi", "sechost", "msctf", "clbcatq", "difxapi",
}


def load_time_imports(objdump, exe):
    text = subprocess.run([objdump, "-p", exe], check=True, capture_output=True,
                          text=True).stdout
    # Only the import table: objdump lists the delay-import table apart.
    start = text.find("The Import Tables")
    if start < 0:
        return []
    end = len(text)
    for heading in ("The Delay Import Tables", "The Export Tables", "The Function Table",
                    "PE File Base Relocations"):
        at = text.find(heading, start + 1)
        if at >= 0:
            end = min(end, at)
    return sorted({m.lower() for m in re.findall(r"DLL Name: (\S+)", text[start:end])})


def delay_exports(folder):
    """Thunk names (`_Name@N`) of every function the delay-load libraries offer."""
    names = set()
    for entry in os.listdir(folder):
        if entry.endswith(".def"):
            with open(os.path.join(folder, entry)) as f:
                names.update("_" + line.strip() for line in f.readlines()[2:] if line.strip())
    return names


def unbound_delay_imports(objdump, exe, delayed):
    """Delay-imported functions whose stub the linker left out.

    A call declared dllimport reads the function's `__imp_` slot directly; when
    GNU ld resolves that slot without pulling the stub that fills it, the
    thunk symbol stays absolute 0 and the call jumps to address 0.
    """
    text = subprocess.run([objdump, "-t", exe], check=True, capture_output=True,
                          text=True).stdout
    absolute_zero, imported = set(), set()
    for line in text.splitlines():
        m = re.search(r"\(sec\s+(-?\d+)\).*\s(0x[0-9a-f]+) (\S+)$", line)
        if not m:
            continue
        section, value, name = int(m.group(1)), int(m.group(2), 16), m.group(3)
        if name.startswith("__imp__"):
            imported.add(name[len("__imp_"):])
        elif section == -1 and value == 0:
            absolute_zero.add(name)
    return sorted(imported & absolute_zero & delayed)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--objdump", required=True)
    p.add_argument("--delay-dir", required=True, help="the .def files of the delay-load libraries")
    p.add_argument("exes", nargs="+")
    a = p.parse_args()
    delayed = delay_exports(a.delay_dir)
    if not delayed:
        print("FAIL no delay-load library in %s" % a.delay_dir)
        return 1
    failed = 0
    for exe in a.exes:
        dlls = load_time_imports(a.objdump, exe)
        if not dlls or "kernel32.dll" not in dlls:
            print("FAIL %s: no import table read (%s)" % (exe, dlls))
            failed += 1
            continue
        bad = [d for d in dlls if d[:-4] not in KNOWN_DLLS or not d.endswith(".dll")]
        unbound = unbound_delay_imports(a.objdump, exe, delayed)
        print("%s %s: %s" % ("FAIL" if bad or unbound else "PASS", exe, " ".join(dlls)))
        if bad:
            print("  not a KnownDLL (load it at run time from System32): " + " ".join(bad))
        if unbound:
            print("  delay-loaded functions without their stub (would call 0): " + " ".join(unbound))
        if bad or unbound:
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
