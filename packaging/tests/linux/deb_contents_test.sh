#!/bin/sh
# Checks the Debian package as built: its control fields, that it holds every file a desktop
# needs where the desktop looks, that what it ships passes the desktop's and AppStream's
# validators and Debian's lintian without errors, and that it has no maintainer scripts (the
# caches are the triggers' work).
# usage: deb_contents_test.sh PACKAGE.deb VERSION
set -eu
deb=$1
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "deb_contents_test: $*" >&2; status=1; }

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = quenvale ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version), not $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is $(field Architecture)"
depends=$(field Depends)
for library in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libgdk-pixbuf-2.0-0; do
    case "$depends" in *"$library"*) ;; *) fail "Depends lacks $library: $depends" ;; esac
done

dpkg-deb --control "$deb" "$scratch/control"
extra=$(ls "$scratch/control" | grep -vx -e control -e md5sums || true)
[ -z "$extra" ] || fail "maintainer scripts or other control files: $extra"

listing=$scratch/listing
dpkg-deb --contents "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' > "$listing"
expect() { grep -qxF "$1" "$listing" || fail "missing: $1"; }
expect "./usr/bin/quenvale -> ../lib/quenvale/quenvale"
expect ./usr/bin/quenvale-thumbnailer
expect ./usr/lib/quenvale/quenvale
expect ./usr/lib/quenvale/app/quenvale3d.html
expect ./usr/lib/quenvale/webext/libquenvale-ipc.so
expect ./usr/share/applications/com.quenvale.Quenvale.desktop
expect ./usr/share/metainfo/com.quenvale.Quenvale.metainfo.xml
expect ./usr/share/mime/packages/quenvale.xml
expect ./usr/share/thumbnailers/quenvale.thumbnailer
expect ./usr/share/doc/quenvale/copyright
for size in 16 22 24 32 48 64 128 256; do
    expect "./usr/share/icons/hicolor/${size}x${size}/apps/quenvale.png"
    expect "./usr/share/icons/hicolor/${size}x${size}/mimetypes/application-x-quenvale.png"
done
expect ./usr/share/icons/hicolor/scalable/apps/quenvale.svg
expect ./usr/share/icons/hicolor/scalable/mimetypes/application-x-quenvale.svg
# The icons once, in the desktop's theme: the program finds them there.
shipped=$(grep -c '/icons/.*\.\(png\|svg\)$' "$listing" || true)
[ "$shipped" -eq 18 ] || fail "the package holds $shipped icon files, not 18"
# The engine loads every library in the extension's folder.
webext=$(grep -c '^\./usr/lib/quenvale/webext/.' "$listing" || true)
[ "$webext" -eq 1 ] || fail "the extension's folder holds $webext entries"

tree=$scratch/tree
dpkg-deb --extract "$deb" "$tree"
share=$tree/usr/share

desktop=$share/applications/com.quenvale.Quenvale.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the desktop entry"
for line in "Exec=quenvale %f" "MimeType=application/x-quenvale;" "Icon=quenvale" "Type=Application"; do
    grep -qxF "$line" "$desktop" || fail "the desktop entry lacks \"$line\""
done
grep -q '^Categories=.*Graphics;' "$desktop" || fail "the desktop entry has no Graphics category"

metainfo=$share/metainfo/com.quenvale.Quenvale.metainfo.xml
appstreamcli validate --no-net "$metainfo" >/dev/null ||
    fail "appstreamcli rejects the AppStream metadata: $(appstreamcli validate --no-net "$metainfo")"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metadata has no release $version"
grep -q '<screenshot type="default">' "$metainfo" || fail "the metadata has no screenshot"
grep -qF '<launchable type="desktop-id">com.quenvale.Quenvale.desktop</launchable>' \
    "$metainfo" || fail "the metadata names no desktop entry"

entry=$share/thumbnailers/quenvale.thumbnailer
grep -qxF "Exec=quenvale-thumbnailer -s %s %i %o" "$entry" || fail "the thumbnailer's Exec line is wrong"
grep -qxF "MimeType=application/x-quenvale;" "$entry" || fail "the thumbnailer's type is wrong"

# The MIME type as shared-mime-info reads it: one type, mapped from *.quenvale.
update-mime-database "$share/mime"
[ -f "$share/mime/application/x-quenvale.xml" ] || fail "shared-mime-info did not accept the type"
grep -qxF "50:application/x-quenvale:*.quenvale" "$share/mime/globs2" || fail "*.quenvale is not the type's"

# Lintian prints one line per finding, "E:" first for errors; its hardening findings are
# information ("I:"), shown with --display-info.
findings=$(lintian --display-info --tag-display-limit 0 "$deb" 2>/dev/null || true)
errors=$(echo "$findings" | grep '^E:' || true)
[ -z "$errors" ] || fail "lintian: $errors"
hardening=$(echo "$findings" | grep ': hardening-' || true)
[ -z "$hardening" ] || fail "lintian: $hardening"

[ $status -eq 0 ] && echo "package contents ok"
exit $status
