#!/bin/busybox sh
# shellcheck shell=dash # busybox's ash, which dash's checks fit
# /init of the virtual machine: runs sysquery against the 8250 UARTs and
# the FTDI adapters that the host gave it, and against a CDC-ACM port
# (ttyACM0) that the guest makes itself from a software USB device
# controller and a serial gadget, and prints what it saw as
# "fact <scenario> <name> <value>" lines on the console. The host judges
# them (check_facts.sh); here nothing passes or fails.
#
# The host's devices: ttyS1 answers, ttyS2 is silent, ttyS3 answers in
# pieces; the adapter on USB port 1 answers, the one on port 2 answers only
# its first request and is unplugged during a run, then replaced by one
# that answers; the one on port 3 is silent, the one on port 4 answers in
# pieces, and is recorded through its driver and replayed without it. The
# gadget's device is sysquery-emulator, in the guest, on the gadget's end
# of the line (ttyGS0), started anew for each behaviour.
# Last, the guest is a provisioning station (guest_hotplug.sh).
/bin/busybox mkdir -p /proc /sys /dev /tmp
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sysfs /sys
/bin/busybox mount -t devtmpfs devtmpfs /dev
# The pseudo-terminals of the guest's own emulators (the recording).
/bin/busybox mkdir -p /dev/pts
/bin/busybox mount -t devpts devpts /dev/pts
exec >/dev/console 2>&1
for applet in $(/bin/busybox --list); do
    [ "$applet" = busybox ] || /bin/busybox ln -sf busybox "/bin/$applet"
done
export PATH=/bin
# The requests as the tests expect them (line_bytes.sh, packed beside /init).
. /line_bytes.sh

fact() { echo "fact $*"; }
# Centiseconds since boot: the guest has nothing finer in busybox sh.
now_cs() { read -r up _ </proc/uptime; echo "${up%.*}${up#*.}"; }
# The ttyUSB that the adapter on USB port PORT became, once it is there.
usb_tty() {
    for dev in /sys/bus/usb-serial/devices/ttyUSB*; do
        case "$(readlink -f "$dev")" in
            */usb*/*-"$1":1.0/*) echo "/dev/${dev##*/}"; return 0 ;;
        esac
    done
    return 1
}
tty_gone() { [ ! -e "/sys/bus/usb-serial/devices/$1" ]; }
# Waits up to 20 s for COMMAND to succeed.
wait_for() {
    tries=0
    until "$@" >/dev/null 2>&1; do
        tries=$((tries + 1))
        [ "$tries" -lt 200 ] || return 1
        sleep 0.1
    done
}
# One run of sysquery: its output, its status, its time in centiseconds.
run_tool() {
    started=$(now_cs)
    sysquery "$1" >/tmp/out 2>/tmp/err
    status=$?
    elapsed=$(( $(now_cs) - started ))
}
same_as_expected() { cmp -s /tmp/out /expected && echo same || echo differs; }
show_output() { fact "$1" stdout "$(od -An -c /tmp/out | tr -s ' \n' ' ')"; \
                fact "$1" stderr "$(cat /tmp/err)"; }

echo "guest: init"

# The driver's defaults, before anything else opens the tty, and one line
# sent under them so that the device sees the line as the driver set it.
defaults() {
    fact "$1" settings-before "$(stty -g -F "$2")"
    fact "$1" settings-before-text "$(stty -a -F "$2" 2>/dev/null | tr '\n' ' ')"
    echo "line under the driver's defaults" >"$2"
}
defaults ttyS1 /dev/ttyS1

for module in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio; do
    insmod "/modules/$module.ko" || fact usb insmod-failed "$module"
done
if wait_for usb_tty 1 && wait_for usb_tty 2 && wait_for usb_tty 3 &&
    wait_for usb_tty 4; then
    usb1=$(usb_tty 1)
    usb2=$(usb_tty 2)
    usb3=$(usb_tty 3)
    usb4=$(usb_tty 4)
    defaults ttyUSB "$usb1"
else
    fact usb no-tty "$(ls /sys/bus/usb-serial/devices)"
fi

# Twenty runs on each driver, and the settings the first one left.
twenty_runs() {
    same=0
    for run in $(seq 1 20); do
        run_tool "$2"
        [ "$status" -eq 0 ] && [ "$(same_as_expected)" = same ] && same=$((same + 1))
        if [ "$run" -eq 1 ]; then
            fact "$1" settings-after "$(stty -g -F "$2")"
            fact "$1" settings-after-text "$(stty -a -F "$2" 2>/dev/null | tr '\n' ' ')"
            show_output "$1"
        fi
        fact "$1" run-time-cs "$elapsed"
    done
    fact "$1" runs-exact-with-status-0 "$same"
}
twenty_runs ttyS1 /dev/ttyS1
[ -n "${usb1:-}" ] && twenty_runs ttyUSB "$usb1"

