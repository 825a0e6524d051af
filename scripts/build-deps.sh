#!/usr/bin/env bash
# Cross-builds the third-party libraries for i686-w64-mingw32 (static) from
# Debian source packages into a prefix outside the clone. The prefix is keyed
# by a hash of this script, so an unchanged script reuses the cached build;
# cmake/mingw-i686.cmake computes the same key to find it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
key="$(cat "$here/build-deps.sh" "$here/../cmake/deps-versions.txt" | sha256sum | cut -c1-16)"
cache="${TOLLIVO_CACHE:-$HOME/.cache/tollivo}"
P="$cache/deps-$key"
if [ -f "$P/.complete" ]; then
  echo "dependencies: cached in $P"
  exit 0
fi

H=i686-w64-mingw32
export CC=$H-gcc-posix CXX=$H-g++-posix AR=$H-ar RANLIB=$H-ranlib STRIP=$H-strip
export PKG_CONFIG_LIBDIR="$P/lib/pkgconfig"
export PKG_CONFIG_PATH="$P/lib/pkgconfig"
J=$(nproc)
work="$cache/src-$key"
rm -rf "$P" "$work"
mkdir -p "$P/include" "$P/lib" "$work"
cd "$work"
echo "dependencies: building into $P"
# Applies debian/patches/series in order, as dpkg-source would. curl's series
# ends with the patches of its GnuTLS and NSS flavours; the plain build (ours
# uses Schannel) stops before them, as Debian's own rules do. cairo's symbol
# export list is for the Linux shared library and breaks libtool's Windows
# export list; it changes no code.
apply_debian_patches() {
  local pkg="$1" dir="$2" line name opts
  [ -f "$dir/debian/patches/series" ] || return 0
  while read -r line; do
    line="${line%%#*}"; [ -n "${line// }" ] || continue
    name="${line%% *}"; opts="${line#"$name"}"; [ -n "${opts// }" ] || opts="-p1"
    if [ "$pkg" = curl ] && [ "$name" = 90_gnutls.patch ]; then break; fi
    if [ "$pkg" = cairo ] && [ "$name" = 03_export-symbols.patch ]; then continue; fi
    patch -d "$dir" -s -f $opts < "$dir/debian/patches/$name" >/dev/null ||
      { echo "patch $name of $pkg does not apply" >&2; exit 1; }
  done < "$dir/debian/patches/series"
}

# Debian source packages at the versions cmake/deps-versions.txt records,
# downloaded once (kept) and unpacked with Debian's patches applied.
versions="$here/../cmake/deps-versions.txt"
dl="$cache/sources"
mkdir -p "$dl"
while read -r pkg ver how; do
  case "$pkg" in ''|'#'*) continue ;; esac
  up="${ver#*:}"; up="${up%-*}"
  dsc="$dl/${pkg}_${ver#*:}.dsc"
  orig=$(ls "$dl/${pkg}_${up}".orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -1 || true)
  if [ ! -f "$dsc" ] || [ -z "$orig" ]; then
    (cd "$dl" && apt-get source --download-only "$pkg=$ver" >/dev/null 2>&1) || [ "$how" = orig ] ||
      { echo "cannot download source of $pkg $ver" >&2; exit 1; }
    orig=$(ls "$dl/${pkg}_${up}".orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -1 || true)
  fi
  [ -n "$orig" ] || { echo "no upstream tarball of $pkg $ver" >&2; exit 1; }
  mkdir -p "$work/$pkg"
  tar xf "$orig" -C "$work/$pkg" --strip-components=1
  if [ "$how" = debian ]; then
    tar xf "$dl/${pkg}_${ver#*:}.debian.tar.xz" -C "$work/$pkg"
    apply_debian_patches "$pkg" "$work/$pkg"
  fi
done < "$versions"

srcdir() { echo "$work/$1"; }
log() { echo "  $*"; }
quiet() { local name="$1"; shift; if ! "$@" >"$work/$name.log" 2>&1; then tail -40 "$work/$name.log"; exit 1; fi; }

# libpng
log libpng
cd "$(srcdir libpng1.6)"
# Debian's patches touch the build files of libpng, cairo, c-ares and curl.
quiet png-autoreconf autoreconf -fi
quiet png-conf ./configure --host=$H --prefix="$P" --enable-static --disable-shared CPPFLAGS=-I/usr/$H/include LDFLAGS=-L/usr/$H/lib
quiet png-make make -j$J install

# pixman
log pixman
cd "$(srcdir pixman)"
quiet pixman-conf ./configure --host=$H --prefix="$P" --enable-static --disable-shared --disable-gtk --disable-libpng
quiet pixman-make make -j$J -C pixman install
quiet pixman-pc make install-pkgconfigDATA

# cairo (win32 surface and fonts, PNG)
log cairo
cd "$(srcdir cairo)"
quiet cairo-autoreconf autoreconf -fi
quiet cairo-conf env png_REQUIRES=libpng16 png_CFLAGS="-I$P/include/libpng16" png_LIBS="-L$P/lib -lpng16 -lz" \
  pixman_CFLAGS="-I$P/include/pixman-1" pixman_LIBS="-L$P/lib -lpixman-1" \
  ./configure --host=$H --prefix="$P" --enable-static --disable-shared --enable-win32 --enable-win32-font \
  --disable-xlib --disable-xcb --disable-ft --disable-fc --enable-png --disable-svg --disable-pdf --disable-ps \
  --disable-script --disable-interpreter --disable-trace --disable-gobject --disable-full-testing
quiet cairo-make make -j$J -C src install

