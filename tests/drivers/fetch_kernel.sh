#!/usr/bin/env bash
# Usage: tests/drivers/fetch_kernel.sh ARCH CACHE   (or --help, -h: this text)
#
# Puts what a guest of Debian architecture ARCH (amd64, arm64 or armhf)
# boots into CACHE/ARCH, once: Debian's own kernel (vmlinuz), the modules
# that the guest loads (modules/*.ko) and a static busybox of that
# architecture. A later call finds them there.
#
#   fetch_kernel.sh ARCH CACHE
#
# The packages are fetched with apt-get download, not installed, and only
# those files are taken out of them. apt knows another architecture's
# packages once dpkg has it (dpkg --add-architecture, done here as root).
# Exits 77 with a line saying why when this machine cannot fetch them.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR/../..
# shellcheck source=scripts/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
answer_help "$@"
arch=$1
cache=$2/$arch
# The modules in the order the guest loads them: the packages ship no
# modules.dep. The x86 guest's are the USB serial and gadget stack; the
# ARM kernels have virtio built in and load only its console.
case $arch in
    amd64)
        flavour=amd64
        modules=(usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio configfs
            udc-core dummy_hcd libcomposite u_serial usb_f_acm g_serial cdc-acm) ;;
    arm64) flavour=arm64 modules=(virtio_mmio virtio_console) ;;
    armhf) flavour=armmp modules=(virtio_mmio virtio_console) ;;
    *) echo "drivers: no guest for $arch" >&2; exit 2 ;;
esac

have_all() {
    local module
    [ -s "$cache/vmlinuz" ] && [ -s "$cache/busybox" ] || return 1
    for module in "${modules[@]}"; do
        [ -s "$cache/modules/$module.ko" ] || return 1
    done
}
needs_fetch "$cache" have_all || exit 0

if ! command -v apt-get >/dev/null; then
    echo "drivers: no $arch kernel in $cache and no apt-get to fetch Debian's" >&2
    exit 77
fi
# The kernel that Debian's meta-package names, e.g. linux-image-6.1.0-59-arm64.
kernel_package() {
    apt-cache depends "linux-image-$flavour:$arch" 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-[0-9][^:]*\).*$/\1/p' | head -n 1
}
package=$(kernel_package)
if [ -z "$package" ] && [ "$(id -u)" -eq 0 ]; then
    [ "$arch" = "$(dpkg --print-architecture)" ] || dpkg --add-architecture "$arch"
    apt_get update -qq >&2
    package=$(kernel_package)
fi
if [ -z "$package" ]; then
    echo "drivers: apt knows no linux-image-$flavour:$arch" \
        "(as root: dpkg --add-architecture $arch; apt-get update)" >&2
    exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
echo "drivers: fetching $package:$arch and busybox-static:$arch into $cache" >&2
(cd "$scratch" && apt-get download -qq "$package:$arch" "busybox-static:$arch" 2>/dev/null) ||
    { echo "drivers: apt-get download $package:$arch busybox-static:$arch failed" >&2; exit 77; }
patterns=('./boot/vmlinuz-*')
for module in "${modules[@]}"; do
    patterns+=("./lib/modules/*/$module.ko")
done
dpkg-deb --fsys-tarfile "$scratch"/linux-image-*.deb |
    tar -x -C "$scratch" --wildcards --no-anchored "${patterns[@]}"
dpkg-deb --fsys-tarfile "$scratch"/busybox-static_*.deb | tar -x -C "$scratch" ./bin/busybox

mkdir -p "$cache/modules"
cp "$scratch/bin/busybox" "$cache/busybox"
for module in "${modules[@]}"; do
    find "$scratch/lib/modules" -name "$module.ko" -exec cp {} "$cache/modules/" \;
done
cp "$scratch"/boot/vmlinuz-* "$cache/vmlinuz.new"
# Last, so that an interrupted fetch is fetched again.
mv "$cache/vmlinuz.new" "$cache/vmlinuz"
have_all
