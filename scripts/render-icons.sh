#!/bin/sh
# Renders the PNG icons that desktops and software centres take from the
# hicolor theme, at the sizes they ask for, from the game's SVG icon.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh librsvg2-bin
for size in 32 48 64 128; do
    rsvg-convert -w "$size" -h "$size" assets/icon.svg -o "assets/desktop/icon-$size.png"
done
