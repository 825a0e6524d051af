#!/usr/bin/env bash
# Publishes an update of the sample client over what scripts/pack-sample.sh
# published: the same files with data/readme.txt changed, packed as VERSION
# with deltas from the earlier release's files (tools/pack --previous), into
# the same package folder (the earlier release's deltas stay). An installer
# that finds the earlier version installed fetches spec.json and the one
# small delta of readme.txt and copies every other file from the
# installation.
#
#   scripts/pack-sample-update.sh [ROOT] [VERSION]
#
# ROOT defaults to $TOLLIVO_BUILD/package-root; VERSION to the build's
# TOLLIVO_VERSION with its last field one higher. The files go to
# $TOLLIVO_BUILD/sample_client_update/. The executables keep the version
# resource of the build (only a data file changes).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
root_dir="$tollivo_root"
build="$tollivo_build"
out="${1:-$build/package-root}"
version="${2:-}"
if [ -z "$version" ]; then
  base="$(tollivo_cache_value "$build" TOLLIVO_VERSION)"
  base="${base:-1.0.0.0}"
  version="${base%.*}.$(( ${base##*.} + 1 ))"
fi
pkg="$build/sample_client"
update="$build/sample_client_update"
latest="$out/apps/0/master/packages/latest"
[ -f "$latest/spec.json" ] || { echo "$latest/spec.json missing: run scripts/pack-sample.sh first" >&2; exit 1; }
rm -rf "$update"
cp -r "$pkg" "$update"
printf 'Updated in %s.\n' "$version" >> "$update/data/readme.txt"
sign=()
[ -f "$build/demo-keys/demo.key" ] && sign=(--sign "$build/demo-keys/demo.key" --expires 365)
python3 "$root_dir/tools/pack/tollivo_pack.py" "${sign[@]}" --previous "$pkg" "$update" "$version" "$latest"
printf '{"apps": [{"id": 0, "name": "Tollivo Manager", "version": "%s"}]}\n' "$version" > "$out/apps.json"
[ -f "$build/demo-keys/demo.key" ] &&
  python3 "$root_dir/tools/pack/tollivo_pack.py" sign "$build/demo-keys/demo.key" "$out/apps.json" > /dev/null
echo "sample client update $version packed into $out (deltas from $pkg)"
