#!/usr/bin/env bash
# Usage: tests/drivers/run.sh SYSQUERY_STATIC EMULATOR_STATIC EMULATOR INVENTORY_STATIC CACHE WORK
#        (or --help, -h: this text; CTest runs it as drivers.8250_...)
#
# Boots one virtual machine on Debian's own kernel and runs the real
# sysquery in it against the kernel's 8250 driver (ttyS1 to ttyS3) and its
# FTDI USB serial driver (four adapters on the xhci controller). Each of
# those ttys is played on the host by sysquery-emulator behind QEMU's
# serial backend, so the line settings the guest programs arrive on the
# emulator's tty and show in its log. The guest also runs sysquery on its
# CDC-ACM driver, against a USB serial gadget played by a static
# sysquery-emulator of its own, which also records the device on ttyS3
# through the 8250 driver and replays it. The guest prints what it saw
# (guest_init.sh); check_facts.sh judges that and the devices' logs.
# Last, the guest is a provisioning station: Debian's udev runs the
# project's example rule, the gadget is plugged in again and again, and
# the guest runs the station unit's command, the static INVENTORY_STATIC,
# for each plug as systemd would (guest_hotplug.sh).
#
#   run.sh SYSQUERY_STATIC EMULATOR_STATIC EMULATOR INVENTORY_STATIC CACHE WORK
#
# CACHE keeps the kernel, the guest's busybox and udev between runs; WORK keeps
# the initramfs, remade when a part of it changes, and this run's console
# and device logs (logs/). Exits 77 (skipped) where the machine lacks
# QEMU, a static busybox or a way to the kernel, but fails there in CI.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/drivers/host.sh
. "$here/host.sh"
sysquery=$1 guest_emulator=$2 emulator=$3 inventory=$4 cache=$5 work=$6
install_hint="scripts/test.sh installs what this needs"

for need in "${drivers_needs[@]}"; do
    need_probe "$need" ||
        cannot_run "missing $need (Debian: $(need_debian_packages "$need"))"
done
status=0
"$here/fetch_kernel.sh" amd64 "$cache" || status=$?
[ "$status" -eq 0 ] || cannot_run "no kernel to boot"
"$here/fetch_udev.sh" "$cache" || status=$?
[ "$status" -eq 0 ] || cannot_run "no udev for the station's hot-plug"
[ -s /lib/udev/rules.d/99-systemd.rules ] ||
    cannot_run "missing /lib/udev/rules.d/99-systemd.rules (Debian: systemd)"
cache=$cache/amd64
# The requests (tests/support/line_bytes.h).
# shellcheck source=/dev/null
. "$SYSQUERY_LINE_BYTES_DIR/line_bytes.sh"

