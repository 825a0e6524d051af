#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's own prefix.
# One persistent wineserver serves every run; scripts/test.sh stops it.
# Used as CMAKE_CROSSCOMPILING_EMULATOR by ctest.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
tollivo_wine_prefix
wineserver -p >/dev/null 2>&1 </dev/null || true
exec wine "$@"
