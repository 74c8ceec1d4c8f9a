#!/usr/bin/env bash
# Renders the program's icon into the PNG sizes the desktop and the windows use (png/, kept in the
# repository, so a build needs no SVG renderer): 16 and 24 from their own pixel-aligned drawings,
# the rest from shuojian.svg. Needs rsvg-convert (Debian: librsvg2-bin). Run after changing an SVG.
set -euo pipefail
cd "$(dirname "$0")"
rsvg-convert -w 16 -h 16 shuojian-16.svg -o png/shuojian-16.png
rsvg-convert -w 24 -h 24 shuojian-24.svg -o png/shuojian-24.png
for n in 32 48 64 128 256 512; do
  rsvg-convert -w "$n" -h "$n" shuojian.svg -o "png/shuojian-$n.png"
done
