#!/usr/bin/env bash
# Packs the guest's whole root file system into a gzipped newc cpio: the
# static busybox, the static sysquery and sysquery-emulator (EMULATOR "-"
# for a guest that plays no device of its own), the modules the guest
# loads, the guest's /init, the output the guest expects of an answering
# device, and what the guest's scripts expect on the line (line_bytes.sh,
# from SYSQUERY_LINE_BYTES_DIR as the build wrote it). BUSYBOX is the
# guest's; the host's own static busybox packs it, which works whatever
# the guest's architecture.
#
# The x86 guest's station also gets, from the four arguments after OUT:
# a static sysquery-inventory at the unit's /usr/bin/sysquery-inventory;
# its hot-plug script (/hotplug.sh); from UDEV (fetch_udev.sh's folder)
# udevadm, also as /lib/systemd/systemd-udevd, and its rules files, with
# the host's 99-systemd.rules and the host's libraries that udevadm links
# (ldd: the guest is of the host's architecture), each at its path; and
# from STATION the example rule in /etc/udev/rules.d and the unit file.
#
#   make_initramfs.sh BUSYBOX SYSQUERY EMULATOR MODULES_DIR INIT EXPECTED OUT \
#       [INVENTORY HOTPLUG UDEV STATION]
#
# Remade only when one of its parts is newer than OUT.
set -euo pipefail
busybox=$1 sysquery=$2 emulator=$3 modules=$4 init=$5 expected=$6 out=$7
inventory=${8:-} hotplug=${9:-} udev=${10:-} station=${11:-}
line_bytes=${SYSQUERY_LINE_BYTES_DIR:?the line_bytes folder of the build}/line_bytes.sh

station_parts=()
if [ -n "$inventory" ]; then
    systemd_rules=/lib/udev/rules.d/99-systemd.rules
    # The libraries as ldd names them, the loader's own path included.
    mapfile -t libraries < <(ldd "$udev/udevadm" | sed -n 's|^[^/]*\(/[^ ]*\) .*|\1|p')
    station_parts=("$inventory" "$hotplug" "$udev/udevadm" "$udev"/rules.d/*.rules
        "$systemd_rules" "${libraries[@]}" "$station/70-sysquery-record.rules"
        "$station/sysquery-record@.service")
fi

if [ -s "$out" ]; then
    stale=false
    for part in "$busybox" "$sysquery" "${emulator#-}" "$modules"/*.ko "$init" "$expected" \
        "$line_bytes" "${station_parts[@]}"; do
        [ -n "$part" ] || continue
        [ "$part" -nt "$out" ] && stale=true
    done
    "$stale" || exit 0
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/bin" "$root/modules"
cp "$busybox" "$root/bin/busybox"
cp "$sysquery" "$root/bin/sysquery"
[ "$emulator" = - ] || cp "$emulator" "$root/bin/sysquery-emulator"
cp "$modules"/*.ko "$root/modules/"
cp "$init" "$root/init"
cp "$expected" "$root/expected"
cp "$line_bytes" "$root/line_bytes.sh"
chmod 755 "$root/init" "$root/bin"/*
if [ -n "$inventory" ]; then
    mkdir -p "$root/usr/bin" "$root/lib/systemd" "$root/lib/udev/rules.d" \
        "$root/etc/udev/rules.d" "$root/usr/lib/systemd/system"
    cp "$inventory" "$root/usr/bin/sysquery-inventory"
    cp "$hotplug" "$root/hotplug.sh"
    cp "$udev/udevadm" "$root/bin/udevadm"
    ln -s /bin/udevadm "$root/lib/systemd/systemd-udevd"
    cp "$udev"/rules.d/*.rules "$systemd_rules" "$root/lib/udev/rules.d/"
    for library in "${libraries[@]}"; do
        mkdir -p "$root$(dirname "$library")"
        cp -L "$library" "$root$library"
    done
    cp "$station/70-sysquery-record.rules" "$root/etc/udev/rules.d/"
    cp "$station/sysquery-record@.service" "$root/usr/lib/systemd/system/"
fi
(cd "$root" && find . -mindepth 1 | /bin/busybox cpio -o -H newc 2>/dev/null) |
    gzip -1 >"$out.new"
mv "$out.new" "$out"
