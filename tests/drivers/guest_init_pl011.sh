#!/bin/busybox sh
# shellcheck shell=dash # busybox's ash, which dash's checks fit
# /init of an ARM virtual machine (QEMU virt): runs sysquery against the
# PL011 UART's ttyAMA0, whose device the host plays behind QEMU's serial
# backend, and prints what it saw as "fact <scenario> <name> <value>"
# lines on the console, which is hvc0 (virtio), off the device's line. The
# host judges them (check_pl011.sh); here nothing passes or fails.
#
# Each boot meets one device, named on the kernel command line as
# sysquery.device=answering, pieces or silent.
/bin/busybox mkdir -p /proc /sys /dev /tmp
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sysfs /sys
/bin/busybox mount -t devtmpfs devtmpfs /dev
for applet in $(/bin/busybox --list); do
    [ "$applet" = busybox ] || /bin/busybox ln -sf busybox "/bin/$applet"
done
export PATH=/bin
# The console comes with its modules: until then the guest has no output.
for module in virtio_mmio virtio_console; do
    insmod "/modules/$module.ko"
done
tries=0
until [ -c /dev/hvc0 ] || [ "$tries" -ge 200 ]; do
    tries=$((tries + 1))
    sleep 0.05
done
exec >/dev/hvc0 2>&1

tty=/dev/ttyAMA0
fact() { echo "fact $*"; }
# Centiseconds since boot: the guest has nothing finer in busybox sh.
now_cs() { read -r up _ </proc/uptime; echo "${up%.*}${up#*.}"; }
# One run of sysquery: its output, its status, its time in centiseconds.
run_tool() {
    started=$(now_cs)
    sysquery "$tty" >/tmp/out 2>/tmp/err
    status=$?
    elapsed=$(( $(now_cs) - started ))
}
same_as_expected() { cmp -s /tmp/out /expected && echo same || echo differs; }
# RUNS runs against the device; how many printed the replies exactly with
# status 0.
exact_runs() {
    scenario=$1 runs=$2 exact=0 run=0
    while [ "$run" -lt "$runs" ]; do
        run=$((run + 1))
        run_tool
        fact "$scenario" run-time-cs "$elapsed"
        if [ "$status" -eq 0 ] && [ "$(same_as_expected)" = same ]; then
            exact=$((exact + 1))
        else
            fact "$scenario" run-"$run" "status $status, $(od -An -c /tmp/out | tr -s ' \n' ' ')"
        fi
    done
    fact "$scenario" runs-exact-with-status-0 "$exact"
}

device=$(sed -n 's/.*sysquery\.device=\([a-z]*\).*/\1/p' /proc/cmdline)
echo "guest: init, device $device"
[ -c "$tty" ] || fact "$device" no-tty "$(echo /dev/ttyAMA*)"
# The driver's own settings, before anything else opened the tty.
fact "$device" settings-before "$(stty -g -F "$tty")"

case $device in
answering)
    exact_runs answering 10
    # What the runs left on the line, as a user of the board reads it.
    fact answering stty-after "$(stty -a -F "$tty" | tr '\n' ' ')"
    # QEMU's PL011 reports no carrier: with clocal off the open waits for
    # one, as it does on the 8250.
    stty -F "$tty" -clocal
    sysquery "$tty" >/tmp/out 2>/tmp/err &
    tool_pid=$!
    sleep 3
    if kill -0 "$tool_pid" 2>/dev/null; then
        fact carrier after-3-s still-running
    else
        fact carrier after-3-s ended
    fi
    kill "$tool_pid" 2>/dev/null
    wait "$tool_pid"
    fact carrier output-bytes "$(wc -c </tmp/out)"
    stty -F "$tty" clocal
    run_tool
    fact carrier with-clocal-back "$(same_as_expected):$status"
    ;;
pieces)
    exact_runs pieces 5
    ;;
silent)
    run_tool
    fact silent status "$status"
    fact silent output-bytes "$(wc -c </tmp/out)"
    fact silent time-cs "$elapsed"
    ;;
esac

echo "guest: done"
poweroff -f
