#!/usr/bin/env bash
# Renders the program's own drawings (app/resources/art/*.svg) to the PNG
# files the resources hold (app/resources/icons/resources/), each at the size
# its drawing names. The PNGs are kept in the tree, so a build needs no
# renderer: run this after changing a drawing, then commit both. Needs
# rsvg-convert (Debian package librsvg2-bin) and the DejaVu fonts.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
art=$root/app/resources/art
out=$root/app/resources/icons/resources
for drawing in "$art"/*.svg; do
  name=$(basename "$drawing" .svg)
  rsvg-convert --format png --output "$out/$name.png" "$drawing"
  echo "app/resources/icons/resources/$name.png"
done
