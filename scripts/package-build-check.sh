#!/bin/bash
# Builds the Debian packages as Debian's builders do: on a brand-new Debian 12
# root that holds only build-essential and the Build-Depends, an ordinary user
# runs dpkg-buildpackage -us -uc on the source package, its tests included.
# Checks the results with lintian. Then runs the installed package's tests
# (debian/tests) through autopkgtest's chroot server on another new root, and
# builds the packages twice more with reprotest there, varying the build path,
# the time, the umask, the locale and more, to show that the .deb files come
# out the same.
#   scripts/package-build-check.sh [--no-autopkgtest] [--no-reprotest]
# Needs root (it unpacks and enters chroots) and takes about half an hour. Each
# new root is unpacked from BASE_TAR (by default the one that
# ../shared/tools/fresh-check prepare makes) or made with debootstrap. The
# packages and every log are left in build-deb-check/.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "run as root"; exit 2; }
autopkgtest=1
reprotest=1
for option in "$@"; do
    case "$option" in
    --no-autopkgtest) autopkgtest=0 ;;
    --no-reprotest) reprotest=0 ;;
    *) echo "unknown option $option"; exit 2 ;;
    esac
done
. scripts/packages.sh
scripts/deps.sh $PACKAGE_PACKAGES autopkgtest debootstrap
. scripts/fresh-root.sh

say() { printf '\n== %s\n' "$*"; }
out=$(realpath -m build-deb-check)
work=$(mktemp -d /var/tmp/nupipokari-build-check.XXXXXX)
trap 'remove_roots && rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"
version=$(dpkg-parsechangelog -S Version)
source="nupipokari-$version"
installed() {
    in_root "$1" dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort
}

say "the source package"
scripts/source-tree.sh "$work/$source"
(cd "$work" && dpkg-source -b "$source" >/dev/null)
ls "$work"/nupipokari_"$version".*

say "a brand-new Debian 12 root with build-essential and the Build-Depends"
root="$work/build-root"
new_root "$root"
installed "$root" >"$work/base"
echo "$(wc -l <"$work/base") packages"
in_root "$root" useradd --create-home --shell /bin/sh builder
home="$root/home/builder"
cp "$work"/nupipokari_"$version".* "$home/"
in_root "$root" chown -R builder: /home/builder
in_root "$root" apt-get update -qq
in_root "$root" apt-get install -y -q --no-install-recommends build-essential >"$out/install.log"
in_root "$root" apt-get build-dep -y -q --no-install-recommends "/home/builder/nupipokari_$version.dsc" \
    >>"$out/install.log"
installed "$root" | comm -13 "$work/base" - >"$out/installed-packages"
echo "$(wc -l <"$out/installed-packages") packages installed:"
tr '\n' ' ' <"$out/installed-packages" | fold -s -w 98 | sed 's/^/  /'
echo

as_builder() {
    chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/home/builder LANG=C.UTF-8 \
        /sbin/runuser -u builder -- /bin/sh -c "cd && $1"
}
say "dpkg-buildpackage -us -uc, as the ordinary user 'builder' (uid $(in_root "$root" id -u builder))"
started=$(date +%s)
if ! as_builder "dpkg-source -x nupipokari_$version.dsc && cd $source && dpkg-buildpackage -us -uc -j2" \
    >"$out/build.log" 2>&1; then
    tail -n 60 "$out/build.log"
    echo "the build failed; its log: $out/build.log"
    exit 1
fi
echo "built in $(($(date +%s) - started)) s; the log: $out/build.log"
grep -E '^[0-9]+% tests passed' "$out/build.log"
# The tests' own notes on what they could not do as an ordinary user.
grep -E '^[0-9]+: SKIP' "$out/build.log" | sed 's/^[0-9]*: *//' | sort | uniq -c || true
cp "$home"/nupipokari*_"$version"* "$out/"
ls "$out"/*.deb

say "lintian --pedantic -E -I on the source and binary packages"
lintian --pedantic -E -I --fail-on error,warning "$out/nupipokari_${version}_amd64.changes" 2>&1 \
    | sed '/^running with root privileges/d' | tee "$out/lintian.log"
echo "(end of lintian's output: $(wc -l <"$out/lintian.log") tags)"

if [ "$autopkgtest" = 1 ]; then
    say "autopkgtest on another brand-new root, through its chroot server"
    test_root="$work/test-root"
    new_root "$test_root"
    in_root "$test_root" apt-get update -qq
    autopkgtest --output-dir "$out/autopkgtest" "$work/$source/" "$out/nupipokari_${version}_amd64.deb" \
        -- chroot "$test_root" >"$out/autopkgtest.log" 2>&1 || status=$?
    cat "$out/autopkgtest/play-stdout" "$out/autopkgtest/summary" 2>/dev/null || true
    [ "${status:-0}" -eq 0 ] || { echo "autopkgtest failed (exit $status); its log: $out/autopkgtest.log"; exit 1; }
fi

if [ "$reprotest" = 1 ]; then
    # Besides the build path, the time (faketime), the umask and the locale:
    # the time zone, the home folder, PATH, the number of CPUs and the
    # environment. Changing the user, the host name or the file order takes root.
    variations="-all,+build_path,+time,+umask,+locales,+timezone,+home,+exec_path,+num_cpus,+environment"
    say "reprotest --variations=$variations"
    in_root "$root" apt-get install -y -q --no-install-recommends reprotest faketime diffoscope-minimal \
        >>"$out/install.log"
    if ! as_builder "dpkg-source -x nupipokari_$version.dsc reprotest-source >/dev/null &&
        reprotest --verbosity=1 --variations=$variations --store-dir=reprotest-out --min-cpus=1 \
            reprotest-source '../*.deb' -- null" >"$out/reprotest.log" 2>&1; then
        tail -n 80 "$out/reprotest.log"
        echo "reprotest failed; its log: $out/reprotest.log"
        exit 1
    fi
    tail -n 5 "$out/reprotest.log"
    (cd "$home/reprotest-out" && sha256sum */*.deb) | tee "$out/reprotest.sha256"
fi
say "PASSED"
