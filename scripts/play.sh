#!/bin/sh
# Builds the game (Release) and starts it.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
scripts/deps.sh $BUILD_PACKAGES
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target nupipokari
exec build/nupipokari
