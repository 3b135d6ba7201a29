#!/usr/bin/env bash
# Judges one boot of the driver test: the facts the guest printed on its
# console (console.txt) and what the devices logged (NAME.log; the
# gadget's device, inside the guest, as acm.log from its console lines).
# One line per check, "ok ..." or "FAIL ...", then timings as
# information, which nothing asserts: QEMU does not pace the line.
#
#   check_facts.sh LOGS
set -euo pipefail
logs=$1
# shellcheck source=tests/drivers/judge.sh
. "$(dirname "${BASH_SOURCE[0]}")/judge.sh"

sed -n 's/^acm-log //p' "$logs/console.txt" >"$logs/acm.log"

# A device's log without its timestamps, and without the name of the pty
# that an emulator of the host puts before each event.
events() { sed -E 's/^[0-9:.]+ (pts\/[0-9]+ )?//' "$logs/$1.log"; }
version_request="recv $version_request_text"
hash_request="recv $hash_request_text"

# The line as the device saw it: the driver's default speed when the guest
# wrote under its defaults, and 115200 8N1 by the first request.
line_before_first_request() {
    local device=$1 seen
    seen=$(events "$device" |
        awk -v stop="$version_request" 'index($0, stop) == 1 { print; exit } { print }' |
        grep '^line ')
    grep -qx 'line 9600 8N1' <<<"$seen" &&
        is "$(tail -n 1 <<<"$seen")" 'line 115200 8N1'
}

# The requests as the device received them under the driver's output
# processing: each line feed went out as CR LF, on every run.
requests_end_in_cr_lf() {
    local device=$1 versions
    versions=$(events "$device" | grep -cxF "$version_request\\r" || true)
    between "$versions" 20 1000 &&
        is "$(events "$device" | grep -cxF "$hash_request\\r")" "$versions" &&
        is "$(events "$device" | grep -cF "recv $request_start")" $((2 * versions))
}

