#!/bin/bash
# Installs the Debian package on a brand-new Debian 12 root, plays a whole game
# from the launcher as an ordinary user under a virtual display, checks that the
# result is in that player's own score file, removes the package and checks
# that nothing of it is left while the player's scores are.
#   scripts/package-check.sh [PACKAGE.deb]
# Needs root (it unpacks and enters a chroot). The new root is unpacked from
# BASE_TAR (by default the one ../shared/tools/fresh-check prepares) or made
# with debootstrap from MIRROR. The game runs in the chroot; the display, the
# clicks and the screenshots come from this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(readlink -f "${1:-$(ls build-deb/nupipokari_*_amd64.deb)}")
[ "$(id -u)" -eq 0 ] || { echo "run as root"; exit 2; }
scripts/deps.sh xvfb xdotool imagemagick python3-xlib debootstrap
. scripts/fresh-root.sh

say() { printf '\n== %s\n' "$*"; }
work=$(mktemp -d /var/tmp/nupipokari-check.XXXXXX)
root="$work/root"
xvfb=""
cleanup() {
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    remove_roots && rm -rf "$work"
}
trap cleanup EXIT

say "a brand-new Debian 12 root"
new_root "$root"
in_chroot() { in_root "$root" "$@"; }
installed() { in_chroot dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort; }
installed >"$work/before"
echo "$(wc -l <"$work/before") packages"

say "apt-get install --no-install-recommends ./$(basename "$deb")"
cp "$deb" "$root/tmp/"
in_chroot apt-get update -qq
in_chroot apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" >"$work/install.log"
tail -n 3 "$work/install.log"
installed >"$work/after"
comm -13 "$work/before" "$work/after" >"$work/added"
echo "$(wc -l <"$work/added") packages added"
echo "Depends: $(in_chroot dpkg-query -W -f '${Depends}' nupipokari)"
# Everything added must be the package or something its Depends need.
in_chroot apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances nupipokari | sed -n 's/^[ |]*\(Pre\)\{0,1\}Depends: //p; /^[a-z0-9]/p' \
    | tr -d '<>' | sort -u >"$work/closure"
stray=$(comm -23 "$work/added" "$work/closure")
[ -z "$stray" ] || { echo "installed beyond what the package declares: $stray"; exit 1; }
echo "every added package is nupipokari or in the closure of its Depends"
in_chroot dpkg-query -L nupipokari >"$work/files"
while read -r path; do [ -e "$root$path" ] && [ -d "$root$path" ] && echo "$path"; done \
    <"$work/files" >"$work/dirs-after-install"

say "the launcher"
launcher="$root/usr/share/applications/net.nupipokari.NupiPokari.desktop"
grep -E '^(Exec|StartupWMClass|Icon)=' "$launcher"
exec_line=$(sed -n 's/^Exec=//p' "$launcher" | sed 's/ %[fFuUick]//g')
wm_class=$(sed -n 's/^StartupWMClass=//p' "$launcher")

# -displayfd: the server takes the first free display number and says which.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

say "as the ordinary user 'player': $exec_line (PATH without /usr/games)"
in_chroot useradd -m -s /bin/bash player
chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/home/player LANG=C.UTF-8 DISPLAY="$DISPLAY" \
    /sbin/runuser -u player -- /bin/sh -c "id; exec $exec_line" >"$work/game.log" 2>&1 &
window=$(timeout 30 xdotool search --sync --onlyvisible --class "^$wm_class\$" | head -n 1)
[ -n "$window" ] || { echo "no window"; cat "$work/game.log"; exit 1; }
pid=$(xprop -id "$window" _NET_WM_PID | awk '{ print $3 }')
echo "window $window: $(xprop -id "$window" WM_CLASS | sed 's/^WM_CLASS(STRING) = //')," \
    "process $pid run by uid $(ps -o uid= -p "$pid" | tr -d ' ') ($(in_chroot id -u player) is player)" \
    "from $(readlink "/proc/$pid/exe" | sed "s|^$root||")"
xprop -id "$window" WM_CLASS | grep -q "\"$wm_class\"\$" \
    || { echo "the window's class does not match StartupWMClass=$wm_class"; exit 1; }

say "a whole game, clicking every creature seen, and the player's score file"
scores="$root/home/player/.local/share/nupipokari/scoa.ini"
status=0
tests/player.py "$window" player1 "$scores" || status=1
import -window root "$work/end.png"

say "the player's score folder"
if [ -f "$scores" ]; then
    ls -ln "$(dirname "$scores")"
    sha=$(sha256sum <"$scores")
else
    find "$root/home/player" "$root/usr/games" -name scoa.ini
    status=1
fi
cp "$work/end.png" "${END_SHOT:-/tmp/nupipokari-package-check.png}"
echo "screenshot of the end: ${END_SHOT:-/tmp/nupipokari-package-check.png}"
kill "$pid" 2>/dev/null || true
sleep 1

say "apt-get remove nupipokari"
in_chroot apt-get remove -y -q nupipokari | grep -E '^(Removing|[0-9]+ upgraded)' 
in_chroot dpkg-query -W -f '${db:Status-Abbrev}\n' nupipokari 2>&1 || true
left=""
while read -r path; do
    [ -e "$root$path" ] && [ "$path" != "/." ] || continue
    # A folder stays only if something else has a file there.
    [ -d "$root$path" ] && grep -qx "$path" "$work/dirs-after-install" \
        && in_chroot dpkg-query -S "$path" >/dev/null 2>&1 && continue
    left="$left $path"
done <"$work/files"
[ -z "$left" ] || { echo "left behind:$left"; status=1; }
echo "of the package's $(wc -l <"$work/files") paths, none is left but folders other packages own"
if [ -n "${sha:-}" ]; then
    [ "$(sha256sum <"$scores")" = "$sha" ] && echo "the player's $scores is untouched" \
        || { echo "the player's score file changed"; status=1; }
fi
[ "$status" -eq 0 ] && say "PASSED" || say "FAILED"
exit "$status"
