#!/usr/bin/env bash
# examples/ansible/playbook.yml with ansible-playbook against inventory
# hosts that are all this machine (connection local), each with emulated
# devices of its own: the gathered file must hold every record of every
# host in inventory order; a host whose ttys are a string fails with a
# message, and a device that did not run, or gave no reply, fails its
# host unless allowed; the localhost recipe of the README, from a
# directory of the caller's, with a read-only copy of the playbook.
# Usage: ansible.sh PLAYBOOK SYSQUERY-INVENTORY EMULATOR
set -euo pipefail
playbook=$1 inventory=$2 emulator=$3
. "$(dirname "${BASH_SOURCE[0]}")/devices.sh"
require ansible-playbook jq

dir=$(mktemp -d)
trap 'stop_devices; rm -rf "$dir"' EXIT
export ANSIBLE_HOME=$dir/ansible ANSIBLE_LOCAL_TEMP=$dir/ansible/tmp \
    ANSIBLE_REMOTE_TEMP=$dir/ansible/tmp ANSIBLE_NOCOLOR=1

# add_host HOST ALLOW: starts HOST's devices (one tty cannot be opened),
# adds HOST with its ttys to $hosts and its records to expected.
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
    expected+=("{\"host\":\"$host\",\"tty\":\"$tty\",\"status\":2,\"version\":null,\"hash\":null,\"error\":\"Failed to open device\",\"reason\":\"ENOENT: No such file or directory\"}")
    hosts=$(jq -c --arg host "$host" --arg program "$inventory" --argjson allow "$2" '.[$host] = {
        ansible_connection: "local", ansible_python_interpreter: "/usr/bin/python3",
        sysquery_inventory: $program, allow_failed_devices: $allow, ttys: $ARGS.positional}' \
        --args "${ttys[@]}" <<<"$hosts")
}

hosts='{}' expected=()
add_host rack-a true
add_host rack-b true
jq -n --argjson hosts "$hosts" '{all: {hosts: $hosts}}' >"$dir/hosts.yml"
ansible-playbook -i "$dir/hosts.yml" "$playbook" -e records="$dir/records.jsonl"
diff <(printf '%s\n' "${expected[@]}") <(jq -c -a . "$dir/records.jsonl")
echo "the gathered file holds every host's records exactly"

# A device down that is not allowed fails its host, and so the play.
jq -c '.all.hosts["rack-b"].allow_failed_devices = false' "$dir/hosts.yml" >"$dir/strict.yml"
if ansible-playbook -i "$dir/strict.yml" "$playbook" -e records="$dir/strict.jsonl" >"$dir/strict.log" 2>&1; then
    echo "FAIL: a device that did not run left the play green"; cat "$dir/strict.log"; exit 1
fi
grep -q "has no such tty: status 2" "$dir/strict.log" ||
    { echo "FAIL: the failing device is not reported"; cat "$dir/strict.log"; exit 1; }
grep -qE "rack-a +: ok=[0-9]+ +changed=[0-9]+ +unreachable=0 +failed=0" "$dir/strict.log" ||
    { echo "FAIL: the allowed host did not pass"; cat "$dir/strict.log"; exit 1; }
echo "a device that did not run fails its host unless allowed"

# ttys as a string, as an INI inventory gives them: the host fails, saying why.
printf '[all]\nrack-c ansible_connection=local ansible_python_interpreter=/usr/bin/python3 sysquery_inventory=%s ttys=/dev/ttyUSB0\n' \
    "$inventory" >"$dir/hosts.ini"
if ansible-playbook -i "$dir/hosts.ini" "$playbook" -e records="$dir/ini.jsonl" >"$dir/ini.log" 2>&1; then
    echo "FAIL: ttys given as a string left the play green"; cat "$dir/ini.log"; exit 1
fi
grep -q "ttys must be a list of tty paths" "$dir/ini.log" ||
    { echo "FAIL: no message for ttys given as a string"; cat "$dir/ini.log"; exit 1; }
echo "ttys given as a string fail the host with a message"

# The localhost recipe, from a directory of the caller's, with a read-only
# copy of the playbook as a package installs it: a relative records path
# lands in the caller's directory and nothing is written beside the copy.
mkdir "$dir/packaged" "$dir/caller"
cp "$playbook" "$dir/packaged/playbook.yml"
chmod 0444 "$dir/packaged/playbook.yml"
chmod 0555 "$dir/packaged"
start_device "$emulator" "$dir/local answers" --version-reply=v-local --hash-reply=h-local
(cd "$dir/caller" && ansible-playbook -i localhost, -c local "$dir/packaged/playbook.yml" \
    -e records=fleet.jsonl -e sysquery_inventory="$inventory" \
    -e "{\"ttys\": [\"$dir/local answers\"]}") >"$dir/local.log" 2>&1 ||
    { echo "FAIL: the localhost recipe failed"; cat "$dir/local.log"; exit 1; }
diff <(echo "{\"host\":\"localhost\",\"tty\":\"$dir/local answers\",\"status\":0,\"version\":\"v-local\\n\",\"hash\":\"h-local\\n\"}") \
    <(jq -c -a . "$dir/caller/fleet.jsonl") ||
    { echo "FAIL: the relative records path is not the caller's"; exit 1; }
[ "$(ls -A "$dir/packaged")" = playbook.yml ] ||
    { echo "FAIL: something was written beside the playbook:"; ls -A "$dir/packaged"; exit 1; }
# Without PWD a relative path has no directory: the play says so and
# writes nothing.
if (cd "$dir/caller" && env -u PWD ansible-playbook -i localhost, -c local "$dir/packaged/playbook.yml" \
    -e records=nowhere.jsonl -e sysquery_inventory="$inventory" \
    -e "{\"ttys\": [\"$dir/local answers\"]}") >"$dir/nopwd.log" 2>&1; then
    echo "FAIL: a relative records path without PWD left the play green"; cat "$dir/nopwd.log"; exit 1
fi
grep -q "PWD is not set" "$dir/nopwd.log" && ! [ -e "$dir/caller/nowhere.jsonl" ] &&
    ! [ -e "$dir/packaged/nowhere.jsonl" ] && ! [ -e /nowhere.jsonl ] ||
    { echo "FAIL: no message, or a file written, without PWD"; cat "$dir/nopwd.log"; exit 1; }
chmod 0755 "$dir/packaged"
echo "the localhost recipe writes a relative records path where it is run, and only there"

# A device that hangs up at the first request: status 0, neither reply
# (null, or empty where the hang-up reached the read first). It fails its host unless allowed.
start_device "$emulator" "$dir/local hangs up" --hangup-after=1
for allow in false true; do
    if (cd "$dir/caller" && ansible-playbook -i localhost, -c local "$playbook" \
        -e records=hangup.jsonl -e sysquery_inventory="$inventory" \
        -e "{\"ttys\": [\"$dir/local hangs up\"], \"allow_failed_devices\": $allow}") \
        >"$dir/hangup.log" 2>&1; then passed=true; else passed=false; fi
    [ "$passed" = "$allow" ] ||
        { echo "FAIL: neither reply, allowed=$allow, play passed=$passed"; cat "$dir/hangup.log"; exit 1; }
    [ "$allow" = true ] || grep -q "local hangs up: no reply" "$dir/hangup.log" ||
        { echo "FAIL: the device with no reply is not reported"; cat "$dir/hangup.log"; exit 1; }
done
echo "a record with neither reply fails its host unless allowed"
