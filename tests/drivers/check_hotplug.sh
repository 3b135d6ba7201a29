# Sourced by check_facts.sh: judges the station's hot-plug
# (guest_hotplug.sh), one "ok ..." or "FAIL ..." line per check, with
# judge.sh's check, is and fact, and the logs of the boot.
# shellcheck shell=bash

# A reply as a record holds it: a JSON string, line feed and all.
json_reply() {
    local text=${1//\\/\\\\}
    printf '"%s\\n"' "${text//\"/\\\"}"
}
# The expected record of a board on the gadget's stable name.
record_of() {
    local name
    name=$(fact plug-answer-1 by-id)
    printf '{"tty":"/dev/serial/by-id/%s","status":%s,"version":%s,"hash":%s%s}' \
        "$name" "$1" "$2" "$3" "${4:-}"
}
answering_version=$(json_reply "$(sed -n 1p "$SYSQUERY_LINE_BYTES_DIR/answering_device.out")")
answering_hash=$(json_reply "$(sed -n 2p "$SYSQUERY_LINE_BYTES_DIR/answering_device.out")")
unit_deadline_s=10

# What udev made of the gadget's tty at the plug: the rule's properties,
# the dialout group of 50-udev-default.rules and the by-id link of
# 60-serial.rules, gone again at the unplug.
udev_processed() {
    is "$(fact "plug-$1" mm-ignore)" 1 &&
        is "$(fact "plug-$1" wants)" sysquery-record@ttyACM0.service &&
        [[ $(fact "plug-$1" tags) == *:systemd:* ]] &&
        is "$(fact "plug-$1" group)" dialout &&
        [[ $(fact "plug-$1" by-id) == usb-Linux_*_Gadget_Serial_*-if00 ]] &&
        is "$(fact "plug-$1" by-id-after-unplug)" none
}
# The unit's end and the one record it appended.
kept_one_record() {
    local plug=$1 status=$2 unit=$3 record=$4
    is "$(fact "plug-$plug" status):$(fact "plug-$plug" unit)" "$status:$unit" &&
        is "$(fact "plug-$plug" stdout-bytes)" 0 &&
        is "$(fact "plug-$plug" appended-lines)" 1 &&
        is "$(fact "plug-$plug" appended-bytes)" $((${#record} + 1)) &&
        is "$(fact "plug-$plug" record)" "$record"
}
# The man page's two ends of a board that goes during its hash reply,
# each with its reason: the read sees the end as silence, and the line's
# check after it finds it hung up; or the read fails.
pulled_record_as_described() {
    local silence failed
    silence=$(record_of 0 "$answering_version" '""' \
        ',"error":"Line hung up","reason":"EIO: Input/output error"')
    failed=$(record_of 0 "$answering_version" null \
        ',"error":"failed read Input/output error","reason":"EIO: Input/output error"')
    case $(fact plug-pulled record) in
        "$silence") kept_one_record pulled 0 success "$silence" ;;
        "$failed") kept_one_record pulled 0 success "$failed" ;;
        *) echo "     got '$(fact plug-pulled record)'" >&2; return 1 ;;
    esac
}

plugs=(answer-1 answer-2 answer-3 id-path unfinished silent pulled full-disk)
for plug in "${plugs[@]}"; do
    check "station: plug $plug: udev sets the rule's properties, dialout and the by-id link" \
        udev_processed "$plug"
done
# An adapter that udev has processed (its by-id link is there) without a
# property of the rule; 99-systemd.rules tags every serial tty "systemd"
# itself.
left_alone() {
    is "$(fact unmatched "$1")" "mm=:wants=:tags=:systemd:" &&
        [[ $(fact unmatched-by-id "$1") == usb-QEMU_*-if00-port0 ]]
}
for tty in ttyUSB0 ttyUSB1 ttyUSB2 ttyUSB3; do
    check "station: the rule leaves the FTDI adapter's $tty alone" left_alone "$tty"
done
answering=$(record_of 0 "$answering_version" "$answering_hash")
for plug in answer-1 answer-2 answer-3; do
    check "station: plug $plug of an answering board appends its exact record, status 0" \
        kept_one_record "$plug" 0 success "$answering"
done
check "station: the records file is the unit user's, mode 600 (its umask)" \
    is "$(fact plug-answer-1 records-file)" "600 $(sed -n 's/^User=//p' \
        "$(dirname "${BASH_SOURCE[0]}")/../../station/sysquery-record@.service")"
# The example's ID_PATH line alone, on the ID_PATH that udev gave the port.
id_path_rule="SUBSYSTEM==\"tty\", ENV{ID_PATH}==\"$(fact plug-answer-1 id-path)\","
id_path_rule+=" ENV{ID_MM_DEVICE_IGNORE}=\"1\", TAG+=\"systemd\","
id_path_rule+=" ENV{SYSTEMD_WANTS}+=\"sysquery-record@%k.service\""
check "station: the rule's ID_PATH line alone, on the gadget's port, is the station's rule" \
    is "$(fact plug-id-path rule)" "$id_path_rule"
check "station: matched by that rule instead, the board gets its record" \
    kept_one_record id-path 0 success "$answering"
check "station: a board too slow for the deadline: status 124, the unit ends with 2 (success)" \
    kept_one_record unfinished 2 success "$(record_of 124 "$answering_version" null \
        ",\"error\":\"no answer within $unit_deadline_s s\"")"
check "station: that unit ends within its deadline and a small margin" \
    between "$(fact plug-unfinished time-cs)" $((unit_deadline_s * 100)) \
    $((unit_deadline_s * 100 + 200))
check "station: a silent board gets its record of empty replies, status 0" \
    kept_one_record silent 0 success "$(record_of 0 '""' '""')"
check "station: the silent board's unit takes about $((silent_run_cs / 100)) s" \
    between "$(fact plug-silent time-cs)" $((silent_run_cs * 3 / 4)) $((2 * silent_run_cs))
check "station: a board pulled while it is asked for its hash gets its record with the reason" \
    pulled_record_as_described
check "station: the records file on a full disk: the unit fails with status 3" \
    is "$(fact plug-full-disk free-blocks):$(fact plug-full-disk status):$(fact plug-full-disk unit)" \
    0:3:failed
check "station: on the full disk, the journal gets \"Failed to write output. err=No space left on device\"" \
    is "$(fact plug-full-disk stderr)" "Failed to write output. err=No space left on device"
check "station: on the full disk, nothing is appended and the earlier records are intact" \
    is "$(fact plug-full-disk appended-bytes):$(fact plug-full-disk earlier-records)" 0:intact
