#!/bin/sh
# Builds the game and its tests and runs the tests headless; then runs them
# again built with address, undefined-behaviour and leak checks, together with
# a short run of the score file's fuzz target.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
# locales-all among them: the window's fonts are checked again under the locale
# of Japanese players.
scripts/deps.sh $BUILD_PACKAGES $TEST_PACKAGES $CHECK_PACKAGES
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
(cd build && ctest -j"$(nproc)" --output-on-failure)

CC=clang CXX=clang++ cmake -S . -B build-check -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNUPIPOKARI_SANITIZE=ON -DNUPIPOKARI_FUZZ=ON
cmake --build build-check -j"$(nproc)"
cd build-check
ASAN_OPTIONS=detect_leaks=1 ctest -j"$(nproc)" --output-on-failure
