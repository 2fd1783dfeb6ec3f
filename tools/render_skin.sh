#!/usr/bin/env bash
# Remakes the editor's skin images and the program icon from their SVG sources in
# plugin/editor/art/. The results are committed, so a build needs none of these tools:
#   apt-get install librsvg2-bin imagemagick icoutils
# Fixed sizes, colour types and compression, and no time or text chunks: two runs give
# the same bytes.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
art="$root/plugin/editor/art"
images="$root/plugin/editor/images"
icon="$root/standalone/kiro.ico"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# ImageMagick 6 installs convert in /usr/bin; take that one, not a look-alike earlier in PATH.
convert=/usr/bin/convert
for tool in rsvg-convert "$convert" icotool; do
  command -v "$tool" >/dev/null || { echo "render_skin: $tool missing (apt-get install librsvg2-bin imagemagick icoutils)" >&2; exit 1; }
done

# svg width height out.png: renders the SVG stretched to exactly width x height.
render() {
  rsvg-convert --width "$2" --height "$3" --format png --output "$4" "$1"
}

# in.png out.png type [convert options...]: rewrites a PNG with 8-bit samples of the given
# colour type (2 RGB, 6 RGBA), not interlaced, zlib level 9 with adaptive filters, and only
# the chunks the image needs.
write_png() {
  local in="$1" out="$2" type="$3"
  shift 3
  local format=PNG32 alpha=on
  [ "$type" = 2 ] && format=PNG24 alpha=off
  "$convert" "$in" "$@" -alpha "$alpha" -strip -interlace none -quality 95 \
    -define png:color-type="$type" -define png:bit-depth=8 \
    -define png:exclude-chunks=all -define png:include-chunks=none \
    "$format:$out"
}

mkdir -p "$images"

render "$art/background.svg" 1446 1088 "$work/background.png"
write_png "$work/background.png" "$images/background.png" 2

render "$art/sprites.svg" 1448 1086 "$work/sprites.png"
write_png "$work/sprites.png" "$images/sprites.png" 6

# The switch with the player (left) side lit, and its mirror image, one row shorter, with
# the audience (right) side lit.
render "$art/switch.svg" 800 154 "$work/switch_player.png"
write_png "$work/switch_player.png" "$images/switch_player.png" 6
render "$art/switch.svg" 800 153 "$work/switch_audience.png"
write_png "$work/switch_audience.png" "$images/switch_audience.png" 6 -flop

# The icon: 32-bit images of 16 to 128 pixels, and the 256-pixel one stored as PNG.
sizes=(16 24 32 48 64 128)
inputs=()
for size in "${sizes[@]}" 256; do
  render "$art/icon.svg" "$size" "$size" "$work/icon_$size.png"
  write_png "$work/icon_$size.png" "$work/icon32_$size.png" 6
done
for size in "${sizes[@]}"; do inputs+=("$work/icon32_$size.png"); done
icotool --create --output="$icon" "${inputs[@]}" --raw="$work/icon32_256.png"

echo "render_skin: wrote $images/{background,sprites,switch_player,switch_audience}.png and $icon"
