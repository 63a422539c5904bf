#!/usr/bin/env bash
# Renders the brand mark into icons/icon.png and icons/icon.ico (seven sizes,
# each stored as PNG). A developer tool: the build uses the committed icons.
# Needs rsvg-convert (librsvg2-bin) and icotool (icoutils).
set -euo pipefail
cd "$(dirname "$0")/.."

svg=connect/logo-drop.svg
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The mark is 52 by 74 units; centre it on a square, transparent canvas.
render() {
  local size=$1 out=$2
  local width=$(( (size * 52 + 37) / 74 ))
  local left=$(( (size - width) / 2 ))
  rsvg-convert --keep-aspect-ratio --height "$size" \
    --page-width "$size" --page-height "$size" --left "$left" --top 0 \
    -o "$out" "$svg"
}

pngs=()
for size in 16 24 32 48 64 128 256; do
  render "$size" "$tmp/$size.png"
  pngs+=("--raw=$tmp/$size.png")
done
icotool -c -o icons/icon.ico "${pngs[@]}"
render 256 icons/icon.png
icotool -l icons/icon.ico
