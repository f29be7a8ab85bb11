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

# A skipped test or case passes, but never unseen: the last lines name every test that did not
# run and every case a test skipped, from the JUnit reports of both runs (with each test's whole
# output: ctest keeps only the first kilobyte of a passing test's by default).
reports="build/ctest-junit.xml build-check/ctest-junit.xml"
rm -f $reports
report_skips() {
    echo
    echo "Skipped tests and cases:"
    for report in $reports; do
        [ -f "$report" ] && awk -v run="${report%%/*}" '
            function unescape(text) {
                gsub(/&lt;/, "<", text); gsub(/&gt;/, ">", text); gsub(/&quot;/, "\"", text)
                gsub(/&apos;/, "\047", text); gsub(/&amp;/, "\\&", text); return text
            }
            /<testcase name="/ { test = $0; sub(/.*<testcase name="/, "", test); sub(/".*/, "", test) }
            /<skipped message="/ {
                why = $0; sub(/.*<skipped message="/, "", why); sub(/".*/, "", why)
                print "  " run ": " test " did not run (" unescape(why) ")"
            }
            /SKIP   : / {
                line = $0; sub(/.*SKIP   : /, "", line)
                print "  " run ": " test ": " unescape(line)
            }
        ' "$report"
    done | { grep . || echo "  none"; }
}
trap report_skips EXIT
run_tests() {
    ctest -j"$(nproc)" --output-on-failure --test-output-size-passed 100000000 \
        --output-junit ctest-junit.xml
}

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
(cd build && run_tests)

CC=clang CXX=clang++ cmake -S . -B build-check -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNUPIPOKARI_SANITIZE=ON -DNUPIPOKARI_FUZZ=ON
cmake --build build-check -j"$(nproc)"
(cd build-check && ASAN_OPTIONS=detect_leaks=1 run_tests)
