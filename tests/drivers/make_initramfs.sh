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
#   make_initramfs.sh BUSYBOX SYSQUERY EMULATOR MODULES_DIR INIT EXPECTED OUT
#
# Remade only when one of its parts is newer than OUT.
set -euo pipefail
busybox=$1 sysquery=$2 emulator=$3 modules=$4 init=$5 expected=$6 out=$7
line_bytes=${SYSQUERY_LINE_BYTES_DIR:?the line_bytes folder of the build}/line_bytes.sh

if [ -s "$out" ]; then
    stale=false
    for part in "$busybox" "$sysquery" "${emulator#-}" "$modules"/*.ko "$init" "$expected" "$line_bytes"; do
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
(cd "$root" && find . -mindepth 1 | /bin/busybox cpio -o -H newc 2>/dev/null) |
    gzip -1 >"$out.new"
mv "$out.new" "$out"
