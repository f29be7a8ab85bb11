#!/bin/bash
# Installs the Debian package on a brand-new Debian 12 root and plays whole
# games from the launcher under a virtual display: as an ordinary user, as root,
# and as root with the player's HOME (as sudo -E does). Checks that each result
# is in the right user's own score file, the player's still the player's, and
# that the game wrote nothing beside itself in /usr/games. Then removes and
# purges the package and checks that nothing of it is left, no score file under
# /usr either, while the players' scores are.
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

in_chroot useradd -m -s /bin/bash player
in_chroot useradd -m -s /bin/bash player2
status=0
# play WHO HOME NAME SCORE_FILE: starts the game from the launcher's command in the chroot as WHO
# (player or root) with HOME, plays a whole game as NAME, clicking every creature seen, checks
# that SCORE_FILE (in the chroot) holds the result, and ends the game.
play() {
    local who=$1 home=$2 name=$3 scores=$4 window pid as=""
    # Not runuser for root: it sets HOME to the user's own, as sudo without -E does.
    [ "$who" = root ] || as="/sbin/runuser -u $who --"
    chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 DISPLAY="$DISPLAY" \
        $as /bin/sh -c "id; exec $exec_line" >"$work/game-$name.log" 2>&1 &
    window=$(timeout 30 xdotool search --sync --onlyvisible --class "^$wm_class\$" | head -n 1)
    [ -n "$window" ] || { echo "no window"; cat "$work/game-$name.log"; exit 1; }
    pid=$(xprop -id "$window" _NET_WM_PID | awk '{ print $3 }')
    echo "window $window: $(xprop -id "$window" WM_CLASS | sed 's/^WM_CLASS(STRING) = //')," \
        "process $pid run by uid $(ps -o uid= -p "$pid" | tr -d ' ') ($(in_chroot id -u "$who") is $who)" \
        "from $(readlink "/proc/$pid/exe" | sed "s|^$root||")"
    xprop -id "$window" WM_CLASS | grep -q "\"$wm_class\"\$" \
        || { echo "the window's class does not match StartupWMClass=$wm_class"; exit 1; }
    tests/player.py "$window" "$name" "$root$scores" || status=1
    import -window root "$work/end-$name.png"
    if [ -f "$root$scores" ]; then
        ls -ln "$root$(dirname "$scores")"
    else
        echo "no $scores; score files in the root:"
        find "$root/home" "$root/root" "$root/usr" -name 'scoa.ini*'
        status=1
    fi
    kill "$pid" 2>/dev/null || true
    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
}
owner() { stat -c %u:%g "$root$1" 2>/dev/null || echo none; }

say "as the ordinary user 'player': $exec_line (PATH without /usr/games), a whole game"
play player /home/player player1 /home/player/.local/share/nupipokari/scoa.ini
cp "$work/end-player1.png" "${END_SHOT:-/tmp/nupipokari-package-check.png}"
echo "screenshot of the end: ${END_SHOT:-/tmp/nupipokari-package-check.png}"

say "as root: a whole game, in root's own score file"
play root /root root1 /root/.local/share/nupipokari/scoa.ini

say "as root with the HOME of 'player2', who has no scores yet (as sudo -E): a whole game," \
    "saved as player2"
play root /home/player2 sudo1 /home/player2/.local/share/nupipokari/scoa.ini
player2="$(in_chroot id -u player2):$(in_chroot id -g player2)"
for path in .local .local/share .local/share/nupipokari .local/share/nupipokari/scoa.ini \
    .local/share/nupipokari/scoa.ini.lock; do
    echo "/home/player2/$path: $(owner "/home/player2/$path") (player2 is $player2)"
    [ "$(owner "/home/player2/$path")" = "$player2" ] || { echo "not player2's: $path"; status=1; }
done
scores="$root/home/player/.local/share/nupipokari/scoa.ini"
scores2="$root/home/player2/.local/share/nupipokari/scoa.ini"
digest() { cat "$scores" "$scores2" 2>/dev/null | sha256sum || true; }
sha=$(digest)

say "/usr/games holds the package's files alone"
find "$root/usr/games" -mindepth 1 | sed "s|^$root||" | sort >"$work/games"
stray=$(grep '^/usr/games/' "$work/files" | sort | comm -23 "$work/games" -)
if [ -n "$stray" ]; then
    echo "not the package's:" $stray
    status=1
else
    echo "$(wc -l <"$work/games") entries, all the package's"
fi

say "apt-get remove nupipokari, then dpkg --purge nupipokari"
in_chroot apt-get remove -y -q nupipokari | grep -E '^(Removing|[0-9]+ upgraded)'
in_chroot dpkg --purge nupipokari
in_chroot dpkg-query -W -f '${db:Status-Abbrev}\n' nupipokari 2>&1 || true
left=""
while read -r path; do
    [ -e "$root$path" ] && [ "$path" != "/." ] || continue
    # A folder stays only if something else has a file there.
    [ -d "$root$path" ] && grep -qx "$path" "$work/dirs-after-install" \
        && in_chroot dpkg-query -S "$path" >/dev/null 2>&1 && continue
    left="$left $path"
done <"$work/files"
for path in $(find "$root/usr" -name 'scoa.ini*' | sed "s|^$root||"); do left="$left $path"; done
if [ -n "$left" ]; then
    echo "left behind:$left"
    status=1
else
    echo "of the package's $(wc -l <"$work/files") paths, none is left but folders other" \
        "packages own; no score file is under /usr"
fi
if [ -n "${sha:-}" ]; then
    [ "$(digest)" = "$sha" ] \
        && echo "the players' score files are untouched" \
        || { echo "a player's score file changed"; status=1; }
fi
[ "$status" -eq 0 ] && say "PASSED" || say "FAILED"
exit "$status"
