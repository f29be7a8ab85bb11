#!/bin/sh
# Builds the Debian package, nupipokari_<version>_amd64.deb in build-deb/,
# from a Release build with Debian's hardening flags, and checks it with lintian.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
scripts/deps.sh $BUILD_PACKAGES $PACKAGE_PACKAGES
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_INSTALL_PREFIX=/usr \
    -DNUPIPOKARI_SYSTEM_INSTALL=ON -DBUILD_TESTING=OFF
cmake --build build-deb -j"$(nproc)"
rm -f build-deb/nupipokari_*.deb
(cd build-deb && cpack -G DEB)
lintian --fail-on error,warning --info build-deb/nupipokari_*.deb
ls build-deb/nupipokari_*.deb
