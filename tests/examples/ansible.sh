#!/usr/bin/env bash
# examples/ansible/playbook.yml with ansible-playbook against two inventory
# hosts that are both this machine (connection local), each with emulated
# devices of its own and one tty that cannot be opened: the gathered file
# must hold every record of every host, in inventory order, with its host.
# Usage: ansible.sh PLAYBOOK SYSQUERY EMULATOR
set -euo pipefail
playbook=$1 sysquery=$2 emulator=$3
. "$(dirname "${BASH_SOURCE[0]}")/devices.sh"
require ansible-playbook jq iconv

dir=$(mktemp -d)
trap 'stop_devices; rm -rf "$dir"' EXIT
export ANSIBLE_HOME=$dir/ansible ANSIBLE_LOCAL_TEMP=$dir/ansible/tmp \
    ANSIBLE_REMOTE_TEMP=$dir/ansible/tmp ANSIBLE_NOCOLOR=1

# add_host HOST: starts HOST's devices, adds HOST with its ttys to
# $hosts and the records it must give to expected.
add_host() {
    local host=$1 tty ttys=()
    tty="$dir/$host answers"
    start_device "$emulator" "$tty" --version-reply="v-$host" --hash-reply="h-$host"
    ttys+=("$tty")
    expected+=("{\"host\":\"$host\",\"tty\":\"$tty\",\"status\":0,\"version\":\"v-$host\\n\",\"hash\":\"h-$host\\n\"}")
    tty="$dir/$host sends high bytes"
    start_device "$emulator" "$tty" --version-reply="\\xe9-$host\\x7f" --hash-reply="\\x1b-$host"
    ttys+=("$tty")
    expected+=("{\"host\":\"$host\",\"tty\":\"$tty\",\"status\":0,\"version\":\"\\u00e9-$host\\u007f\\n\",\"hash\":\"\\u001b-$host\\n\"}")
    tty="$dir/$host has no such tty"
    ttys+=("$tty")
    expected+=("{\"host\":\"$host\",\"tty\":\"$tty\",\"status\":2,\"version\":\"\",\"hash\":\"\"}")
    hosts=$(jq -c --arg host "$host" --arg sysquery "$sysquery" '.[$host] = {
        ansible_connection: "local", ansible_python_interpreter: "/usr/bin/python3",
        sysquery: $sysquery, ttys: $ARGS.positional}' --args "${ttys[@]}" <<<"$hosts")
}

hosts='{}' expected=()
add_host rack-a
add_host rack-b
jq -n --argjson hosts "$hosts" '{all: {hosts: $hosts}}' >"$dir/hosts.yml"

ansible-playbook -i "$dir/hosts.yml" "$playbook" -e records="$dir/records.jsonl"
diff <(printf '%s\n' "${expected[@]}") <(jq -c -a . "$dir/records.jsonl")
echo "the gathered file holds every host's records exactly"
