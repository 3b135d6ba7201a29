#!/usr/bin/env bash
# Usage: tests/drivers/fetch_udev.sh CACHE   (or --help, -h: this text)
#
# Puts what the x86 guest's running udev needs of Debian's udev package of
# this machine's architecture into CACHE/ARCH/udev, once: udevadm (which
# is also systemd-udevd) and the two rules files a station relies on,
# 50-udev-default.rules (a serial tty's dialout group) and 60-serial.rules
# (/dev/serial/by-id, ID_VENDOR_ID, ID_MODEL_ID, ID_PATH). A later call
# finds them there. The package is fetched with apt-get download, not
# installed; the libraries udevadm links are the host's own
# (make_initramfs.sh copies them).
#
#   fetch_udev.sh CACHE
#
# Exits 77 with a line saying why when this machine cannot fetch it.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR/../..
# shellcheck source=scripts/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
answer_help "$@"
arch=$(dpkg --print-architecture)
cache=$1/$arch/udev
files=(udevadm rules.d/50-udev-default.rules rules.d/60-serial.rules)

have_all() {
    local file
    for file in "${files[@]}"; do
        [ -s "$cache/$file" ] || return 1
    done
}
needs_fetch "$cache" have_all || exit 0
mkdir -p "$cache/rules.d"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
echo "drivers: fetching udev:$arch into $cache" >&2
(cd "$scratch" && apt-get download -qq "udev:$arch" 2>/dev/null) ||
    { echo "drivers: apt-get download udev:$arch failed" >&2; exit 77; }
dpkg-deb --fsys-tarfile "$scratch"/udev_*.deb |
    tar -x -C "$scratch" ./bin/udevadm ./lib/udev/rules.d/50-udev-default.rules \
        ./lib/udev/rules.d/60-serial.rules
cp "$scratch"/lib/udev/rules.d/*.rules "$cache/rules.d/"
cp "$scratch/bin/udevadm" "$cache/udevadm.new"
# Last, so that an interrupted fetch is fetched again.
mv "$cache/udevadm.new" "$cache/udevadm"
have_all
