#!/bin/sh
# Builds the benchmarks (Release, in BUILD_DIR, build-bench/ by default) and
# prints their figures against the targets:
#   scripts/bench.sh [BUILD_DIR]
# Start-up, memory, idle cost, the beat, the cues and the clicks run under a
# virtual X display of their own, the cues with a sound server of their own;
# the score file work runs in a folder on disk. The programs' own notes and
# every sample go to BUILD_DIR/bench.log.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
. scripts/xvfb.sh
scripts/deps.sh $BUILD_PACKAGES xvfb libx11-dev libxtst-dev pulseaudio libpulse-dev dbus-daemon \
    dbus-bin at-spi2-core
build="${1:-build-bench}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DNUPIPOKARI_BENCH=ON -DBUILD_TESTING=OFF \
    >/dev/null
cmake --build "$build" -j"$(nproc)" --target nupipokari nupipokari_floor bench_launch \
    bench_beat bench_click bench_file bench_save bench_cue bench_cue_floor bench_quit >/dev/null

runtime=$(mktemp -d)
rows=$(mktemp)
log="$build/bench.log"
: >"$log"
xvfb=""
trap 'kill $xvfb 2>/dev/null; rm -rf "$runtime" "$rows"' EXIT
start_xvfb
export XDG_RUNTIME_DIR="$runtime"

echo "Start-up, memory and idle cost (about 1 minute)..." >&2
"$build/bench/bench_launch" 15 30 "$build/nupipokari" "$build/bench/nupipokari_floor" \
    >>"$rows" 2>>"$log"
echo "The beat through a whole game, idle and under load, and the game-over tick of first games (about 3 minutes)..." >&2
# The game's sound cues are on, with no sound server to take them.
PULSE_SERVER="unix:$runtime/no-sound-server" "$build/bench/bench_beat" >>"$rows" 2>>"$log"
echo "The sound cues' latency (about 1 minute)..." >&2
"$build/bench/bench_cue" "$build/bench/bench_cue_floor" "$build/assets/cues/appear-0-0.wav" \
    >>"$rows" 2>>"$log"
echo "Clicks..." >&2
"$build/bench/bench_click" 40 >>"$rows" 2>>"$log"
echo "The score file..." >&2
"$build/bench/bench_file" >>"$rows" 2>>"$log"
echo "The window while the score file is slow, and closing (about 45 seconds)..." >&2
"$build/bench/bench_save" >>"$rows" 2>>"$log"

echo "Quitting, with and without a session bus, and with a stalled sound server (about 2 minutes)..." >&2
"$build/bench/bench_quit" 8 "$build/nupipokari" >>"$rows" 2>>"$log"

echo
awk -F'|' '{ printf "%-58s  %-44s  %-20s  %s\n", $1, $2, $3, $4 }' "$rows"
echo
echo "Notes and every sample: $log"
