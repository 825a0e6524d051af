# Sourced by the scripts (never run): what several of them need in one place.
#   . "$root/scripts/lib.sh"
# Sets tollivo_root (the repository), tollivo_build (TOLLIVO_BUILD, default
# build/: the tests' build, configured without signing keys) and
# tollivo_signed_build (TOLLIVO_SIGNED_BUILD, default build-signed/: the
# demo's build with its signing key, kept apart so the demo never
# reconfigures the tests' build). Defines the functions below.

tollivo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tollivo_build="${TOLLIVO_BUILD:-$tollivo_root/build}"
tollivo_signed_build="${TOLLIVO_SIGNED_BUILD:-$tollivo_root/build-signed}"
# The port of the build's default TOLLIVO_PACKAGE_SERVER (CMakeLists.txt).
tollivo_default_port=8750

# tollivo_wine_env [PREFIX]: exports the Wine environment every script runs
# programs with: the prefix (WINEPREFIX when set, else PREFIX, else
# .wineprefix in the repository), 32-bit, no debug channels unless the
# caller chose some, and no Mono/Gecko prompts or menu entries.
tollivo_wine_env() {
  export WINEPREFIX="${WINEPREFIX:-${1:-$tollivo_root/.wineprefix}}"
  export WINEDEBUG="${WINEDEBUG:--all}"
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
  export WINEARCH=win32
}

# tollivo_wine_prefix [PREFIX]: the environment above and the prefix itself,
# made once (scripts/wine-prefix.sh).
tollivo_wine_prefix() {
  tollivo_wine_env "$@"
  "$tollivo_root/scripts/wine-prefix.sh" >/dev/null
}

# tollivo_cache_value BUILD NAME: a value from BUILD's CMakeCache.txt (empty
# when the build or the entry is missing).
tollivo_cache_value() {
  [ -f "$1/CMakeCache.txt" ] || return 0
  sed -n "/^$2:[A-Z]*=/{s///p;q}" "$1/CMakeCache.txt"
}

# tollivo_package_port BUILD: the port of BUILD's TOLLIVO_PACKAGE_SERVER
# (scheme://host:PORT[/path]), or the default port.
tollivo_package_port() {
  local server port
  server="$(tollivo_cache_value "$1" TOLLIVO_PACKAGE_SERVER)"
  port="${server##*:}"
  port="${port%%/*}"
  case "$port" in
    ''|*[!0-9]*) echo "$tollivo_default_port" ;;
    *) echo "$port" ;;
  esac
}

# tollivo_reg_text FILE: a `reg export` file (UTF-16, which keeps Chinese
# values that `reg query` prints as '?') as UTF-8 lines without CRs.
tollivo_reg_text() {
  iconv -f UTF-16 -t UTF-8 "$1" | tr -d '\r'
}

# tollivo_reg_strings FILE: each string value of the export as
# "NAME<TAB>VALUE", the export's escapes (\\ and \") undone.
tollivo_reg_strings() {
  tollivo_reg_text "$1" | sed -n 's/^"\([^"]*\)"="\(.*\)"$/\1\t\2/p' | sed 's/\\\\/\\/g; s/\\"/"/g'
}

# tollivo_reg_value FILE NAME: one string value (nothing when it is missing).
tollivo_reg_value() {
  tollivo_reg_strings "$1" | awk -F '\t' -v n="$2" '$1 == n && !seen++ { sub(/^[^\t]*\t/, ""); print }'
}

# tollivo_host_path WINPATH: the host path of a C:\ path in the prefix or a
# P:\ path (the repository).
tollivo_host_path() {
  local p="$1" top
  case "$p" in
    [Cc]:\\*) top="$WINEPREFIX/drive_c" ;;
    [Pp]:\\*) top="$tollivo_root" ;;
    *) echo "not a C: or P: path: $p" >&2; return 1 ;;
  esac
  p="${p:3}"
  echo "$top/${p//\\//}"
}

# tollivo_win_path HOSTPATH: the Windows path of a file in the repository
# (drive P:) or in the prefix's drive C:.
tollivo_win_path() {
  local p="$1"
  case "$p" in
    "$WINEPREFIX/drive_c/"*) p="${p#"$WINEPREFIX/drive_c/"}"; echo "C:\\${p//\//\\}" ;;
    "$tollivo_root/"*) p="${p#"$tollivo_root/"}"; echo "P:\\${p//\//\\}" ;;
    *) echo "not below the repository or drive C: $p" >&2; return 1 ;;
  esac
}

# tollivo_reg_export KEY HOSTFILE: `reg export` of KEY (and its subkeys)
# into HOSTFILE (in the repository or on drive C:); false when the key is
# missing.
tollivo_reg_export() {
  local win
  win="$(tollivo_win_path "$2")" || return 1
  rm -f "$2"
  "$tollivo_root/scripts/wine-run.sh" reg export "$1" "$win" /y >/dev/null 2>&1 </dev/null || true
  [ -f "$2" ]
}
