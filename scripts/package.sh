#!/bin/sh
# Builds the Debian source and binary packages as Debian's builders do, with
# dpkg-buildpackage from debian/ (the tests run in the build), from a copy of
# this checkout's files in build-deb/, and checks them with lintian. The
# packages land in build-deb/.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
scripts/deps.sh $PACKAGE_PACKAGES
if ! dpkg-checkbuilddeps 2>/dev/null; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -qq --no-install-recommends ./
fi

version=$(dpkg-parsechangelog -S Version)
source="build-deb/nupipokari-$version"
rm -rf build-deb
scripts/source-tree.sh "$source"
(cd "$source" && dpkg-buildpackage -us -uc -j"$(nproc)")
lintian --pedantic -E -I --fail-on error,warning build-deb/nupipokari_"${version}"_*.changes
ls build-deb/*.deb build-deb/*.dsc
