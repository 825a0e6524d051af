#!/usr/bin/env bash
# The demo's signing key pair: made on first use under the demo's build
# folder (never in the repository), then reused. Prints the public key, the
# value the build setting TOLLIVO_SIGNING_KEYS takes.
#
#   scripts/demo-keys.sh          (TOLLIVO_BUILD, default build-signed/: the
#                                  demo's own build, see scripts/lib.sh)
#
# scripts/pack-sample.sh signs with the private key when it exists.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/lib.sh"
build="${TOLLIVO_BUILD:-$tollivo_signed_build}"
keys="$build/demo-keys"
if [ ! -s "$keys/demo.pub" ]; then
  mkdir -p "$keys"
  rm -f "$keys/demo.key"
  python3 "$root/tools/pack/tollivo_pack.py" keygen "$keys/demo.key" > "$keys/demo.pub.tmp"
  mv "$keys/demo.pub.tmp" "$keys/demo.pub"
fi
cat "$keys/demo.pub"
