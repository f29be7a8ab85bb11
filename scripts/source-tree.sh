#!/bin/sh
# Copies the files that make the source package into DEST: those git knows of,
# as they stand in this checkout, and new ones it does not ignore.
#   scripts/source-tree.sh DEST
set -eu
dest=$(realpath -m "$1")
cd "$(dirname "$0")/.."
mkdir -p "$dest"
git ls-files -z --cached --others --exclude-standard \
    | tar --null -T - --ignore-failed-read -cf - | tar -xf - -C "$dest"
