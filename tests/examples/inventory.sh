#!/usr/bin/env bash
# examples/inventory against 64 emulated devices at once, some of them
# misbehaving, and two ttys that cannot be opened: every record must be
# exactly what the device sent, the exit status must say that some tty
# failed, and a run over the good devices alone must succeed.
# Usage: inventory.sh INVENTORY SYSQUERY EMULATOR parallel|xargs
set -euo pipefail
inventory=$1 sysquery=$2 emulator=$3 runner=$4
. "$(dirname "${BASH_SOURCE[0]}")/devices.sh"
require jq iconv
[ "$runner" = xargs ] || require parallel

dir=$(mktemp -d)
trap 'stop_devices; rm -rf "$dir"' EXIT

# How each kind of device behaves, and the record's version and hash as
# JSON string contents; @ is the device's number, which makes every
# device's replies its own. A hang-up has two outcomes, as the kernel
# takes the tty down before or after the tool's read: the read fails, or
# it sees the end of the line (an empty reply) and the next write fails;
# the second pair of fields is the other outcome.
kinds='answers at once|--version-reply={"v":"@"} --hash-reply={"h":"@"}|{\"v\":\"@\"}\n|{\"h\":\"@\"}\n
answers in three pieces|--pieces=3 --piece-gap=40 --version-reply=version-@ --hash-reply=hash-@|version-@\n|hash-@\n
answers late, with a backslash|--delay=300 --version-reply=late-@ --hash-reply=a\\b-@|late-@\n|a\\b-@\n
stays silent|--silent||
hangs up at the first request|--hangup-after=1|failed read Input/output error\n{}|{}|{}|
sends bytes above 0x7f|--version-reply=caf\xe9-@\xff\x80 --hash-reply=\xc3\xa9-@|caf\u00e9-@\u00ff\u0080\n|\u00c3\u00a9-@\n
sends control bytes|--version-reply=\x01\x1b[0m\t@\x7f\x02z --hash-reply=cr\r@|\u0001\u001b[0m\t@\u007f\u0002z\n|cr\r@\n
answers only the version|--answer-first --version-reply=first-@|first-@\n|
ends its replies in silence|--no-newline --version-reply=v@ --hash-reply=h@|v@h@|'
mapfile -t kind_lines <<<"$kinds"

ttys=() expected=() or_else=()
for i in $(seq 64); do
    IFS='|' read -r what options version hash other_version other_hash <<<"${kind_lines[(i - 1) % ${#kind_lines[@]}]//@/$i}"
    read -ra options <<<"$options"
    tty="$dir/device $i 'of 64'"
    start_device "$emulator" "$tty" "${options[@]}"
    ttys+=("$tty")
    expected+=("{\"tty\":\"$tty\",\"status\":0,\"version\":\"$version\",\"hash\":\"$hash\"}")
    or_else+=("${expected[-1]}")
    [ -z "$other_version" ] ||
        or_else[-1]="{\"tty\":\"$tty\",\"status\":0,\"version\":\"$other_version\",\"hash\":\"$other_hash\"}"
    echo "$tty: $what"
done
for tty in "$dir/no such tty" /dev/null; do
    ttys+=("$tty")
    expected+=("{\"tty\":\"$tty\",\"status\":2,\"version\":\"\",\"hash\":\"\"}")
    or_else+=("${expected[-1]}")
done

# same_records FILE FIRST COUNT: FILE holds the records of ttys FIRST to
# FIRST + COUNT - 1, each one of its expected outcomes.
same_records() {
    local records i ok=0
    mapfile -t records <"$1"
    [ ${#records[@]} -eq "$3" ] || { echo "${#records[@]} records, not $3"; ok=1; }
    for ((i = $2; i < $2 + $3; i++)); do
        [ "${records[i - $2]-}" = "${expected[i]}" ] || [ "${records[i - $2]-}" = "${or_else[i]}" ] ||
            { printf 'want %s\n got %s\n' "${expected[i]}" "${records[i - $2]-}"; ok=1; }
    done
    return "$ok"
}

status=0
SYSQUERY=$sysquery INVENTORY_RUNNER=$runner "$inventory" "${ttys[@]}" \
    >"$dir/records" 2>"$dir/errors" || status=$?
failures=0
same_records "$dir/records" 0 66 || failures=1
[ "$status" -eq 2 ] || { echo "exit status $status, not 2"; failures=1; }
grep -qxF "$dir/no such tty: Failed to open device" "$dir/errors" ||
    { echo "no message names the tty that could not be opened:"; cat "$dir/errors"; failures=1; }

# The devices that answered, again, on their own: nothing failed.
status=0
SYSQUERY=$sysquery INVENTORY_RUNNER=$runner "$inventory" "${ttys[@]:0:3}" \
    >"$dir/again" || status=$?
same_records "$dir/again" 0 3 || failures=1
[ "$status" -eq 0 ] || { echo "exit status $status over answering devices, not 0"; failures=1; }

[ "$failures" -eq 0 ] && echo "all 66 records exact, exit statuses right ($runner)"
exit "$failures"
