#!/usr/bin/env bash
# The bash completion of sysquery-emulator and sysquery-inventory, sourced
# into this shell and run against the programs as built: "-" offers every
# option of the program's --help and nothing else; every placeholder of a
# value in --help is one that the completion knows, so that an option
# added later is offered with its values or this fails; each option's
# value is completed as its kind says, and each format offered is taken
# by the program. (tests/packaging/completion.sh tests sysquery's.)
# Usage: completion.sh <completion script> <sysquery-emulator> <sysquery-inventory>
set -u
export LC_ALL=C
script=$1 emulator=$2 inventory=$3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dev=$tmp/dev
mkdir -p "$dev/serial/by-id" "$tmp/work"
touch "$dev"/{ttyUSB0,ttyACM0,null} "$tmp/work"/{device.tsv,notes.txt}
cd "$tmp/work" || exit 1

# shellcheck source=/dev/null
source "$script" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for name in sysquery sysquery-emulator sysquery-inventory; do
    complete -p "$name" >/dev/null 2>&1 || fail "$name has no completion"
done

# offered PROGRAM FUNCTION WORDS: what completing the last of WORDS
# offers, sorted, on one line.
offered() {
    local COMP_WORDS COMP_CWORD COMPREPLY=()
    read -r -a COMP_WORDS <<<"$1 $3"
    [[ $3 == *' ' || -z $3 ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    SYSQUERY_COMPLETION_DEVDIR=$dev "$2"
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
}
expect() {
    local got
    got=$(offered "$1" "$2" "$3")
    [ "$got" = "$4" ] || fail "completing '$3' of $1: expected '$4', offered '$got'"
}

# The option lines of --help, as the manual pages' test reads them.
help_lines() { "$1" --help | grep -E '^ +-' | sed -E 's/^ +//; s/  .*//'; }
known_values="FILE PATH TTY FORMAT TEXT MS N BAUD X SECONDS"
for program in "$emulator" "$inventory"; do
    function=_$(basename "$program" | tr - _)
    options=$(help_lines "$program" | grep -oE -- '(--[a-z][a-z-]*|-[A-Za-z])\b' | sort | paste -sd ' ')
    [ -n "$options" ] || fail "$program --help lists no option"
    expect "$program" "$function" "-" "$options"
    for value in $(help_lines "$program" | grep -oE ' [A-Z]+$'); do
        [[ " $known_values " == *" $value "* ]] ||
            fail "$program --help has a value $value that the completion does not know"
    done
done

# devices first, then file names where no device fits
ttys="$dev/ttyACM0 $dev/ttyUSB0"
files="device.tsv notes.txt"
expect "$emulator" _sysquery_emulator "--record "            "$files"
expect "$emulator" _sysquery_emulator "--replay dev"         "device.tsv"
expect "$emulator" _sysquery_emulator "--through "           "$ttys"
expect "$emulator" _sysquery_emulator "--tty $dev/ttyU"      "$dev/ttyUSB0"
expect "$emulator" _sysquery_emulator "--link no"            "notes.txt"
expect "$emulator" _sysquery_emulator "--log-format "        "text tsv"
expect "$emulator" _sysquery_emulator "--log-format t"       "text tsv"
expect "$emulator" _sysquery_emulator "--delay "             ""
expect "$emulator" _sysquery_emulator "--version-reply "     ""
expect "$emulator" _sysquery_emulator "--runs 1 --qu"        "--quiet"
expect "$emulator" _sysquery_emulator "--log-format = "      "text tsv"
expect "$emulator" _sysquery_emulator "--record = dev"       "device.tsv"
expect "$inventory" _sysquery_inventory ""                   "$ttys"
expect "$inventory" _sysquery_inventory "--timeout "         ""
expect "$inventory" _sysquery_inventory "-t 3 "              "$ttys"
expect "$inventory" _sysquery_inventory "--ti"               "--timeout"
expect "$inventory" _sysquery_inventory "--append "          "$files"
expect "$inventory" _sysquery_inventory "--append notes.txt " "$ttys"
expect "$inventory" _sysquery_inventory "--by"               "--by-id"
expect "$inventory" _sysquery_inventory "-- -"               ""
expect "$inventory" _sysquery_inventory "$dev/ttyUSB0 $dev/ttyA" "$dev/ttyACM0"
for format in $(offered "$emulator" _sysquery_emulator "--log-format "); do
    "$emulator" --log-format "$format" --version >/dev/null ||
        fail "the emulator refuses the format $format that the completion offers"
done

((failures == 0)) && echo "the completions offer every option and value of" \
    "$(basename "$emulator") and $(basename "$inventory")"
exit $((failures > 0))
