#!/usr/bin/env bash
# Native fuzzing and sanitizer tests of the product's pure logic (fuzz/):
# builds fuzz/ with clang (ASan + UBSan, libFuzzer) into build-fuzz/ (or
# $TOLLIVO_BUILD/fuzz), runs the pure googletest files natively, then each
# fuzzer for N seconds over a scratch copy of its seed corpus.
#
#   scripts/fuzz.sh [--seconds N] [--install-deps]
#
# Missing Debian packages are installed with apt-get (as root). With
# --install-deps the script only does that and exits. Exits non-zero when a
# unit test fails or a fuzzer finds anything (crash, sanitizer report,
# broken property, time-out, leak); reproducers are kept in
# <build>/findings/ and each fuzzer's log in <build>/logs/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=20
install_only=0
while (($#)); do
  case "$1" in
    --seconds) seconds="${2:?--seconds needs a number}"; shift 2 ;;
    --seconds=*) seconds="${1#*=}"; shift ;;
    --install-deps) install_only=1; shift ;;
    *) echo "usage: $0 [--seconds N] [--install-deps]" >&2; exit 2 ;;
  esac
done
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "--seconds takes a whole number" >&2; exit 2; }

PACKAGES=(clang libclang-rt-14-dev libjansson-dev zlib1g-dev libcurl4-openssl-dev libgtest-dev
          cmake ninja-build pkg-config)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "fuzz: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The XZ and VCDIFF decoders come from the same upstream tarballs as the
# Windows build (scripts/build-deps.sh keeps them here).
sources="${TOLLIVO_CACHE:-$HOME/.cache/tollivo}/sources"
for pkg in 7zip xdelta3; do
  if ! ls "$sources/${pkg}"_*.orig.tar.* >/dev/null 2>&1; then
    mkdir -p "$sources"
    (cd "$sources" && apt-get source --download-only "$pkg" >/dev/null 2>&1) || true
    ls "$sources/${pkg}"_*.orig.tar.* >/dev/null 2>&1 ||
      { echo "fuzz: no $pkg source in $sources (run scripts/bootstrap.sh first)" >&2; exit 1; }
  fi
done
((install_only)) && exit 0

build="${TOLLIVO_BUILD:+$TOLLIVO_BUILD/fuzz}"
build="${build:-$root/build-fuzz}"
CC=clang CXX=clang++ cmake -S "$root/fuzz" -B "$build" -G Ninja -DTOLLIVO_SOURCES="$sources" >/dev/null
cmake --build "$build" -j"$(nproc)" >"$build/build.log" 2>&1 || { tail -40 "$build/build.log"; exit 1; }

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
passed=0
failed=0

echo "fuzz: native unit tests (ASan + UBSan)"
if "$build/bin/native_unit_tests" --gtest_brief=1 >"$build/unit_tests.log" 2>&1; then
  passed=$((passed + 1))
  tail -1 "$build/unit_tests.log"
else
  failed=$((failed + 1))
  tail -60 "$build/unit_tests.log"
  echo "fuzz: native unit tests FAILED"
fi

mkdir -p "$build/logs" "$build/findings"
for name in url http_header version path block_index spec xpatch; do
  work="$build/corpus/$name"
  rm -rf "$work"
  mkdir -p "$work"
  cp "$root/fuzz/corpus/$name"/* "$work/"
  args=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$build/findings/$name-")
  [ -f "$root/fuzz/dict/$name.dict" ] && args+=(-dict="$root/fuzz/dict/$name.dict")
  log="$build/logs/$name.log"
  if "$build/bin/fuzz_$name" "${args[@]}" "$work" >"$log" 2>&1; then
    passed=$((passed + 1))
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    echo "fuzz: $name ok (${runs:-?} runs, ${rate:-?}/s)"
  else
    failed=$((failed + 1))
    grep -v '^#[0-9]' "$log" | tail -60
    echo "fuzz: $name FOUND A PROBLEM: log $log, reproducer in $build/findings/"
  fi
done

echo "fuzz: $passed passed, $failed failed"
((failed == 0))
