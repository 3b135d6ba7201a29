#!/usr/bin/env bash
# The bash completion of sysquery, sourced into this shell and run against
# a temporary directory of fake device names that stands in for /dev.
# Usage: completion.sh <completion script>
set -u
export LC_ALL=C

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dev=$tmp/dev
mkdir -p "$dev/serial/by-id" "$dev/pts" "$tmp/empty" "$tmp/work/logs"
touch "$dev"/{ttyUSB0,ttyUSB1,ttyACM0,ttyS0,ttyS1,tty0,tty1,null,sda} \
    "$dev/pts/3" "$tmp/work/notes.txt"
ln -s ../../ttyUSB0 "$dev/serial/by-id/usb-Adapter_Serial_A1-if00-port0"
by_id=$dev/serial/by-id/usb-Adapter_Serial_A1-if00-port0

# shellcheck source=/dev/null
source "$1" || exit 1
complete -p sysquery | grep -q -- '-F _sysquery' \
    || { echo "FAIL: sysquery has no completion"; exit 1; }

failures=0
# expect DEVDIR WORDS EXPECTED: completing the last of WORDS (after
# "sysquery") with DEVDIR as /dev offers EXPECTED, in sorted order (file
# names come in directory order).
expect()
{
    local COMP_WORDS COMP_CWORD COMPREPLY
    read -r -a COMP_WORDS <<<"sysquery $2"
    [[ $2 == *' ' || -z $2 ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    SYSQUERY_COMPLETION_DEVDIR=$1 _sysquery
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')
    if [[ $got != "$3" ]]; then
        echo "FAIL: completing '$2' with devices in $1"
        echo "  expected: $3"
        echo "  offered:  $got"
        failures=$((failures + 1))
    fi
}

cd "$tmp/work" || exit 1
# devdir      typed                    offered
expect "$dev" ""                       "$by_id $dev/ttyACM0 $dev/ttyS0 $dev/ttyS1 $dev/ttyUSB0 $dev/ttyUSB1"
expect "$dev" "$dev/ttyU"              "$dev/ttyUSB0 $dev/ttyUSB1"
expect "$dev" "$dev/ttyS"              "$dev/ttyS0 $dev/ttyS1"
expect "$dev" "$dev/serial/"           "$by_id"
expect "$dev" "$dev/pts/"              "$dev/pts/3"
expect "$dev" "$dev/nu"                "$dev/null"
expect "$dev" "not"                    "notes.txt"
expect "$tmp/empty" ""                 "logs notes.txt"
expect "$dev" "$dev/ttyUSB0 "          ""
expect "$dev" "$dev/ttyUSB0 $dev/tty"  ""

((failures == 0)) && echo "all completions as expected"
exit $((failures > 0))