logs=$work/logs
initramfs=$work/initramfs.cpio.gz
mkdir -p "$logs"
rm -f "$logs"/*
"$here/make_initramfs.sh" "$cache/busybox" "$sysquery" "$guest_emulator" "$cache/modules" \
    "$here/guest_init.sh" "$expected" "$initramfs" \
    "$inventory" "$here/guest_hotplug.sh" "$cache/udev" "$here/../../station"

# The devices, each "NAME OPTIONS...": ttyS1 to ttyS3 in order, then the
# adapters on USB ports 1 to 4, and the one plugged into port 2 later.
devices=(
    "ttyS1"
    "ttyS2 --silent"
    "ttyS3 --pieces 3 --piece-gap 150"
    "usb1"
    "usb2 --answer-first"
    "usb3 --silent"
    "usb4 --pieces 3 --piece-gap 150"
    "usb2-replug"
)
trap stop_all EXIT

declare -A tty_of
start_devices() {
    local device name options
    for device in "${devices[@]}"; do
        read -r name options <<<"$device"
        # shellcheck disable=SC2086 # the options are words of our own
        "$emulator" --version-reply "$version_reply" --hash-reply "$hash_reply" \
            $options >"$logs/$name.tty" 2>"$logs/$name.log" &
        pids+=($!)
    done
    for device in "${devices[@]}"; do
        read -r name _ <<<"$device"
        wait_for_line "$logs/$name.tty" '^/' 10 ||
            { echo "drivers: the emulator for $name printed no tty" >&2; exit 1; }
        tty_of[$name]=$(head -n 1 "$logs/$name.tty")
    done
}

# Boots with ACCEL; returns 1 when the guest's /init has not spoken within
# BOOT_SECONDS (the machine is then stopped).
boot() {
    local accel=$1 boot_seconds=$2
    start_devices
    rm -f "$logs/monitor.in" "$logs/monitor.out" "$logs/console.log"
    mkfifo "$logs/monitor.in" "$logs/monitor.out"
    cat "$logs/monitor.out" >"$logs/monitor.log" &
    pids+=($!)
    # Three minutes is several times what the whole run takes under
    # TCG (about a minute, a third of it the station's hot-plug).
    timeout 180 qemu-system-x86_64 -accel "$accel" -m 256 -smp 1 \
        -nodefaults -display none -no-reboot \
        -kernel "$cache/vmlinuz" -initrd "$initramfs" \
        -append "console=ttyS0 panic=-1 quiet" \
        -chardev file,id=console,path="$logs/console.log" -serial chardev:console \
        -chardev serial,id=ttyS1,path="${tty_of[ttyS1]}" -serial chardev:ttyS1 \
        -chardev serial,id=ttyS2,path="${tty_of[ttyS2]}" -serial chardev:ttyS2 \
        -chardev serial,id=ttyS3,path="${tty_of[ttyS3]}" -serial chardev:ttyS3 \
        -device qemu-xhci,id=xhci \
        -chardev serial,id=usb1,path="${tty_of[usb1]}" \
        -device usb-serial,id=usb1,chardev=usb1,bus=xhci.0,port=1 \
        -chardev serial,id=usb2,path="${tty_of[usb2]}" \
        -device usb-serial,id=usb2,chardev=usb2,bus=xhci.0,port=2 \
        -chardev serial,id=usb3,path="${tty_of[usb3]}" \
        -device usb-serial,id=usb3,chardev=usb3,bus=xhci.0,port=3 \
        -chardev serial,id=usb4,path="${tty_of[usb4]}" \
        -device usb-serial,id=usb4,chardev=usb4,bus=xhci.0,port=4 \
        -chardev serial,id=usb2-replug,path="${tty_of[usb2-replug]}" \
        -chardev pipe,id=monitor,path="$logs/monitor" -mon chardev=monitor,mode=readline \
        >"$logs/qemu.out" 2>&1 &
    qemu_pid=$!
    pids+=("$qemu_pid")
    if ! wait_for_line "$logs/console.log" '^guest: init' "$boot_seconds"; then
        stop_all
        return 1
    fi
}

monitor() { printf '%s\n' "$*" >"$logs/monitor.in"; }

if [ -r /dev/kvm ] && [ -w /dev/kvm ] && boot kvm 5; then
    echo "drivers: the guest runs under KVM"
elif boot tcg 60; then
    echo "drivers: KVM did not boot the guest, so it runs under TCG (software emulation)"
else
    echo "drivers: the guest did not reach /init" >&2
    cat "$logs/console.log" "$logs/qemu.out" >&2 || true
    exit 1
fi

# The unplug: once the adapter on port 2 has the hash request, which it
# does not answer, the tool is waiting for the reply.
if wait_for_line "$logs/usb2.log" "recv $hash_request_text" 60; then
    monitor device_del usb2
    echo "unplugged" >"$logs/unplugged"
fi
if wait_for_line "$logs/console.log" '^fact unplug waiting-for-replug' 60; then
    monitor device_add usb-serial,id=usb2-replug,chardev=usb2-replug,bus=xhci.0,port=2
fi
qemu_status=0
wait "$qemu_pid" || qemu_status=$?
stop_all
trap - EXIT
if [ "$qemu_status" -ne 0 ]; then
    echo "drivers: QEMU ended with status $qemu_status" >&2
    cat "$logs/qemu.out" >&2
fi
tr -d '\r' <"$logs/console.log" >"$logs/console.txt"
"$here/check_facts.sh" "$logs"
