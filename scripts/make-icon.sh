#!/usr/bin/env bash
# Draws resources/tollivo.ico (16 to 256 pixels) from plain primitives with
# ImageMagick, so the icon can be rebuilt byte for byte: no fonts, no
# time stamps in the embedded PNG. Usage: scripts/make-icon.sh [output.ico]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/resources/tollivo.ico}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# 256x256 master: a rounded teal tile with a white "T" and an orange dot.
convert -size 256x256 xc:none \
  -fill '#0b7a75' -draw 'roundrectangle 8,8 247,247 48,48' \
  -fill '#12a39c' -draw 'roundrectangle 8,8 247,140 48,48' \
  -fill '#0b7a75' -draw 'rectangle 8,100 247,140' \
  -fill white -draw 'roundrectangle 52,56 204,92 12,12' \
  -fill white -draw 'roundrectangle 110,56 146,208 12,12' \
  -fill '#ff9a1f' -draw 'circle 190,190 190,166' \
  -depth 8 "PNG32:$tmp/master.png"

sizes=""
for s in 16 24 32 48 64 128 256; do
  convert "$tmp/master.png" -filter Lanczos -resize ${s}x${s} -depth 8 -strip \
    -define png:exclude-chunk=date,time "PNG32:$tmp/icon-$s.png"
  sizes="$sizes $tmp/icon-$s.png"
done
# shellcheck disable=SC2086
convert $sizes -strip -define png:exclude-chunk=date,time "$out"
echo "wrote $out"
