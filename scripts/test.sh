#!/bin/sh
# Builds the game and its tests and runs the tests headless.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
scripts/deps.sh $BUILD_PACKAGES $TEST_PACKAGES
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
cd build
ctest --output-on-failure
