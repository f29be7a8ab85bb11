#!/bin/sh
# Starts the game from another folder, as players start it, with a home of its own, and checks
# which score files it looks for: with "beside", only scoa.ini beside its real executable; with
# "own", the player's own file too, which starts as a copy of the one beside the game.
#   tests/scorefilelookup.sh PROGRAM beside|own
set -eu
program="$1"
home=$(dirname "$(readlink -f "$program")")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
case "$2" in
beside) own="$home/scoa.ini" ;;
own)
    # Made, as by an earlier save, so that the game looks into it.
    mkdir -p "$scratch/data/nupipokari"
    own="$scratch/data/nupipokari/scoa.ini"
    ;;
*) echo "usage: $0 PROGRAM beside|own"; exit 2 ;;
esac
cd "$scratch"
HOME="$scratch" XDG_DATA_HOME="$scratch/data" QT_QPA_PLATFORM=offscreen timeout 5 \
    strace -f -qq -y -e trace=%file -o "$scratch/trace" "$program" >/dev/null 2>&1 \
    || true
[ -s "$scratch/trace" ] || { echo "strace recorded nothing of $program"; exit 1; }
# The game opens the file's folder and the file in it; strace -y names the folder of each call.
# Every name looked up there is the file, its lock or a temporary file.
looked=$(grep -o '[<"][^<>"]*[>"], "scoa\.ini[^"]*"' "$scratch/trace" | tr -d '<>"' \
    | sed 's|, |/|' | sort -u)
if ! echo "$looked" | grep -qxF "$own"; then
    echo "the game did not look for $own:"
    grep scoa "$scratch/trace" || true
    exit 1
fi
# Its lock and temporary files stand beside it too.
elsewhere=$({ echo "$looked"; grep -o '"/[^"]*scoa\.ini[^"]*"' "$scratch/trace" | tr -d '"'; } \
    | grep -vF -e "$home/scoa.ini" -e "$own" || true)
if [ -n "$elsewhere" ]; then
    echo "the game looked for a score file elsewhere:"
    echo "$elsewhere"
    exit 1
fi
echo "$program reads $own"
