#!/usr/bin/env bash
# Usage: tests/drivers/run_pl011.sh ARCH SYSQUERY_STATIC EMULATOR CACHE WORK
#        (or --help, -h: this text; CTest runs it as drivers.pl011_...)
#
# Boots an ARM virtual machine (QEMU virt, under TCG) on Debian's own
# kernel for Debian architecture ARCH and runs the real sysquery, linked
# statically for ARCH and installed from its package (sysquery-static's
# .deb in PACKAGES), in it against the ARM PrimeCell PL011 UART's
# driver (amba-pl011, /dev/ttyAMA0). The device is sysquery-emulator on
# the host behind QEMU's serial backend. virt has one PL011, so the
# machine boots once per device: answering, in pieces, silent. The
# guest's console is virtio's hvc0, or the kernel would write into the
# device's line. QEMU's PL011 passes none of the guest's line settings to
# the host's tty, so the speed is proven in the guest (stty) and by the
# divisors that QEMU traces (pl011_baudrate_change). The guest prints what
# it saw (guest_init_pl011.sh); check_pl011.sh judges that.
#
#   run_pl011.sh ARCH PACKAGES EMULATOR CACHE WORK
#
# CACHE keeps the kernel and the guest's busybox between runs; WORK keeps
# the initramfs, remade when a part of it changes, and this run's logs
# (logs/) and the package's files (package/). PACKAGES "-" says that this
# machine could not build them.
# Exits 77 (skipped) where the machine lacks QEMU, the cross compiler or a
# way to the kernel, but fails there in CI.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/drivers/host.sh
. "$here/host.sh"
arch=$1 packages=$2 emulator=$3 cache=$4 work=$5
install_hint="scripts/package.sh $arch and scripts/test.sh install what this needs"

case $arch in
    arm64) qemu=qemu-system-aarch64 cpu=cortex-a57 ;;
    armhf) qemu=qemu-system-arm cpu=cortex-a15 ;;
    *) echo "drivers: no ARM guest for $arch" >&2; exit 2 ;;
esac
for need in "$qemu" static-busybox; do
    need_probe "$need" ||
        cannot_run "missing $need (Debian: $(need_debian_packages "$need"))"
done
[ "$packages" != - ] ||
    cannot_run "no sysquery-static package for $arch: configured without" \
        "$(cross_triplet "$arch")-g++ or libc6:$arch (scripts/package.sh $arch installs them)"
status=0
"$here/fetch_kernel.sh" "$arch" "$cache" || status=$?
[ "$status" -eq 0 ] || cannot_run "no $arch kernel to boot"
cache=$cache/$arch

logs=$work/logs
initramfs=$work/initramfs.cpio.gz
mkdir -p "$logs"
rm -f "$logs"/*
# The package's files, as dpkg would install them.
debs=("$packages"/sysquery-static_*_"$arch".deb)
[ -f "${debs[0]}" ] || { echo "drivers: no sysquery-static package in $packages" >&2; exit 1; }
rm -rf "$work/package"
dpkg-deb -x "${debs[0]}" "$work/package"
sysquery=$work/package/usr/bin/sysquery-static
# Its time is the changelog's: the initramfs is remade for every package.
touch "$sysquery"
"$here/make_initramfs.sh" "$cache/busybox" "$sysquery" - "$cache/modules" \
    "$here/guest_init_pl011.sh" "$expected" "$initramfs"

trap stop_all EXIT

# boot DEVICE OPTIONS...: one boot against a device that the emulator
# plays with OPTIONS; the guest's console lands in DEVICE.console, the
# device's log in DEVICE.log and QEMU's trace of the divisors in
# DEVICE.trace.
boot() {
    local device=$1
    shift
    "$emulator" --version-reply "$version_reply" --hash-reply "$hash_reply" "$@" \
        >"$logs/$device.tty" 2>"$logs/$device.log" &
    pids+=($!)
    wait_for_line "$logs/$device.tty" '^/' 10 ||
        { echo "drivers: the emulator for $device printed no tty" >&2; exit 1; }
    local started=$SECONDS qemu_status=0
    # A minute is several times what a boot and its runs take under TCG.
    timeout 60 "$qemu" -machine virt -cpu "$cpu" -accel tcg -m 256 -smp 1 \
        -nodefaults -display none -no-reboot \
        -kernel "$cache/vmlinuz" -initrd "$initramfs" \
        -append "console=hvc0 panic=-1 quiet sysquery.device=$device" \
        -device virtio-serial-device \
        -chardev file,id=console,path="$logs/$device.console" \
        -device virtconsole,chardev=console \
        -chardev serial,id=uart,path="$(head -n 1 "$logs/$device.tty")" -serial chardev:uart \
        -trace enable=pl011_baudrate_change,file="$logs/$device.trace" \
        >"$logs/$device.qemu" 2>&1 || qemu_status=$?
    stop_all
    if [ "$qemu_status" -ne 0 ]; then
        echo "drivers: QEMU ended with status $qemu_status on the $device device" >&2
        cat "$logs/$device.qemu" >&2
    fi
    echo "fact $device boot-and-runs-s $((SECONDS - started))" >>"$logs/host.txt"
}

echo "drivers: $arch guest on QEMU virt ($cpu) under TCG, one boot per device"
boot answering
boot pieces --pieces 3 --piece-gap 150
boot silent --silent
tr -d '\r' <"$logs/answering.console" >"$logs/console.txt"
for device in pieces silent; do
    tr -d '\r' <"$logs/$device.console" >>"$logs/console.txt"
done
cat "$logs/host.txt" >>"$logs/console.txt"
"$here/check_pl011.sh" "$logs"