# A silent device: the output is empty, the run ends within its budget.
silent_device() {
    run_tool "$2"
    fact "$1" status "$status"
    fact "$1" output-bytes "$(wc -c </tmp/out)"
    fact "$1" time-cs "$elapsed"
}
silent_device silent-8250 /dev/ttyS2
[ -n "${usb3:-}" ] && silent_device silent-ftdi "$usb3"

# A device that answers in three pieces with gaps shorter than the read
# timer: the replies come out whole.
device_in_pieces() {
    same=0
    for run in 1 2 3 4 5; do
        run_tool "$2"
        [ "$status" -eq 0 ] && [ "$(same_as_expected)" = same ] && same=$((same + 1))
    done
    fact "$1" runs-exact-with-status-0 "$same"
}
device_in_pieces pieces-8250 /dev/ttyS3
[ -n "${usb4:-}" ] && device_in_pieces pieces-ftdi "$usb4"

# A recording made through the driver: the guest's emulator stands between
# the tool and the device on TTY (--record), then plays the recording with
# no device (--replay), and the tool must print the same both times.
# Waits for an emulator's path in FILE; prints it.
emulator_path() { wait_for grep -q '^/' "$1" && head -n 1 "$1"; }
record_through() {
    sysquery-emulator --record /tmp/recording.tsv --through "$2" --runs 1 \
        >/tmp/recorder.tty 2>/tmp/recorder.log &
    recorder_pid=$!
    if ! path=$(emulator_path /tmp/recorder.tty); then
        fact "$1" live no-path
        kill "$recorder_pid"
        wait "$recorder_pid"
        sed "s/^/$1-recorder-log /" /tmp/recorder.log
        return
    fi
    run_tool "$path"
    cp /tmp/out /tmp/live.out
    fact "$1" live "$(same_as_expected):$status"
    wait "$recorder_pid"
    fact "$1" recorder-status "$?"
    fact "$1" pieces "$(grep -c "$(printf '\tsent\t')" /tmp/recording.tsv)"
    sysquery-emulator --replay /tmp/recording.tsv >/tmp/player.tty 2>/tmp/player.log &
    player_pid=$!
    if path=$(emulator_path /tmp/player.tty); then
        run_tool "$path"
        if cmp -s /tmp/out /tmp/live.out; then
            fact "$1" replay "same:$status"
        else
            fact "$1" replay "differs:$status"
            show_output "$1"
            sed "s/^/$1-player-log /" /tmp/player.log
        fi
    else
        fact "$1" replay no-path
        kill "$player_pid"
    fi
    wait "$player_pid"
    fact "$1" player-status "$?"
    fact "$1" replayed-pieces "$(grep -c ' sent ' /tmp/player.log)"
}
record_through record-8250 /dev/ttyS3

# The adapter is unplugged while the tool waits for the hash reply: the
# host pulls it once the device has received the hash request.
if [ -n "${usb2:-}" ]; then
    fact unplug tty "$usb2"
    run_tool "$usb2"
    fact unplug status "$status"
    fact unplug time-cs "$elapsed"
    head -n 1 /expected >/tmp/version-only
    if cmp -s /tmp/out /tmp/version-only; then
        fact unplug output version-reply-only
    else
        fact unplug output other
    fi
    show_output unplug
    if wait_for tty_gone "${usb2#/dev/}"; then
        fact unplug tty-gone yes
    else
        fact unplug tty-gone no
    fi
    fact unplug waiting-for-replug now
    if wait_for usb_tty 2; then
        run_tool "$(usb_tty 2)"
        fact replug status "$status"
        fact replug output "$(same_as_expected)"
    else
        fact replug output no-tty
    fi
fi

