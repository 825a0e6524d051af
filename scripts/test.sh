#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine and runs every test:
# dependencies, the Windows build, then ctest (unit tests under Wine and the
# end-to-end drivers) with a private Xvfb display and one wineserver.
#   scripts/test.sh [--no-setup] [ctest arguments...]
# --no-setup skips the set-up and the build (an already built tree);
# e.g. `scripts/test.sh --no-setup -R download` runs the download suites only.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
root="$tollivo_root"
build="$tollivo_build"
cd "$root"

setup=1
if [ "${1:-}" = --no-setup ]; then setup=0; shift; fi
if ((setup)); then
  "$root/scripts/bootstrap.sh"
  # The tests' build carries no signing keys (the demo's own build folder,
  # build-signed/, does): the drivers pack unsigned packages, and
  # installer_probe_signed.exe is the build with keys that the signed-package
  # driver runs.
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DTOLLIVO_SIGNING_KEYS= >/dev/null
  cmake --build "$build" -j"$(nproc)"
fi

if ! ((setup)) && grep -q '^TOLLIVO_SIGNING_KEYS:STRING=.' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "note: $build was configured with signing keys (by hand: the demo builds in" \
       "$tollivo_signed_build); the drivers pack unsigned packages. Run without" \
       "--no-setup to rebuild it without keys." >&2
fi

tollivo_wine_prefix

# A display of our own for the tests that open windows.
. "$root/scripts/xvfb.sh"
start_private_display 1280x1024x24
cleanup() {
  kill "$xvfb_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
# Already running (a prefix left in use by wine-run.sh) is fine too.
wineserver -p >/dev/null 2>&1 </dev/null || true
# Wine's helper processes (services, the desktop) must not be started by a
# test: they would inherit its output pipe and ctest would wait for them.
"$root/scripts/wine-run.sh" "$build/bin/desktop_warmup.exe" >/dev/null 2>&1 </dev/null || true

cd "$build"
ctest --output-on-failure --no-tests=error --timeout 1200 "$@"
