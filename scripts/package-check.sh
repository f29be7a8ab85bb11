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
scripts/deps.sh xvfb xdotool imagemagick x11-utils python3 debootstrap

say() { printf '\n== %s\n' "$*"; }
work=$(mktemp -d /var/tmp/nupipokari-check.XXXXXX)
root="$work/root"
xvfb=""
# Processes whose root is the chroot: only those this check started.
in_root() {
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && echo "${p#/proc/}"
    done
    return 0
}
cleanup() {
    pids=$(in_root)
    [ -z "$pids" ] || kill $pids 2>/dev/null || true
    sleep 0.5
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    for m in dev/shm dev/pts dev sys proc; do
        mountpoint -q "$root/$m" && umount "$root/$m"
    done
    if ! awk -v r="$root" 'index($2, r) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
        rm -rf --one-file-system "$work"
    else
        echo "mounts remain under $root; left in place"
    fi
}
trap cleanup EXIT

say "a brand-new Debian 12 root"
base_tar="${BASE_TAR:-/var/tmp/fresh-check/base.tar}"
mkdir -p "$root"
if [ -f "$base_tar" ]; then
    tar --numeric-owner -C "$root" -xpf "$base_tar"
    echo "unpacked $base_tar"
else
    debootstrap --variant=minbase bookworm "$root" "${MIRROR:-http://deb.debian.org/debian}" \
        >"$work/debootstrap.log"
    echo "debootstrap --variant=minbase bookworm"
fi
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --bind /dev "$root/dev" && mount --make-private "$root/dev"
mount --bind /dev/pts "$root/dev/pts" && mount --make-private "$root/dev/pts"
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
in_chroot() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"; }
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

display=120
while [ -e "/tmp/.X$display-lock" ] || grep -q "/tmp/.X11-unix/X$display\$" /proc/net/unix; do
    display=$((display + 1))
done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
export DISPLAY=":$display"
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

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

say "a whole game at 初級, clicking every creature seen"
scores="$root/home/player/.local/share/nupipokari/scoa.ini"
python3 - "$window" "$scores" "$work/end.png" <<'EOF'
import os, subprocess, sys, time
window, scores, end_shot = sys.argv[1:]
def run(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout
geometry = dict(line.split("=") for line in run("xdotool", "getwindowgeometry", "--shell", window).decode().split())
width, height = int(geometry["WIDTH"]), int(geometry["HEIGHT"])
top = height - 391  # the client area is 391 px high, under the menu bar
def shot():
    return run("import", "-window", window, "-depth", "8", "rgb:-")
def cell(pixels, k):
    x, y = 24 + 72 * (k % 4), top + 40 + 72 * (k // 4)
    return b"".join(pixels[3 * ((y + row) * width + x):3 * ((y + row) * width + x + 69)] for row in range(69))
def click(x, y):
    run("xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1")
def windows():
    return run("xdotool", "search", "--onlyvisible", "--class", "nupipokari").split()

click(80, top + 20)
run("xdotool", "key", "ctrl+a")
run("xdotool", "type", "player1")
doors = [cell(shot(), k) for k in range(16)]
click(80 + 72, top + 336 + 20)
started, creature, hits = time.time(), None, 0
while time.time() - started < 150:
    pixels = shot()
    for k in range(16):
        picture = cell(pixels, k)
        if picture == doors[k]:
            continue
        if creature is None:
            creature = picture  # the first picture other than a door is the creature
        if picture == creature:
            click(24 + 72 * (k % 4) + 34, top + 40 + 72 * (k // 4) + 34)
            hits += 1
    if os.path.exists(scores) or len(windows()) > 1:
        time.sleep(1)
        break
    time.sleep(0.05)
print(f"{hits} clicks on the creature in {time.time() - started:.0f} s")
subprocess.run(["import", "-window", "root", end_shot])
if len(windows()) > 1:
    print("a message box is showing")
EOF

say "the player's score file"
status=0
if [ -f "$scores" ]; then
    ls -ln "$(dirname "$scores")"
    iconv -f CP932 -t UTF-8 "$scores"
    grep -q player1 "$scores" || { echo "player1 is not in $scores"; status=1; }
    sha=$(sha256sum <"$scores")
else
    echo "FAIL: no $scores"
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
    [ -e "$root$path" ] || continue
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
