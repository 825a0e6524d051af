#!/usr/bin/env bash
# Creates the project's Wine prefix once: 32-bit, no Mono/Gecko prompts,
# Chinese UI font substitute, and no Z: drive (so nothing run under test can
# reach the host's file system); the project folder is drive P: instead.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
root="$tollivo_root"
tollivo_wine_env
[ -f "$WINEPREFIX/.tollivo-ready-2" ] && exit 0
mkdir -p "$WINEPREFIX"
exec 9>"$WINEPREFIX.lock"
flock 9
[ -f "$WINEPREFIX/.tollivo-ready-2" ] && exit 0
wineboot -i >/dev/null 2>&1 || true
wineserver -w
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' /v 'Microsoft YaHei' /d 'WenQuanYi Micro Hei' /f >/dev/null 2>&1
# Message boxes use Tahoma: link it to the CJK face so Chinese texts show.
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v Tahoma /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f >/dev/null 2>&1
# A program that crashes must end with its error, not wait behind Wine's
# crash dialog on the test display (a waiting test looks hung, or worse).
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
wineserver -w
rm -f "$WINEPREFIX/dosdevices/z:"
ln -sfn "$root" "$WINEPREFIX/dosdevices/p:"
# Extra folders that tests need (for example /tmp for scratch files) are
# mapped through TOLLIVO_WINE_DRIVES="t:/tmp/x ...".
for m in ${TOLLIVO_WINE_DRIVES:-}; do ln -sfn "${m#*:}" "$WINEPREFIX/dosdevices/${m%%:*}:"; done
# Wine links the user's shell folders (Desktop, Documents, ...) to the host's
# home; make them plain folders so shortcuts never land in the host's home.
for d in "$WINEPREFIX"/drive_c/users/*/*; do
  if [ -L "$d" ]; then rm -f "$d" && mkdir -p "$d"; fi
done
touch "$WINEPREFIX/.tollivo-ready-2"
