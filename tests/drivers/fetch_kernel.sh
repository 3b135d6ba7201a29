#!/usr/bin/env bash
# Puts Debian's own kernel and the USB serial and gadget modules the guest
# loads into
# CACHE (vmlinuz, modules/*.ko), once: a later call finds them there.
#
#   fetch_kernel.sh CACHE
#
# The package is fetched with apt-get download, not installed, and only the
# kernel and those modules are taken out of it. Exits 77 with a line saying
# why when this machine cannot fetch it.
set -euo pipefail
cache=$1
# In the order the guest loads them: the package ships no modules.dep.
modules=(usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio
    configfs udc-core dummy_hcd libcomposite u_serial usb_f_acm g_serial cdc-acm)

have_all() {
    local module
    [ -s "$cache/vmlinuz" ] || return 1
    for module in "${modules[@]}"; do
        [ -s "$cache/modules/$module.ko" ] || return 1
    done
}
have_all && exit 0
# Builds of one checkout share CACHE and may run their tests at once: one
# fetches, the others wait and find its result.
mkdir -p "$cache"
exec 9>"$cache/.fetch-lock"
flock 9
have_all && exit 0

if ! command -v apt-get >/dev/null; then
    echo "drivers: no kernel in $cache and no apt-get to fetch Debian's" >&2
    exit 77
fi
# The kernel that Debian's meta-package names, e.g. linux-image-6.1.0-59-amd64.
kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n 1
}
package=$(kernel_package)
if [ -z "$package" ] && [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq >&2
    package=$(kernel_package)
fi
if [ -z "$package" ]; then
    echo "drivers: apt knows no linux-image-amd64 (apt-get update as root first)" >&2
    exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
echo "drivers: fetching $package into $cache" >&2
(cd "$scratch" && apt-get download -qq "$package" 2>/dev/null) ||
    { echo "drivers: apt-get download $package failed" >&2; exit 77; }
patterns=('./boot/vmlinuz-*')
for module in "${modules[@]}"; do
    patterns+=("./lib/modules/*/$module.ko")
done
dpkg-deb --fsys-tarfile "$scratch"/*.deb |
    tar -x -C "$scratch" --wildcards --no-anchored "${patterns[@]}"

mkdir -p "$cache/modules"
cp "$scratch"/boot/vmlinuz-* "$cache/vmlinuz.new"
for module in "${modules[@]}"; do
    find "$scratch/lib/modules" -name "$module.ko" -exec cp {} "$cache/modules/" \;
done
# Last, so that an interrupted fetch is fetched again.
mv "$cache/vmlinuz.new" "$cache/vmlinuz"
have_all
