#!/bin/sh
# Makes the desktop show thumbnails of Quenvale documents for the current user: installs the
# thumbnailer program, its thumbnailer entry and the document's MIME type under PREFIX
# (default ~/.local) and refreshes the MIME database there.
#
# Run it from the installed tree (dist/linux), where the program and share/ lie beside it.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
prefix=${1:-"$HOME/.local"}

for file in quenvale-thumbnailer share/thumbnailers/quenvale.thumbnailer \
            share/mime/packages/quenvale.xml; do
    if [ ! -f "$here/$file" ]; then
        echo "install-desktop.sh: $here/$file is missing; run it from the installed tree" >&2
        exit 1
    fi
done

mkdir -p "$prefix/bin" "$prefix/share/thumbnailers" "$prefix/share/mime/packages"
install -m 755 "$here/quenvale-thumbnailer" "$prefix/bin/quenvale-thumbnailer"
# The file manager may not search PREFIX/bin, so the entry names the program by its full path.
sed "s|^TryExec=.*|TryExec=$prefix/bin/quenvale-thumbnailer|; s|^Exec=quenvale-thumbnailer|Exec=$prefix/bin/quenvale-thumbnailer|" \
    "$here/share/thumbnailers/quenvale.thumbnailer" > "$prefix/share/thumbnailers/quenvale.thumbnailer"
install -m 644 "$here/share/mime/packages/quenvale.xml" "$prefix/share/mime/packages/quenvale.xml"
update-mime-database "$prefix/share/mime"
echo "installed under $prefix"
