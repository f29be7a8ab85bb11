#!/bin/sh
# Takes a screenshot of the game in a game under a virtual display, in the language LANG asks for:
#   scripts/screenshot.sh [scale factor] [output.png]
set -eu
cd "$(dirname "$0")/.."
scale="${1:-1}"
out="${2:-docs/screenshot.png}"
. scripts/packages.sh
. scripts/xvfb.sh
scripts/deps.sh $BUILD_PACKAGES xvfb xdotool imagemagick
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target nupipokari >/dev/null

scores=$(mktemp -d)
game=""
xvfb=""
trap 'kill $game $xvfb 2>/dev/null; rm -rf "$scores"' EXIT
start_xvfb 1600x1200
# A copy of the game, so that its score file starts empty.
cp build/nupipokari "$scores/"
QT_SCALE_FACTOR="$scale" "$scores/nupipokari" &
game=$!
window=$(xdotool search --sync --onlyvisible --class '^nupipokari$')
sleep 1
scaled() { awk -v s="$scale" -v v="$1" 'BEGIN { print int(v * s) }'; }
# Type a name, start a game and let a creature look out.
xdotool mousemove --window "$window" $(scaled 60) $(scaled 40) click 1
xdotool key ctrl+a type 'Nupi'
xdotool mousemove --window "$window" $(scaled 150) $(scaled 375) click 1
sleep 2.5
mkdir -p "$(dirname "$out")"
import -window "$window" "$out"
echo "$out"
