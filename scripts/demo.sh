#!/usr/bin/env bash
# Sets everything up and runs the main job on the built-in local default:
# builds the installer, packs the sample client, starts the local package
# server on 127.0.0.1:8750 and installs the client with TollivoSetup.exe.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TOLLIVO_BUILD:-$root/build}"
"$root/scripts/bootstrap.sh"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$build" -j"$(nproc)"
if [ -x "$root/scripts/demo-full.sh" ]; then
  exec "$root/scripts/demo-full.sh" "$@"
elif [ -x "$root/scripts/demo-simple.sh" ]; then
  exec "$root/scripts/demo-simple.sh" "$@"
fi
echo "built: $build/bin/TollivoSetup.exe"
