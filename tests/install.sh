#!/bin/sh
# Installs the game into a temporary prefix, starts it through its link in
# bin/, and checks that it looks for its score file beside the real executable.
#   tests/install.sh BUILD_DIR
set -eu
build="$1"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

home="$prefix/lib/nupipokari"
[ -x "$home/nupipokari" ] && [ ! -L "$home/nupipokari" ] || { echo "no executable in $home"; exit 1; }
[ -L "$prefix/bin/nupipokari" ] || { echo "no link in bin/"; exit 1; }
for file in share/applications/net.nupipokari.NupiPokari.desktop \
    share/metainfo/net.nupipokari.NupiPokari.metainfo.xml \
    share/icons/hicolor/scalable/apps/net.nupipokari.NupiPokari.svg \
    share/icons/hicolor/32x32/apps/net.nupipokari.NupiPokari.png; do
    [ -s "$prefix/$file" ] || { echo "missing $file"; exit 1; }
done

# Started from another folder, through the link.
cd "$(mktemp -d)"
QT_QPA_PLATFORM=offscreen timeout 5 strace -f -qq -e trace=%file -o "$prefix/trace" \
    "$prefix/bin/nupipokari" >/dev/null 2>&1 || true
if ! grep -q "\"$home/scoa.ini\"" "$prefix/trace"; then
    echo "the installed game did not look for $home/scoa.ini:"
    grep scoa "$prefix/trace" || true
    exit 1
fi
if grep "scoa.ini" "$prefix/trace" | grep -v -q "\"$home/scoa.ini\""; then
    echo "the installed game looked for a score file elsewhere:"
    grep scoa "$prefix/trace"
    exit 1
fi
echo "installed game reads $home/scoa.ini"
