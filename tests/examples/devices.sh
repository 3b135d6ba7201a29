# shellcheck shell=bash
# Sourced by the tests of examples/: emulated devices that stay up until
# the test ends, each reached through a link of its own.

device_pids=()
# stop_devices: ends the devices this test started, by their process ids.
stop_devices() {
    [ ${#device_pids[@]} -eq 0 ] || kill "${device_pids[@]}" 2>/dev/null || true
    [ ${#device_pids[@]} -eq 0 ] || wait "${device_pids[@]}" 2>/dev/null || true
}

# start_device EMULATOR LINK [OPTION...]: starts a device with LINK naming
# its tty (its log in LINK.log) and returns once LINK leads to the tty.
start_device() {
    local emulator=$1 link=$2
    "$emulator" --link "$link" "${@:3}" >/dev/null 2>"$link.log" &
    device_pids+=($!)
    until [ -e "$link" ]; do
        kill -0 "$!" 2>/dev/null || { echo "device $link did not start:" >&2; cat "$link.log" >&2; return 1; }
        sleep 0.01
    done
}

# require COMMAND...: each command is there, or the test cannot run: in
# CI that is a failure, elsewhere a skip.
require() {
    local command
    for command in "$@"; do
        command -v "$command" >/dev/null && continue
        echo "$command is missing (scripts/test.sh installs it)"
        [ "${CI:-}" = true ] && exit 1
        exit 77
    done
}
