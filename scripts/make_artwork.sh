#!/usr/bin/env bash
# Draws the install dialog's PNG artwork into resources/:
#   logo.png   260 x 80  the product logo (icon, Chinese name, Latin name)
#   close.png   12 x 48  the close button's four states stacked top to
#                        bottom: normal, hover, pressed, disabled
# and the same pictures drawn at twice the size for high-DPI screens,
# logo_2x.png (520 x 160) and close_2x.png (24 x 96): one set of drawing
# commands, each run at scale 1 and 2 (shapes through an affine transform,
# text at twice the point size), never an enlarged 1x picture.
# All keep their alpha channel (the dialog's gradient shows through).
#
# Needs ImageMagick 6 and the WenQuanYi Micro Hei and DejaVu fonts
# (Debian: imagemagick fonts-wqy-microhei fonts-dejavu-core). The output is
# byte-for-byte reproducible with the same ImageMagick: no time chunks.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/resources}"

# Prefer the real ImageMagick binary: a convert early in PATH may be a
# wrapper that flattens transparency.
convert="${CONVERT:-}"
if [ -z "$convert" ]; then
  for c in /usr/bin/convert-im6.q16 /usr/bin/convert convert; do
    if command -v "$c" >/dev/null 2>&1; then convert="$c"; break; fi
  done
fi
cjk=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
latin=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
for f in "$cjk" "$latin"; do
  [ -f "$f" ] || { echo "missing font $f" >&2; exit 1; }
done

# Deterministic PNG: 8-bit RGBA, no timestamps, no text chunks.
png_opts=(-strip -define png:exclude-chunks=date,time,tEXt,zTXt,iTXt
          -define png:color-type=6 -define png:bit-depth=8)

green_top='#8CC63F'
green_bottom='#5E9400'
ink='#3A3A3A'

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# draw_set K SUFFIX: the artwork at K times the size. A 1x pixel i covers
# -0.5 .. i + 0.5 in ImageMagick's coordinates, so K times it is the affine
# x -> K x + (K - 1) / 2; at K = 1 no transform is written at all, so the 1x
# pictures are exactly what the commands alone draw.
draw_set() {
  local k="$1" suffix="$2" aff=""
  if [ "$k" != 1 ]; then
    local o
    o="$(awk -v k="$k" 'BEGIN { print (k - 1) / 2 }')"
    aff="affine $k,0,0,$k,$o,$o "
  fi
  n() { awk -v k="$k" -v v="$1" 'BEGIN { print v * k }'; }

  # ---- logo: a rounded green tile with a white play-controller mark, then
  # the Chinese product name and the Latin name under it.
  local tile
  tile="$(n 60)"
  "$convert" -size "$(n 260)x$(n 80)" xc:none \
    \( -size "${tile}x${tile}" gradient:"$green_top"-"$green_bottom" \
       \( -size "${tile}x${tile}" xc:none -fill white -draw "${aff}roundrectangle 0,0 59,59 14,14" \) \
       -alpha off -compose CopyOpacity -composite \) \
    -geometry "+$(n 6)+$(n 10)" -compose Over -composite \
    -stroke none -fill white \
    -draw "${aff}roundrectangle 17,30 55,52 10,10" \
    -fill "$green_bottom" \
    -draw "${aff}rectangle 24,39 32,42" -draw "${aff}rectangle 26.5,36.5 29.5,44.5" \
    -draw "${aff}circle 45,38 45,36.2" -draw "${aff}circle 49,42 49,40.2" \
    -fill white -draw "${aff}polygon 27,18 27,28 35,23" \
    -font "$cjk" -pointsize "$(n 25)" -fill "$ink" -annotate "+$(n 77)+$(n 41)" '托利沃游戏管家' \
    -font "$latin" -pointsize "$(n 12)" -fill "$green_bottom" \
    -kerning "$(n 1.5)" -annotate "+$(n 77)+$(n 63)" 'TOLLIVO MANAGER' \
    "${png_opts[@]}" "PNG32:$out/logo$suffix.png"

  # ---- close button: an anti-aliased cross per state; hover and pressed
  # sit on a soft round backdrop so the small target reads as a button.
  state() {  # backdrop colour (or none), cross colour, output file
    local backdrop=()
    if [ "$1" != none ]; then
      backdrop=(-stroke none -fill "$1" -draw "${aff}circle 6,6 6,0.4")
    fi
    "$convert" -size "$(n 12)x$(n 12)" xc:none "${backdrop[@]}" \
      -stroke "$2" -strokewidth "$(n 1.6)" -fill none \
      -draw "${aff}line 3.5,3.5 8.5,8.5" -draw "${aff}line 8.5,3.5 3.5,8.5" \
      "${png_opts[@]}" "PNG32:$3"
  }
  state none '#8C8C8C' "$tmp/0.png"
  state '#E5EED6' '#4D7200' "$tmp/1.png"
  state '#C9DAA8' '#2F4600' "$tmp/2.png"
  state none '#D0D0D0' "$tmp/3.png"
  "$convert" "$tmp/0.png" "$tmp/1.png" "$tmp/2.png" "$tmp/3.png" -background none \
    -append "${png_opts[@]}" "PNG32:$out/close$suffix.png"
}

draw_set 1 ""
draw_set 2 "_2x"
echo "wrote $out/logo.png $out/close.png $out/logo_2x.png $out/close_2x.png"