# What one run changed of the driver's settings (stty -g: iflag, oflag,
# cflag, lflag, then the control characters): the speed to 115200,
# ICANON and ECHO off, VMIN 0 and VTIME the read timer. CLOCAL, HUPCL, OPOST, ONLCR,
# ICRNL and IXON are therefore as the driver had them.
only_the_setup_changed() {
    local before after
    IFS=: read -r -a before <<<"$(fact "$1" settings-before)"
    IFS=: read -r -a after <<<"$(fact "$1" settings-after)"
    if [ "${#before[@]}" -le 10 ] || [ "${#before[@]}" -ne "${#after[@]}" ]; then
        echo "     no settings read" >&2
        return 1
    fi
    local cbaud=0x100f b115200=0x1002 icanon_echo=0xa vtime=5 vmin=6 i
    is "${after[0]}" "${before[0]}" && is "${after[1]}" "${before[1]}" &&
        is "$(( 0x${after[2]} & ~cbaud ))" "$(( 0x${before[2]} & ~cbaud ))" &&
        is "$(( 0x${after[2]} & cbaud ))" "$(( b115200 ))" &&
        is "$(( 0x${after[3]} ))" "$(( 0x${before[3]} & ~icanon_echo ))" &&
        is "${after[4 + vmin]}" 0 && is "${after[4 + vtime]}" "$(printf %x "$read_timer_tenths")" || return 1
    for ((i = 4; i < ${#before[@]}; ++i)); do
        [ "$i" -eq $((4 + vmin)) ] || [ "$i" -eq $((4 + vtime)) ] ||
            is "${after[i]}" "${before[i]}" || return 1
    done
}

# The driver's defaults themselves, which the man page describes.
driver_defaults_as_described() {
    local -a flags
    IFS=: read -r -a flags <<<"$(fact "$1" settings-before)"
    local clocal_hupcl=0xc00 opost_onlcr=0x5 icrnl_ixon=0x500
    is "$(( 0x${flags[2]} & clocal_hupcl ))" "$(( clocal_hupcl ))" &&
        is "$(( 0x${flags[1]} & opost_onlcr ))" "$(( opost_onlcr ))" &&
        is "$(( 0x${flags[0]} & icrnl_ixon ))" "$(( icrnl_ixon ))"
}

# Each driver's tty in the guest, its name and its answering device. The
# gadget's device sees only its own end's settings, not the speed that
# the host set: the line as the device saw it is judged on the other two.
for driver in ttyS1:8250:ttyS1 ttyUSB:ftdi_sio:usb1 ttyACM:cdc_acm:acm; do
    IFS=: read -r tty name device <<<"$driver"
    check "$name: twenty runs print the replies byte for byte with status 0" \
        is "$(fact "$tty" runs-exact-with-status-0)" 20
    [ "$device" = acm ] ||
        check "$name: the device sees 115200 8N1 before the first request" \
            line_before_first_request "$device"
    check "$name: the driver starts with clocal hupcl opost onlcr icrnl ixon" \
        driver_defaults_as_described "$tty"
    check "$name: a run changes only the speed, icanon, echo, min and time" \
        only_the_setup_changed "$tty"
    check "$name: the device receives each request ending in CR LF" \
        requests_end_in_cr_lf "$device"
done

for names in 8250:8250 ftdi:ftdi_sio acm:cdc_acm; do
    IFS=: read -r name driver <<<"$names"
    check "$driver: a silent device gives empty output and status 0" \
        is "$(fact "silent-$name" status):$(fact "silent-$name" output-bytes)" 0:0
    # Its two silence budgets (2 s), from three quarters of that to twice.
    check "$driver: a silent device costs about $((silent_run_cs / 100)) s" \
        between "$(fact "silent-$name" time-cs)" $((silent_run_cs * 3 / 4)) $((2 * silent_run_cs))
    check "$driver: a device answering in three pieces gives the replies whole" \
        is "$(fact "pieces-$name" runs-exact-with-status-0)" 5
done

check "ftdi_sio: the adapter is unplugged while the tool waits for the hash reply" \
    [ -e "$logs/unplugged" ]
check "ftdi_sio: unplugged, the tool prints the version reply and nothing more" \
    is "$(fact unplug output)" version-reply-only
check "ftdi_sio: unplugged, the tool ends with status 0" \
    is "$(fact unplug status)" 0
# A run whose hash reply is silence takes the silence budget (1 s): ending
# half a read timer sooner, it was ended by the unplug, whose reads find
# the tty hung up at once.
spent_before_budget_cs=$((silence_budget_cs - read_timer_tenths * 10 / 2))
check "ftdi_sio: unplugged, the tool ends before its silence budget is spent" \
    between "$(fact unplug time-cs)" 0 "$spent_before_budget_cs"
check "ftdi_sio: the unplugged adapter's tty goes away" \
    is "$(fact unplug tty-gone)" yes
check "ftdi_sio: after re-plugging, a run prints the replies with status 0" \
    is "$(fact replug output):$(fact replug status)" same:0

check "8250: with clocal off and no carrier the open still waits after 3 s" \
    is "$(fact carrier-8250 after-3-s)" still-running
check "8250: the waiting run printed nothing" \
    is "$(fact carrier-8250 output-bytes)" 0
check "8250: with clocal off and no carrier the recorder's open waits too, pathless" \
    is "$(fact record-carrier-8250 after-3-s):$(fact record-carrier-8250 path-bytes)" \
    still-running:0
check "8250: with clocal back on, a run prints the replies with status 0" \
    is "$(fact carrier-8250 with-clocal-back)" same:0
check "ftdi_sio: with clocal off the open does not wait: replies, status 0" \
    is "$(fact carrier-ftdi after-3-s):$(fact carrier-ftdi output):$(fact carrier-ftdi status)" \
    ended:same:0

# Recorded through the 8250 from the device that answers in three pieces,
# and replayed in the guest with no device at all.
check "8250: recorded through the driver, the tool prints the replies with status 0" \
    is "$(fact record-8250 live):$(fact record-8250 recorder-status)" same:0:0
check "8250: the recording holds the replies in the pieces the driver delivered" \
    between "$(fact record-8250 pieces)" 6 1000
check "8250: the recording replays with the tool's output identical to the live run" \
    is "$(fact record-8250 replay):$(fact record-8250 player-status)" same:0:0
check "8250: the replay sends the recorded pieces, one write each" \
    is "$(fact record-8250 replayed-pieces)" "$(fact record-8250 pieces)"

check "cdc_acm: the gadget is removed while the tool waits for the hash reply" \
    is "$(fact gadget-removed rmmod-status)" 0
# The man page's two ways: the read sees the end as silence, or it fails.
man_page_case() {
    case $1 in
        ends-as-silence | read-failed) ;;
        *) echo "     got '$1', wanted ends-as-silence or read-failed" >&2; return 1 ;;
    esac
}
gadget_case=$(fact gadget-removed case)
check "cdc_acm: gadget removed, the tool prints what the man page says" \
    man_page_case "$gadget_case"
check "cdc_acm: gadget removed, the tool ends with status 0" \
    is "$(fact gadget-removed status)" 0
check "cdc_acm: gadget removed, the tool ends before its silence budget is spent" \
    between "$(fact gadget-removed time-cs)" 0 "$spent_before_budget_cs"
check "cdc_acm: gadget removed, the device is hung up and ends with status 1" \
    is "$(fact gadget-removed device-saw):$(fact gadget-removed device-status)" 1:1
check "cdc_acm: the removed gadget's ttyACM0 goes away" \
    is "$(fact gadget-removed tty-gone)" yes

# shellcheck source=tests/drivers/check_hotplug.sh
. "$(dirname "${BASH_SOURCE[0]}")/check_hotplug.sh"

echo "information, not asserted:"
echo "  gadget removed mid-run: the man page's case '$gadget_case'"
echo "  station: the pulled board's record: $(fact plug-pulled record)"
echo "  station: the hot-plug part took $(fact hotplug time-cs)0 ms"
for tty in ttyS1 ttyUSB ttyACM; do
    times=$(sed -n "s/^fact $tty run-time-cs //p" "$logs/console.txt" | sort -n)
    [ -n "$times" ] && echo "  $tty: a run takes $(head -n 1 <<<"$times")0 to $(tail -n 1 <<<"$times")0 ms"
done
echo "  unplugged run: $(fact unplug time-cs)0 ms; stderr: '$(fact unplug stderr)'"
echo "  8250 open waiting for carrier in: $(fact carrier-8250 waits-in)"
echo "  the recorder's open waiting for carrier in: $(fact record-carrier-8250 waits-in)"
echo "  logs in $logs"
[ "$failures" -eq 0 ]
