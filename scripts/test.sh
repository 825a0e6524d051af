#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine and runs every test:
# dependencies, the Windows build, then ctest (unit tests under Wine and the
# end-to-end drivers) with a private Xvfb display and one wineserver.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TOLLIVO_BUILD:-$root/build}"
cd "$root"

"$root/scripts/bootstrap.sh"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$build" -j"$(nproc)"

export WINEPREFIX="${WINEPREFIX:-$root/.wineprefix}"
export WINEDEBUG=-all
"$root/scripts/wine-prefix.sh"

# A display of our own for the tests that open windows.
display=""
for n in $(seq 70 89); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
cleanup() {
  kill "$xvfb_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY="$display"
wineserver -p >/dev/null 2>&1 </dev/null
# Wine's helper processes (services, the desktop) must not be started by a
# test: they would inherit its output pipe and ctest would wait for them.
"$root/scripts/wine-run.sh" "$build/bin/desktop_warmup.exe" >/dev/null 2>&1 </dev/null || true

cd "$build"
ctest --output-on-failure --timeout 1200 "$@"
