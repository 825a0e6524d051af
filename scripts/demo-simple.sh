#!/usr/bin/env bash
# Installs the sample client with `TollivoSetup.exe -simple` under Wine, end
# to end: builds, packs the sample client, serves it with the local package
# server, runs the installer (under a private Xvfb when there is no display,
# answering the folder chooser and the message boxes with xdotool), prints
# what was installed and starts the client from its desktop shortcut's target.
#
#   scripts/demo-simple.sh
#
# It builds with the demo's signing key in the demo's own build folder,
# TOLLIVO_SIGNED_BUILD (default build-signed/), never in the tests' build;
# WINEPREFIX (default .wineprefix) as for the other scripts. The install goes
# to the prefix's Documents folder.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
root="$tollivo_root"
build="$tollivo_signed_build"
# The helper scripts below (keys, packing, server) work in this build.
export TOLLIVO_BUILD="$build"
tollivo_wine_env

say() { printf '\n== %s\n' "$*"; }

say "Building (with the demo's signing key)"
if [ ! -f "$build/CMakeCache.txt" ]; then
  "$root/scripts/bootstrap.sh"
fi
mkdir -p "$build"
demo_key="$("$root/scripts/demo-keys.sh")"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DTOLLIVO_SIGNING_KEYS="$demo_key" >/dev/null
cmake --build "$build" --target TollivoSetup sample_client updater installer_probe -j2 >/dev/null

port="$(tollivo_package_port "$build")"
version="$(tollivo_cache_value "$build" TOLLIVO_VERSION)"

say "Packing the sample client $version"
"$root/scripts/pack-sample.sh"

say "Starting the package server on port $port"
xvfb_pid=""
setup_pid=""
cleanup() {
  [ -n "$setup_pid" ] && kill "$setup_pid" 2>/dev/null || true
  "$root/scripts/package-server.sh" stop "" "$port" || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
"$root/scripts/package-server.sh" start "" "$port"

tollivo_wine_prefix
if [ -z "${DISPLAY:-}" ]; then
  . "$root/scripts/xvfb.sh"
  start_private_display
fi

# Waits for a window whose title is exactly $1 and prints its id.
wait_window() {
  local id=""
  for _ in $(seq 600); do
    id="$(xdotool search --name "^$1\$" 2>/dev/null | tail -1 || true)"
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  return 1
}

say "Running TollivoSetup.exe -simple"
"$root/scripts/wine-run.sh" "$build/bin/TollivoSetup.exe" -simple >/dev/null 2>&1 &
setup_pid=$!
browse="$(wait_window "Browse for Folder")"
sleep 0.5
# Desktop is selected first; two steps down is Documents.
xdotool key --window "$browse" Down Down Return 2>/dev/null
echo "folder chooser: picked Documents"
box=""
for _ in $(seq 600); do
  box="$(xdotool search --name '^提示$' 2>/dev/null | tail -1 || true)"
  [ -n "$box" ] && { echo "message box: 安装完成"; break; }
  box="$(xdotool search --name '^Error Code$' 2>/dev/null | tail -1 || true)"
  [ -n "$box" ] && { echo "message box: Error Code"; break; }
  sleep 0.2
done
[ -n "$box" ] || { echo "no message box appeared" >&2; exit 1; }
sleep 0.5
xdotool key --window "$box" Return 2>/dev/null
set +e
wait "$setup_pid"
code=$?
set -e
setup_pid=""
echo "TollivoSetup.exe -simple exited with $code"
[ "$code" = 0 ] || { echo "installation failed" >&2; exit 1; }

say "Installed"
key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\TollivoManager'
regfile="$build/demo-uninstall-entry.reg"
tollivo_reg_export "$key" "$regfile"
tollivo_reg_text "$regfile" | sed -n '2,$p'
location="$(tollivo_reg_value "$regfile" InstallLocation)"
host_dir="$(tollivo_host_path "$location")"
echo
echo "files below $location:"
(cd "$host_dir" && find . -type f | sort | sed 's|^\./|  |')

say "Starting the client from its desktop shortcut"
desktop_link="$(find "$WINEPREFIX/drive_c/users" -path '*/Desktop/托利沃游戏管家.lnk' | head -1)"
link_win="C:\\$(echo "${desktop_link#$WINEPREFIX/drive_c/}" | tr '/' '\\')"
target="$("$root/scripts/wine-run.sh" "$build/bin/installer_probe.exe" readlink "$link_win" 2>/dev/null </dev/null | tr -d '\r' | sed -n 's/^target //p')"
echo "shortcut target: $target"
target_host="$WINEPREFIX/drive_c/$(echo "${target#C:\\}" | tr '\\' '/')"
"$root/scripts/wine-run.sh" "$target_host" >/dev/null 2>&1 &
client_pid=$!
if client_window="$(wait_window "Tollivo Client $version")"; then
  echo "the client is running: window \"Tollivo Client $version\""
  # Close it again: ask its window to go, then make sure the process went.
  xdotool windowkill "$client_window" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$client_pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$client_pid" 2>/dev/null || true
else
  echo "the client did not show its window" >&2
  kill -9 "$client_pid" 2>/dev/null || true
  exit 1
fi
say "Done"
