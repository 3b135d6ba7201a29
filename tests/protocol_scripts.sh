#!/usr/bin/env bash
# The protocol's values as the build wrote them for the scripts and the
# Python programs (protocol.sh and protocol.py, from src/protocol.h)
# against the ones the tests expect (line_bytes.sh and
# answering_device.out, from tests/support/line_bytes.h): what a script
# sends and waits for is what the tests hold the tool to.
#
#   protocol_scripts.sh PROTOCOL_DIR LINE_BYTES_DIR
# The files sourced are the build's, and their names are set there.
# shellcheck disable=SC1091,SC2154
set -euo pipefail
protocol_dir=$1 line_bytes_dir=$2
failures=0

# same WHAT GOT EXPECTED: a failure unless GOT is EXPECTED.
same() {
    if [ "$2" != "$3" ]; then
        printf 'FAIL %s:\n  got      %s\n  expected %s\n' "$1" "${2//$'\n'/ | }" "${3//$'\n'/ | }"
        failures=$((failures + 1))
    fi
}

names=(version_request_text hash_request_text read_timer_tenths silence_budget_reads
       silence_budget_cs silent_run_cs)
# shellcheck disable=SC2016 # expanded by the shell that sources each file
show='for name in "$@"; do printf "%s=%s\n" "$name" "${!name}"; done'
mapfile -t scripts < <(bash -c ". '$protocol_dir/protocol.sh'; $show" - "${names[@]}")
mapfile -t tests < <(bash -c ". '$line_bytes_dir/line_bytes.sh'; $show" - "${names[@]}")
for i in "${!names[@]}"; do
    same "protocol.sh: ${names[i]}" "${scripts[i]}" "${tests[i]}"
done

# The default replies, as sysquery prints them.
same "protocol.sh: the default replies" \
    "$(. "$protocol_dir/protocol.sh"; printf '%s\n' "$default_version_reply" "$default_hash_reply")" \
    "$(cat "$line_bytes_dir/answering_device.out")"

# protocol.py holds what protocol.sh holds.
python=$(PYTHONPATH=$protocol_dir python3 -B -c '
import protocol as p
print(p.VERSION_REQUEST.endswith("\n") and p.HASH_REQUEST.endswith("\n"))
print(p.VERSION_REQUEST[:-1]); print(p.HASH_REQUEST[:-1])
print(p.READ_TIMER_TENTHS); print(p.SILENCE_BUDGET_READS)
print(round(p.SILENCE_BUDGET_S * 100)); print(p.REPLY_CAPACITY)
print(p.DEFAULT_VERSION_REPLY); print(p.DEFAULT_HASH_REPLY)')
sh=$(. "$protocol_dir/protocol.sh"
    printf '%s\n' True "$version_request_text" "$hash_request_text" "$read_timer_tenths" \
        "$silence_budget_reads" "$silence_budget_cs" "$reply_capacity" \
        "$default_version_reply" "$default_hash_reply")
same "protocol.py against protocol.sh" "$python" "$sh"

[ "$failures" -eq 0 ]