# Carrier: with CLOCAL off and carrier low, the 8250's open waits for
# carrier; the FTDI driver's does not.
# The program is started in the background and looked at after 3 s:
# still there (waiting in the kernel, as its wchan shows) and silent, or
# done. busybox's timeout is not used: it prints "Terminated" into the
# output.
# still_waiting_after_3_s SCENARIO PID SIGNAL: tells whether PID is still
# there after 3 s, and where it waits, then ends it with SIGNAL; returns
# its status.
still_waiting_after_3_s() {
    sleep 3
    if [ -d "/proc/$2" ]; then
        fact "$1" after-3-s "still-running"
        fact "$1" waits-in "$(cat "/proc/$2/wchan")"
        kill "-$3" "$2"
    else
        fact "$1" after-3-s "ended"
    fi
    wait "$2"
}
carrier() {
    stty -F "$2" -clocal
    sysquery "$2" >/tmp/out 2>/tmp/err &
    still_waiting_after_3_s "$1" $! TERM
    fact "$1" status "$?"
    fact "$1" output-bytes "$(( $(wc -c </tmp/out) + $(wc -c </tmp/err) ))"
    fact "$1" output "$(same_as_expected)"
    stty -F "$2" clocal
    run_tool "$2"
    fact "$1" with-clocal-back "$(same_as_expected):$status"
}
# The recorder opens the device as the tool does: with CLOCAL off and no
# carrier it waits in the open too, before it has a path to print. A
# signal it would take in turn does not reach it there: it is killed.
record_waits_for_carrier() {
    stty -F "$2" -clocal
    sysquery-emulator --record /tmp/carrier.tsv --through "$2" --runs 1 \
        >/tmp/carrier.tty 2>/tmp/carrier.log &
    still_waiting_after_3_s "$1" $! KILL
    fact "$1" path-bytes "$(wc -c </tmp/carrier.tty)"
    stty -F "$2" clocal
}
record_waits_for_carrier record-carrier-8250 /dev/ttyS1
carrier carrier-8250 /dev/ttyS1
[ -n "${usb1:-}" ] && carrier carrier-ftdi "$usb1"

# The CDC-ACM driver: dummy_hcd is a USB device controller and a host
# controller in one, wired together in software; g_serial on it is a
# serial gadget, whose host end cdc_acm binds as ttyACM0.
for module in configfs udc-core dummy_hcd libcomposite u_serial usb_f_acm \
    g_serial cdc-acm; do
    insmod "/modules/$module.ko" || fact acm insmod-failed "$module"
done
# Starts the gadget's device with OPTIONS; it has the line once it has
# printed its tty.
start_gadget_device() {
    sysquery-emulator --tty /dev/ttyGS0 "$@" >/tmp/gadget.tty 2>/tmp/gadget.log &
    gadget_pid=$!
    wait_for grep -q '^/dev/ttyGS0$' /tmp/gadget.tty
}
stop_gadget_device() {
    kill "$gadget_pid" 2>/dev/null
    wait "$gadget_pid"
}
if wait_for [ -c /dev/ttyACM0 ] && start_gadget_device; then
    defaults ttyACM /dev/ttyACM0
    twenty_runs ttyACM /dev/ttyACM0
    stop_gadget_device
    # What the device received, for the host to judge as it does the logs
    # of its own devices.
    sed 's/^/acm-log /' /tmp/gadget.log
    start_gadget_device --silent && silent_device silent-acm /dev/ttyACM0
    stop_gadget_device
    start_gadget_device --pieces 3 --piece-gap 150 &&
        device_in_pieces pieces-acm /dev/ttyACM0
    stop_gadget_device
else
    fact acm no-tty "$(echo /dev/ttyACM* /dev/ttyGS*)"
fi

# The gadget removed while the tool waits for the hash reply, which the
# device does not answer: g_serial is unloaded, which unbinds the gadget
# from its controller, so the host sees the device go and both ends of
# the line are hung up.
if [ -c /dev/ttyACM0 ] && start_gadget_device --answer-first; then
    started=$(now_cs)
    sysquery /dev/ttyACM0 >/tmp/out 2>/tmp/err &
    tool_pid=$!
    if wait_for grep -q "recv $hash_request_text" /tmp/gadget.log; then
        rmmod g_serial
        fact gadget-removed rmmod-status "$?"
    fi
    wait "$tool_pid"
    status=$?
    elapsed=$(( $(now_cs) - started ))
    fact gadget-removed status "$status"
    fact gadget-removed time-cs "$elapsed"
    # The two ways the man page says a run ends when its device goes: the
    # read sees the end as silence, or it fails.
    head -n 1 /expected >/tmp/version-only
    if cmp -s /tmp/out /tmp/version-only; then
        fact gadget-removed case ends-as-silence
    elif [ "$(head -n 1 /tmp/out)" = "$(cat /tmp/version-only)" ] &&
        sed -n 2p /tmp/out | grep -q '^failed read .*[^}]$' &&
        [ "$(tail -c 2 /tmp/out)" = '{}' ] && [ "$(wc -l </tmp/out)" -eq 2 ]; then
        fact gadget-removed case read-failed
    else
        fact gadget-removed case other
    fi
    show_output gadget-removed
    wait "$gadget_pid"
    fact gadget-removed device-status "$?"
    fact gadget-removed device-saw "$(grep -c 'the tty was hung up' /tmp/gadget.log)"
    if wait_for [ ! -e /dev/ttyACM0 ]; then
        fact gadget-removed tty-gone yes
    else
        fact gadget-removed tty-gone no
    fi
fi

# The station's hot-plug, last: its udev does not run during the others.
# shellcheck source=tests/drivers/guest_hotplug.sh
. /hotplug.sh
hotplug

echo "guest: done"
poweroff -f
