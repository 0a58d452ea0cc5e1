#!/bin/sh
# Installs the Debian package with dpkg into a throwaway root and runs the desktop's own clients
# against it (desktop_test), then removes it again.
#
# The throwaway root is the machine's own system seen through a private mount namespace: /usr
# and /var are overlays whose upper layers live in memory and vanish with the namespace, so dpkg
# installs for real, with the real dependency check and the real triggers of shared-mime-info,
# desktop-file-utils and the icon theme, and the thumbnail factory's sandbox (which binds /usr)
# finds the thumbnailer where the package put it, while the machine's /usr is never touched.
# usage: deb_install_test.sh PACKAGE.deb DESKTOP_TEST
set -eu

if [ "${1:-}" != --inside ]; then
    scratch=$(mktemp -d)
    trap 'rmdir "$scratch"' EXIT
    # Root may make mount namespaces directly; anyone else through a user namespace.
    [ "$(id -u)" -eq 0 ] && as_root= || as_root=--map-root-user
    unshare --mount --propagation private $as_root sh "$0" --inside "$scratch" "$@"
    exit
fi
scratch=$2
deb=$3
desktop_test=$4
fail() { echo "deb_install_test: $*" >&2; exit 1; }

mount -t tmpfs quenvale-root "$scratch"
for dir in /usr /var; do
    mkdir -p "$scratch/upper$dir" "$scratch/work$dir"
    mount -t overlay overlay \
        -o "lowerdir=$dir,upperdir=$scratch/upper$dir,workdir=$scratch/work$dir" "$dir"
done
# dpkg's journal of a transaction that another dpkg may be running on the machine right now is
# not this root's business.
mount -t tmpfs quenvale-dpkg-updates /var/lib/dpkg/updates

dpkg --log=/dev/null --install "$deb" >/dev/null || fail "dpkg could not install the package"
[ "$(dpkg-query --show --showformat='${Status}' quenvale)" = "install ok installed" ] ||
    fail "the package is not installed"
# The triggers have run: the MIME database knows the type, and the desktop entries' cache maps
# it to the package's entry.
[ -f /usr/share/mime/application/x-quenvale.xml ] || fail "the MIME database was not refreshed"
grep -q '^application/x-quenvale=.*com\.quenvale\.Quenvale\.desktop' /usr/share/applications/mimeinfo.cache ||
    fail "the desktop entries' cache was not refreshed"

home=$scratch/home
mkdir -p "$home"
env -i PATH=/usr/bin:/bin HOME="$home" XDG_DATA_HOME="$home/.local/share" \
    XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_DATA_DIRS=/usr/share \
    XDG_CONFIG_DIRS=/etc/xdg TMPDIR=/tmp "$desktop_test" || fail "the desktop's clients disagree"

dpkg --log=/dev/null --remove quenvale >/dev/null || fail "dpkg could not remove the package"
for path in /usr/lib/quenvale /usr/bin/quenvale /usr/bin/quenvale-thumbnailer \
            /usr/share/mime/application/x-quenvale.xml; do
    [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is left after removal"
done
echo "package installs, serves the desktop and removes cleanly"
