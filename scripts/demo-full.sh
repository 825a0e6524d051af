#!/usr/bin/env bash
# The full mode from start to end on the built-in local default: builds the
# installer with the demo's signing key (scripts/demo-keys.sh) and the sample
# client in a build folder of its own, packs and signs the client, starts the
# local package server (nginx, on the port of the build's
# TOLLIVO_PACKAGE_SERVER), runs
# TollivoSetup.exe without a switch under Wine and prints what was installed.
#
#   DISPLAY set, TOLLIVO_DEMO_AUTO unset: the dialog opens on that display for
#     a person to click ("立即安装", then "现在启动" or the close button).
#   Otherwise: a private Xvfb, the dialog driven with xdotool; screenshots of
#     each stage land in build-signed/demo/.
#
# With --update (scripts/demo.sh --update), after that install it publishes
# an update of the sample client (scripts/pack-sample-update.sh: one changed
# data file, deltas from the installed release), runs
# TollivoSetup.exe -silent into the same folder and lists what the package
# server sent for it: spec.json and one small delta.
#
# Environment: TOLLIVO_SIGNED_BUILD (default build-signed/; the tests' build,
# TOLLIVO_BUILD, is never configured with the demo's key), WINEPREFIX
# (default .wineprefix in the repository).
set -euo pipefail
update=""
case "${1:-}" in
  --update) update=1 ;;
  "") ;;
  *) echo "usage: $0 [--update]" >&2; exit 2 ;;
esac
. "$(dirname "$0")/lib.sh"
root="$tollivo_root"
build="$tollivo_signed_build"
# The helper scripts below (keys, packing, server) work in this build.
export TOLLIVO_BUILD="$build"
cd "$root"

"$root/scripts/bootstrap.sh"
# The demo installs a signed package: a build that carries the demo's public
# key accepts only descriptions signed with its private key.
mkdir -p "$build"
demo_key="$("$root/scripts/demo-keys.sh")"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DTOLLIVO_SIGNING_KEYS="$demo_key" >/dev/null
cmake --build "$build" -j"$(nproc)" --target TollivoSetup sample_client updater

tollivo_wine_prefix

port="$(tollivo_package_port "$build")"
"$root/scripts/pack-sample.sh" "$build/package-root"

xvfb_pid=""
cleanup() {
  "$root/scripts/package-server.sh" stop "$build/package-root" "$port" >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
"$root/scripts/package-server.sh" start "$build/package-root" "$port"

# The installer runs from a folder of its own on C: (a game package could
# be put beside it there).
drive_c="$WINEPREFIX/drive_c"
mkdir -p "$drive_c/tollivo-demo"
cp "$build/bin/TollivoSetup.exe" "$drive_c/tollivo-demo/"
setup='C:\tollivo-demo\TollivoSetup.exe'

status=0
if [ -n "${DISPLAY:-}" ] && [ -z "${TOLLIVO_DEMO_AUTO:-}" ]; then
  echo "The install dialog opens on $DISPLAY: press 立即安装, then 现在启动."
  "$root/scripts/wine-run.sh" "$setup" || status=$?
else
  . "$root/scripts/xvfb.sh"
  start_private_display
  rm -rf "$build/demo"
  "$root/scripts/wine-run.sh" "$setup" &
  setup_pid=$!
  PYTHONPATH="$root/tests/support:$root/tests/e2e" python3 "$root/scripts/demo_full_drive.py" "$build/demo"
  wait "$setup_pid" || status=$?
  "$root/scripts/wine-run.sh" taskkill /F /IM tollivo.exe >/dev/null 2>&1 || true
fi
echo "TollivoSetup.exe exit code: $status"

echo
echo "== Installed programs (the Uninstall entry) =="
# reg export writes UTF-16, so the Chinese display name survives.
export_file="$drive_c/tollivo-demo/uninstall.reg"
location=""
if tollivo_reg_export 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\TollivoManager' \
     "$export_file"; then
  tollivo_reg_strings "$export_file" | sed 's/^\([^\t]*\)\t/  \1 = /'
  location="$(tollivo_reg_value "$export_file" InstallLocation)"
else
  echo "  (none)"
fi
if [ -n "$location" ]; then
  host="$(tollivo_host_path "$location")"
  echo
  echo "== Files in $location =="
  (cd "$host" && find . -type f | sed 's|^\./|  |' | sort)
fi
echo
echo "== Shortcuts =="
find "$drive_c/users" \( -path '*Desktop*' -o -path '*Start Menu*' \) -name '*.lnk' 2>/dev/null \
  | grep -i "$(printf '\xe6\x89\x98\xe5\x88\xa9\xe6\xb2\x83')" | sed "s|^$drive_c/|  C:/|" || true
[ -d "$build/demo" ] && { echo; echo "Screenshots: $build/demo"; ls "$build/demo" | sed 's/^/  /'; }

if [ -n "$update" ] && [ "$status" = 0 ] && [ -n "$location" ]; then
  echo
  echo "== Update =="
  "$root/scripts/wine-run.sh" taskkill /F /IM tollivo.exe >/dev/null 2>&1 || true
  "$root/scripts/pack-sample-update.sh" "$build/package-root"
  access="$build/package-server-$port/access.log"
  mark="$(stat -c %s "$access" 2>/dev/null || echo 0)"
  "$root/scripts/wine-run.sh" "$setup" -silent "$location" || status=$?
  echo "TollivoSetup.exe -silent exit code: $status"
  echo "Served for the update (request, status, bytes):"
  tail -c +"$((mark + 1))" "$access" | sed -n 's/.*"\(GET\|HEAD\) \([^ ]*\) HTTP[^"]*" \([0-9]*\) \([0-9]*\).*/  \1 \2 \3 \4/p'
  if tollivo_reg_export 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\TollivoManager' \
       "$export_file"; then
    echo "  DisplayVersion = $(tollivo_reg_value "$export_file" DisplayVersion)"
  fi
fi
exit "$status"
