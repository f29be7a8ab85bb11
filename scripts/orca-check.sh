#!/bin/sh
# Plays whole games by ear, as far as a script can: the packaged game under the real Orca screen
# reader, on a virtual display with a window manager, in Japanese (or, with -l en_US.UTF-8, in
# English, with Orca's English voice), played by keys as an ordinary user. Prints what Orca said,
# from its debug log, and fails when the log holds an error or Orca did not speak the angry phase,
# the result, the new table and the failure box, in this order.
#   scripts/orca-check.sh [-l ja_JP.UTF-8|en_US.UTF-8] [PACKAGE.deb]
# The package (by default the one scripts/package.sh built) is unpacked into a folder of its
# own, not installed. Orca speaks through speech-dispatcher and espeak-ng into a null sound
# device, so no sound card is needed. Keeps its files, the Orca log among them, in a folder it
# names at the end. Takes about three minutes.
set -eu
cd "$(dirname "$0")/.."
locale=ja_JP.UTF-8
if [ "${1:-}" = "-l" ]; then
    locale=$2
    shift 2
fi
# The player's name, and what Orca says of the news, as notifications, in that language; the
# failure box as a dialog of its own.
case "$locale" in
ja_*)
    name=ぬぴ好き
    news="通知 .*もう怒ったぞ！！|通知 .*あなたが助けたヌピは|通知 .*１位 ぬぴ好き|書き込み失敗"
    ;;
en_*)
    name=nupifan
    news="notification .*Now I'm angry!!|notification .*You saved|notification .*1\. nupifan|Could not save the scores"
    ;;
*) echo "no check for the locale $locale"; exit 2 ;;
esac
deb=$(readlink -f "${1:-$(ls build-deb/nupipokari_*_amd64.deb)}")
scripts/deps.sh orca speech-dispatcher speech-dispatcher-espeak-ng at-spi2-core dbus-daemon \
    python3-pyatspi openbox xvfb xdotool locales-all

work=$(mktemp -d /tmp/nupipokari-orca.XXXXXX)
chmod 755 "$work"
dpkg-deb -x "$deb" "$work/root"
game="$work/root/usr/games/nupipokari"
[ -x "$game" ] || { echo "no game in $deb"; exit 1; }
cp scripts/orca-player.py "$work/"

# An ordinary user's session, as root runs none: HOME and XDG_RUNTIME_DIR of its own, and a
# folder for the logs.
home="$work/home"
logs="$work/logs"
mkdir -p "$home/.config/speech-dispatcher" "$home/.local/share/nupipokari" "$work/run" "$logs"
chmod 700 "$work/run"
# No sound card: speech goes to ALSA's null device.
printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$home/.asoundrc"
{
    cat /etc/speech-dispatcher/speechd.conf
    echo 'AudioOutputMethod "alsa"'
    echo 'AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"'
    echo 'DefaultModule espeak-ng'
} >"$home/.config/speech-dispatcher/speechd.conf"
# The table a player has after a few games, as the game keeps it (code page 932).
printf '[scoa]\r\n0=135\r\n1=90\r\n[name]\r\n0=\202\315\202\310\202\261\r\n1=\202\275\202\353\202\244\r\n' \
    >"$home/.local/share/nupipokari/scoa.ini"
as_player=""
if [ "$(id -u)" -eq 0 ]; then
    chown -R nobody:nogroup "$home" "$work/run" "$logs"
    as_player="runuser -u nobody --"
fi

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log"; echo "Xvfb did not start"; exit 1; }

echo "Orca and the game on :$(cat "$work/display"), as $([ -n "$as_player" ] && echo nobody || id -un)"
$as_player env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$work/run" \
    DISPLAY=":$(cat "$work/display")" LANG="$locale" \
    dbus-run-session -- sh -c '
        work=$1; game=$2; logs=$3
        openbox >"$logs/openbox.log" 2>&1 &
        wm=$!
        # The accessibility bus, and the desktop saying that a screen reader runs.
        gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
            --method org.a11y.Bus.GetAddress >/dev/null
        busctl --user set-property org.a11y.Bus /org/a11y/bus org.a11y.Status \
            ScreenReaderEnabled b true
        "$game" >"$logs/game.log" 2>&1 &
        played=$!
        timeout 30 xdotool search --sync --onlyvisible --class "^nupipokari\$" >/dev/null \
            || { echo "the game showed no window"; cat "$logs/game.log"; exit 1; }
        orca -d braille --debug-file="$logs/orca.log" >"$logs/orca.out" 2>&1 &
        orca=$!
        sleep 8
        status=0
        /usr/bin/python3 "$work/orca-player.py" "$4" \
            "$HOME/.local/share/nupipokari/scoa.ini" || status=$?
        sleep 5
        kill $played $orca $wm 2>/dev/null
        exit $status
    ' sh "$work" "$game" "$logs" "$name" || { echo "the player failed"; status=1; }

# What Orca said, one utterance a line (the lines of one joined by " / "), and as it said it.
awk '/SPEECH OUTPUT:/ { said = 1; sub(/^.*SPEECH OUTPUT: /, ""); printf "%s", $0; next }
     said && /^ +/ { sub(/^ +/, ""); printf " / %s", $0; next }
     said { print ""; said = 0 }
     END { if (said) print "" }' "$logs/orca.log" | sed "s/ \?{'established': False}$//" \
    >"$logs/spoken.txt"
echo
echo "What Orca said:"
sed 's| / |\n    |g' "$logs/spoken.txt"
errors=$(grep -nE 'Traceback|ERROR|bad content' "$logs/orca.log" || true)
# The news, in order.
missing=""
last=0
IFS='|'
set -f
for words in $news; do
    # Each utterance as Orca logs it: quoted, in double quotes where it holds an apostrophe.
    line=$(grep -n "^[\"']$words" "$logs/spoken.txt" | head -n 1 | cut -d: -f1)
    if [ -z "$line" ] || [ "$line" -lt "$last" ]; then
        missing="$missing '$words'"
    else
        last=$line
    fi
done
unset IFS
echo
echo "Orca's log and the game's output: $logs"
[ -z "$errors" ] || { echo "Orca logged errors:"; echo "$errors"; }
[ -z "$missing" ] || echo "Orca did not say, or not in this order:$missing"
[ -z "$errors" ] && [ -z "$missing" ] && [ "${status:-0}" -eq 0 ]
