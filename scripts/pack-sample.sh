#!/usr/bin/env bash
# Packs the sample client (build/sample_client, made by the sample_client
# tool targets) into a folder laid out as the package server:
#   ROOT/apps/0/master/packages/latest/spec.json (and spec.json.sig, signed
#   with the demo key when $TOLLIVO_BUILD/demo-keys/demo.key exists: the
#   demo's build-signed/, not the tests' build/; valid for a year) and the
#   deltas
#   ROOT/apps.json, ROOT/deps.json (and their .sig with the demo key)
#
#   scripts/pack-sample.sh [ROOT] [VERSION]
#
# ROOT defaults to $TOLLIVO_BUILD/package-root; VERSION to the build's
# TOLLIVO_VERSION (so the executables' version resources match the package).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
root_dir="$tollivo_root"
build="$tollivo_build"
out="${1:-$build/package-root}"
version="${2:-}"
if [ -z "$version" ]; then
  version="$(tollivo_cache_value "$build" TOLLIVO_VERSION)"
  version="${version:-1.0.0.0}"
fi
pkg="$build/sample_client"
[ -f "$pkg/halcyte_shell.exe" ] || { echo "$pkg/halcyte_shell.exe missing: build the halcyte_shell and updater targets" >&2; exit 1; }
latest="$out/apps/0/master/packages/latest"
rm -rf "$latest"
mkdir -p "$latest"
# Signed when the demo's key pair exists (scripts/demo-keys.sh); a build
# without keys never asks for the signature.
sign=()
[ -f "$build/demo-keys/demo.key" ] && sign=(--sign "$build/demo-keys/demo.key" --expires 365)
python3 "$root_dir/tools/pack/tollivo_pack.py" "${sign[@]}" "$pkg" "$version" "$latest"
# The catalogue files the game installer stores in its library.
printf '{"apps": [{"id": 0, "name": "Tollivo Manager", "version": "%s"}]}\n' "$version" > "$out/apps.json"
printf '{"deps": []}\n' > "$out/deps.json"
if [ -f "$build/demo-keys/demo.key" ]; then
  for catalogue in apps.json deps.json; do
    python3 "$root_dir/tools/pack/tollivo_pack.py" sign "$build/demo-keys/demo.key" "$out/$catalogue" > /dev/null
  done
fi
echo "sample client $version packed into $out"
