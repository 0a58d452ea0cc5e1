#!/bin/sh
# Installs the thumbnailer component into a scratch tree, runs the desktop install step for a
# scratch home folder, and checks that the desktop would find both the entry and the type.
# usage: install_test.sh CMAKE BUILD_DIR
set -eu
cmake=$1
build=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$cmake" --install "$build" --component thumbs --prefix "$scratch/dist" >/dev/null
HOME="$scratch/home" sh "$scratch/dist/install-desktop.sh" >/dev/null

local_dir="$scratch/home/.local"
fail() { echo "install_test: $*" >&2; exit 1; }

[ -x "$local_dir/bin/quenvale-thumbnailer" ] || fail "the program was not installed"
grep -qx "Exec=$local_dir/bin/quenvale-thumbnailer -s %s %i %o" \
    "$local_dir/share/thumbnailers/quenvale.thumbnailer" || fail "the entry's Exec line is wrong"
grep -qx "MimeType=application/x-quenvale;" \
    "$local_dir/share/thumbnailers/quenvale.thumbnailer" || fail "the entry's type is wrong"
# update-mime-database writes one file per type it accepted from the packages folder.
[ -f "$local_dir/share/mime/application/x-quenvale.xml" ] || fail "the MIME type was not accepted"
grep -q "application/x-quenvale:\*\.quenvale" "$local_dir/share/mime/globs2" ||
    fail "*.quenvale is not mapped to the type"
echo "install step ok"
