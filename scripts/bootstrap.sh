#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need,
# then cross-builds the libraries Debian does not ship for mingw (cached).
# Idempotent: a second run on a ready machine takes seconds.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

PACKAGES=(
  g++-mingw-w64-i686-posix libz-mingw-w64-dev mingw-w64-tools
  wine wine32:i386 xvfb xauth xdotool imagemagick fonts-wqy-microhei
  xdelta3 xz-utils nginx python3 cmake make pkg-config dpkg-dev
  autoconf automake libtool file binutils-mingw-w64-i686 patch gtk-doc-tools
  varnish tinyproxy openssl python3-nacl gnuplot-nox osslsigncode python3-yaml
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Source packages: derive deb-src entries from the machine's own deb entries.
src_list=/etc/apt/sources.list.d/tollivo-src.sources
if [ ! -f "$src_list" ]; then
  # The main and the security suites: Debian's security fixes are in the
  # newest source versions, which cmake/deps-versions.txt names.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ "$f" = "$src_list" ] && continue
    awk 'BEGIN{RS=""; ORS="\n\n"} /Types:[^\n]*deb/' "$f" | sed 's/^Types:.*$/Types: deb-src/'
  done > "$src_list"
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list >> "$src_list.tmp" || true
    if [ -s "$src_list.tmp" ]; then mv "$src_list.tmp" /etc/apt/sources.list.d/tollivo-src.list; else rm -f "$src_list.tmp"; fi
  fi
  apt-get update -qq
fi

"$here/build-deps.sh"
