#!/bin/sh
# Renders the 32 x 32 icon that desktops take from the hicolor theme.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh librsvg2-bin
rsvg-convert -w 32 -h 32 assets/icon.svg -o assets/desktop/icon-32.png
