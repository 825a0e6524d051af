#!/usr/bin/env python3
"""Load-time imports of the elevated executables: every DLL in the import
table must be a KnownDLL on every supported Windows (7 to 11), which the
loader takes from the system folder whatever folder the program was started
from. Anything else (version, bcrypt, dbghelp, ...) is delay-loaded from
System32 (cmake/DelayLoad.cmake) and appears only in the delay-import table.

Usage: check_imports.py --objdump OBJDUMP EXE...
"""
import argparse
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


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--objdump", required=True)
    p.add_argument("exes", nargs="+")
    a = p.parse_args()
    failed = 0
    for exe in a.exes:
        dlls = load_time_imports(a.objdump, exe)
        if not dlls or "kernel32.dll" not in dlls:
            print("FAIL %s: no import table read (%s)" % (exe, dlls))
            failed += 1
            continue
        bad = [d for d in dlls if d[:-4] not in KNOWN_DLLS or not d.endswith(".dll")]
        print("%s %s: %s" % ("FAIL" if bad else "PASS", exe, " ".join(dlls)))
        if bad:
            print("  not a KnownDLL (load it at run time from System32): " + " ".join(bad))
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
