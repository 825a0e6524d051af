#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's own prefix.
# One persistent wineserver serves every run; scripts/test.sh stops it.
# Used as CMAKE_CROSSCOMPILING_EMULATOR by ctest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$root/.wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
export WINEARCH=win32
"$root/scripts/wine-prefix.sh" >/dev/null
wineserver -p >/dev/null 2>&1 </dev/null || true
exec wine "$@"
