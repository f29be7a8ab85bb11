#!/bin/sh
# Checks a tree installed by cmake --install, in either layout: the game in a
# folder of its own with a link in bin/, or in games/ as a distribution installs
# it (NUPIPOKARI_SYSTEM_INSTALL); a launcher that names it by its absolute path
# (bin/ may not be on PATH), the launcher and metadata in every language, each
# manual page where man looks for it, icons at the sizes desktops ask for, nothing in
# share/doc (a package's copyright and changelog are its packager's), and the
# game, started from elsewhere, reading the score file beside its real
# executable, or the player's own when installed for the system.
#   tests/install.sh PREFIX HOME
# HOME is the game's folder under PREFIX: lib/nupipokari, or games.
set -eu
prefix="$1"
home="$prefix/$2"
fail() { echo "$*"; exit 1; }

[ -x "$home/nupipokari" ] && [ ! -L "$home/nupipokari" ] || fail "no executable in $home"
case "$2" in
games)
    start="$home/nupipokari"
    for other in "$prefix/bin/nupipokari" "$prefix/lib/nupipokari"; do
        [ ! -e "$other" ] || fail "$other is installed beside $home/nupipokari"
    done
    ;;
*)
    start="$prefix/bin/nupipokari"
    [ "$(readlink -f "$start")" = "$(readlink -f "$home/nupipokari")" ] \
        || fail "bin/nupipokari does not lead to $home/nupipokari"
    ;;
esac

share="$prefix/share"
launcher="$share/applications/net.nupipokari.NupiPokari.desktop"
for file in "$launcher" "$share/metainfo/net.nupipokari.NupiPokari.metainfo.xml" \
    "$share/icons/hicolor/scalable/apps/net.nupipokari.NupiPokari.svg" \
    "$share/man/man6/nupipokari.6.gz" "$share/man/ja/man6/nupipokari.6.gz"; do
    [ -s "$file" ] || fail "missing $file"
done
for size in 32 48 64 128; do
    png="$share/icons/hicolor/${size}x$size/apps/net.nupipokari.NupiPokari.png"
    [ -s "$png" ] || fail "missing $png"
    # Width and height are the first two fields of the PNG's header chunk.
    dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }')
    [ "$dims" = "${size}x$size" ] || fail "$png is $dims pixels"
done
[ ! -e "$share/doc" ] || fail "the install wrote $(find "$share/doc" -type f)"

# The launcher and the metadata in English where no translation fits, and in every language
# the metadata names; software centres and menus show them in the player's language.
metainfo="$share/metainfo/net.nupipokari.NupiPokari.metainfo.xml"
languages=$(sed -n 's|^ *<lang\( [^>]*\)\{0,1\}>\(.*\)</lang>$|\2|p' "$metainfo" | grep -vx en || true)
[ -n "$languages" ] || fail "the metainfo names no language but English"
for key in Name GenericName Comment Keywords; do
    english=$(sed -n "s/^$key=//p" "$launcher")
    [ -n "$english" ] || fail "the launcher lacks $key"
    ! printf '%s' "$english" | LC_ALL=C grep -q '[^ -~]' || fail "the launcher's $key=$english"
    for language in $languages; do
        grep -q "^$key\[$language\]=." "$launcher" || fail "the launcher lacks $key[$language]"
    done
done
for tag in name summary; do
    english=$(sed -n "s|^ *<$tag>\(.*\)</$tag>|\1|p" "$metainfo")
    [ -n "$english" ] || fail "the metainfo lacks <$tag> in English"
    ! printf '%s' "$english" | LC_ALL=C grep -q '[^ -~]' || fail "the metainfo's <$tag> is $english"
    for language in $languages; do
        grep -q "^ *<$tag xml:lang=\"$language\">.*</$tag>" "$metainfo" \
            || fail "the metainfo lacks <$tag> in $language"
    done
done
# Every paragraph of the description, not the release notes, in every language.
description=$(sed -n '/^  <description>/,/^  <\/description>/p' "$metainfo")
paragraphs=$(printf '%s\n' "$description" | grep -c '<p>' || true)
[ "$paragraphs" -gt 0 ] || fail "the metainfo has no description"
for language in $languages; do
    translated=$(printf '%s\n' "$description" | grep -c "<p xml:lang=\"$language\">" || true)
    [ "$translated" = "$paragraphs" ] \
        || fail "the metainfo's description has $translated of $paragraphs paragraphs in $language"
done

# man finds the Japanese page for Japanese players and the English one for everyone else. The
# locale's folders are searched in a MANPATH (or the one man makes from PATH), not in man -M's.
while read -r locale place heading; do
    found=$(env -u LANGUAGE LC_ALL="$locale" MANPATH="$share/man" man -w nupipokari) \
        || fail "man in $locale finds no page"
    [ "$found" = "$share/man/$place/nupipokari.6.gz" ] \
        || fail "man in $locale finds $found, not $share/man/$place/nupipokari.6.gz"
    gzip -dc "$found" | grep -qx "\.SH $heading" || fail "$found has no .SH $heading"
done <<EOF
ja_JP.UTF-8 ja/man6 名前
en_US.UTF-8 man6 NAME
de_DE.UTF-8 man6 NAME
C.UTF-8 man6 NAME
EOF

exec=$(sed -n 's/^Exec=//p' "$launcher")
[ "$exec" = "$home/nupipokari" ] || [ "$exec" = "\"$home/nupipokari\"" ] \
    || fail "the launcher runs '$exec', not $home/nupipokari"

# Installed for the system, the game keeps each player's scores in the player's own folder.
case "$2" in
games) "$(dirname "$0")/scorefilelookup.sh" "$start" own ;;
*) "$(dirname "$0")/scorefilelookup.sh" "$start" beside ;;
esac
