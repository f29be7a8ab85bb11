#!/bin/sh
# Builds the benchmarks (Release, in BUILD_DIR, build-bench/ by default) and
# prints their figures against the targets:
#   bench/run.sh [BUILD_DIR]
# Start-up, memory, idle cost, the timer and the clicks
# run under a virtual X display of their own; the score file work runs in a
# folder on disk. The programs' own notes go to BUILD_DIR/bench.log.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
scripts/deps.sh $BUILD_PACKAGES xvfb libx11-dev libxtst-dev
build="${1:-build-bench}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DNUPIPOKARI_BENCH=ON -DBUILD_TESTING=OFF \
    >/dev/null
cmake --build "$build" -j"$(nproc)" --target nupipokari nupipokari_floor bench_launch \
    bench_tick bench_click bench_file >/dev/null

display=77
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do
    display=$((display + 1))
done
runtime=$(mktemp -d)
rows=$(mktemp)
log="$build/bench.log"
: >"$log"
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp -br >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$runtime" "$rows"' EXIT
tries=0
until [ -e "/tmp/.X11-unix/X$display" ]; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || { echo "Xvfb did not start on :$display" >&2; exit 1; }
    sleep 0.1
done
export DISPLAY=":$display" XDG_RUNTIME_DIR="$runtime"
unset QT_QPA_PLATFORM

echo "Start-up, memory and idle cost (about 1 minute)..." >&2
"$build/bench/bench_launch" 9 30 "$build/nupipokari" "$build/bench/nupipokari_floor" \
    >>"$rows" 2>>"$log"
echo "The timer through a whole game (43 s)..." >&2
"$build/bench/bench_tick" >>"$rows" 2>>"$log"
echo "Clicks..." >&2
"$build/bench/bench_click" 40 >>"$rows" 2>>"$log"
echo "The score file..." >&2
"$build/bench/bench_file" >>"$rows" 2>>"$log"

echo
awk -F'|' '{ printf "%-48s  %-44s  %-28s  %s\n", $1, $2, $3, $4 }' "$rows"
echo
echo "Notes and every sample: $log"