# c-ares
log c-ares
cd "$(srcdir c-ares)"
quiet cares-autoreconf autoreconf -fi
# Debian's backported fix of CVE-2023-31130 names glibc's INADDRSZ, which
# mingw's headers lack (c-ares' own NS_INADDRSZ is the same 4).
quiet cares-conf ./configure --host=$H --prefix="$P" --enable-static --disable-shared --disable-tests \
  CPPFLAGS=-DINADDRSZ=4
quiet cares-make make -j$J install

# curl: Schannel TLS, c-ares resolver, zlib content decoding
log curl
cd "$(srcdir curl)"
quiet curl-autoreconf autoreconf -fi
quiet curl-conf ./configure --host=$H --prefix="$P" --enable-static --disable-shared --with-schannel --enable-ares="$P" \
  --with-zlib=/usr/$H --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet --disable-tftp \
  --disable-pop3 --disable-imap --disable-smb --disable-smtp --disable-gopher --disable-mqtt --disable-manual \
  --without-libpsl --without-brotli --without-zstd --without-libidn2 --without-nghttp2 --disable-docs \
  CPPFLAGS=-DCARES_STATICLIB
quiet curl-make make -j$J -C lib install
quiet curl-inc make -C include install
# The reference curl.exe for the benchmarks comes from the same build.
quiet curl-src make -j$J -C src curl.exe
mkdir -p "$P/bin" && cp src/curl.exe "$P/bin/curl.exe" && $STRIP "$P/bin/curl.exe"

# jansson
log jansson
cd "$(srcdir jansson)"
[ -x configure ] || quiet jansson-autoreconf autoreconf -fi
quiet jansson-conf ./configure --host=$H --prefix="$P" --enable-static --disable-shared
quiet jansson-make make -j$J -C src install
mkdir -p "$P/lib/pkgconfig"; cp jansson.pc "$P/lib/pkgconfig/" 2>/dev/null || true

# xdelta3: decoder library (and the reference xdelta3.exe for the benchmarks)
log xdelta3
cd "$(srcdir xdelta3)"
xd=$( [ -f xdelta3/xdelta3.c ] && echo xdelta3 || echo . )
XD_DEFS="-DSECONDARY_DJW=0 -DSECONDARY_FGK=0 -DSECONDARY_LZMA=0 -DSIZEOF_SIZE_T=4 -DSIZEOF_UNSIGNED_LONG_LONG=8 -DXD3_USE_LARGEFILE64=1"
quiet xd3-lib $CC -O2 -c "$xd/xdelta3.c" -o xdelta3.o -DXD3_ENCODER=0 -DXD3_MAIN=0 $XD_DEFS
quiet xd3-ar $AR rcs "$P/lib/libxdelta3.a" xdelta3.o
mkdir -p "$P/include/xdelta3"
cp "$xd"/*.h "$P/include/xdelta3/"
quiet xd3-exe $CC -O2 -static "$xd/xdelta3.c" -o "$P/bin/xdelta3.exe" -DXD3_ENCODER=1 -DXD3_MAIN=1 -DEXTERNAL_COMPRESSION=0 -DXD3_WIN32=1 $XD_DEFS
$STRIP "$P/bin/xdelta3.exe"

# libsodium: Ed25519 signature checks of package specifications
log libsodium
cd "$(srcdir libsodium)"
[ -x configure ] || quiet sodium-autoreconf autoreconf -fi
quiet sodium-conf ./configure --host=$H --prefix="$P" --enable-static --disable-shared --enable-minimal --disable-pie
quiet sodium-make make -j$J -C src install

# LZMA SDK C sources from the 7zip source package: the XZ decoder
log lzma-sdk
cd "$(srcdir 7zip)/C"
mkdir -p "$P/include/lzma" "$work/lzma-obj"
objs=()
for f in Xz XzDec XzCrc64 XzCrc64Opt 7zCrc 7zCrcOpt Lzma2Dec LzmaDec Bra Bra86 BraIA64 Delta CpuArch Sha256 Sha256Opt Alloc; do
  [ -f "$f.c" ] || continue
  quiet "lzma-$f" $CC -O2 -DZ7_ST -c "$f.c" -o "$work/lzma-obj/$f.o"
  objs+=("$work/lzma-obj/$f.o")
done
quiet lzma-ar $AR rcs "$P/lib/liblzmasdk.a" "${objs[@]}"
cp *.h "$P/include/lzma/"

# reference xz.exe for the benchmarks
log xz
cd "$(srcdir xz-utils)"
[ -x configure ] || quiet xz-autoreconf autoreconf -fi
quiet xz-conf ./configure --host=$H --prefix="$work/xz-inst" --enable-static --disable-shared --disable-nls \
  --disable-threads --disable-lzmadec --disable-lzmainfo --disable-scripts --disable-doc --disable-xzdec --disable-lzma-links
quiet xz-make make -j$J
cp src/xz/xz.exe "$P/bin/xz.exe" && $STRIP "$P/bin/xz.exe"

# googletest, built with the same toolchain
log googletest
gt="$(srcdir googletest)"
quiet gtest-conf cmake -S "$gt" -B "$work/gtest-build" -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=$CC \
  -DCMAKE_CXX_COMPILER=$CXX -DCMAKE_INSTALL_PREFIX="$P" -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_FIND_ROOT_PATH=/usr/$H
quiet gtest-make cmake --build "$work/gtest-build" -j$J --target install

touch "$P/.complete"
rm -rf "$work"
# Older prefixes are of no use once the script changed.
find "$cache" -maxdepth 1 \( -name 'deps-*' -o -name 'src-*' \) ! -name "deps-$key" -exec rm -rf {} + 2>/dev/null || true
echo "dependencies: ready in $P"
