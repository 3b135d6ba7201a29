#!/usr/bin/env bash
# Judges the boots of an ARM guest on the PL011: the facts the guest
# printed on its console (console.txt), what the answering device logged
# (answering.log) and the divisors that QEMU traced as the guest set the
# speed (answering.trace). One line per check, "ok ..." or "FAIL ...",
# then timings as information, which nothing asserts: QEMU does not pace
# the line.
#
#   check_pl011.sh LOGS
set -euo pipefail
logs=$1
# shellcheck source=tests/drivers/judge.sh
. "$(dirname "${BASH_SOURCE[0]}")/judge.sh"

# has_words TEXT WORD...: each WORD stands in TEXT.
has_words() {
    local text=$1 word
    shift
    for word in "$@"; do
        case " $text " in
            *" $word "*) ;;
            *) echo "     no '$word' in: $text" >&2; return 1 ;;
        esac
    done
}

# The driver's own line, from stty -g: its cflag has clocal and hupcl.
driver_starts_with_clocal_hupcl() {
    local -a flags
    IFS=: read -r -a flags <<<"$(fact answering settings-before)"
    local clocal_hupcl=0xc00
    is "$(( 0x${flags[2]:-0} & clocal_hupcl ))" "$(( clocal_hupcl ))"
}

# The PL011's divisors from a 24 MHz clock, as QEMU traces them: 9600
# baud (the driver's default) is ibrd 156, fbrd 16; 115200 is ibrd 13,
# fbrd 1, about 115177 baud. The runs find the line at the default and
# leave it at 115200.
divisors() { sed -n 's/.*pl011_baudrate_change.*ibrd: \([0-9]*\), fbrd: \([0-9]*\).*/\1,\2/p' \
    "$logs/answering.trace"; }
speed_set_from_default() {
    local seen first_fast
    seen=$(divisors)
    first_fast=$(grep -nx '13,1' <<<"$seen" | head -n 1 | cut -d: -f1)
    [ -n "$first_fast" ] || { echo "     no 115200 divisor in: $(paste -sd ' ' <<<"$seen")" >&2; return 1; }
    head -n "$first_fast" <<<"$seen" | grep -qx '156,16' ||
        { echo "     no 9600 divisor before 115200 in: $(paste -sd ' ' <<<"$seen")" >&2; return 1; }
    is "$(tail -n 1 <<<"$seen")" '13,1'
}

# The requests as the device received them under the driver's output
# processing: each line feed went out as CR LF, on every run that opened
# the tty (the ten, and the one with clocal back on).
events() { sed -E 's/^[0-9:.]+ (pts\/[0-9]+ )?//' "$logs/$1.log"; }
requests_end_in_cr_lf() {
    is "$(events answering | grep -cxF "recv $version_request_text\\r")" 11 &&
        is "$(events answering | grep -cxF "recv $hash_request_text\\r")" 11 &&
        is "$(events answering | grep -cF "recv $request_start")" 22
}

check "pl011: ten runs print the replies byte for byte with status 0" \
    is "$(fact answering runs-exact-with-status-0)" 10
check "pl011: the driver starts with clocal and hupcl" driver_starts_with_clocal_hupcl
check "pl011: after the runs the guest's stty shows 115200, min 0, time $read_timer_tenths, -icanon -echo" \
    has_words "$(fact answering stty-after)" 115200 "min = 0;" "time = $read_timer_tenths;" -icanon -echo
check "pl011: QEMU saw the divisors go from 9600 to 115200 (ibrd 13, fbrd 1)" \
    speed_set_from_default
check "pl011: the device receives each request ending in CR LF" requests_end_in_cr_lf
check "pl011: a device answering in three pieces gives the replies whole" \
    is "$(fact pieces runs-exact-with-status-0)" 5
check "pl011: a silent device gives empty output and status 0" \
    is "$(fact silent status):$(fact silent output-bytes)" 0:0
check "pl011: a silent device costs about 2 s (1.5 s to 4 s)" \
    between "$(fact silent time-cs)" 150 400
# QEMU's PL011 reports no carrier.
check "pl011: with clocal off and no carrier the open still waits after 3 s" \
    is "$(fact carrier after-3-s)" still-running
check "pl011: the waiting run printed nothing" \
    is "$(fact carrier output-bytes)" 0
check "pl011: with clocal back on, a run prints the replies with status 0" \
    is "$(fact carrier with-clocal-back)" same:0

echo "information, not asserted:"
times=$(sed -n "s/^fact \(answering\|pieces\) run-time-cs //p" "$logs/console.txt" | sort -n)
[ -n "$times" ] && echo "  a run takes $(head -n 1 <<<"$times")0 to $(tail -n 1 <<<"$times")0 ms"
for device in answering pieces silent; do
    echo "  boot and runs against the $device device: $(fact "$device" boot-and-runs-s) s"
done
echo "  logs in $logs"
[ "$failures" -eq 0 ]
