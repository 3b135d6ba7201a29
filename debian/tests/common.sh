# Sourced by the tests: a scratch folder, the installed programs, and
# emulated devices that are stopped when the test ends.
# shellcheck shell=sh
set -eu
export LC_ALL=C.UTF-8
tmp=${AUTOPKGTEST_TMP:-$(mktemp -d)}
# The devices still running at the end are stopped (device runs in the
# command substitution that takes its path: it leaves its id in a file).
stop_devices() {
    for id in "$tmp"/*.id; do
        if [ -f "$id" ]; then
            kill "$(cat "$id")" 2>/dev/null || true
        fi
    done
}
trap stop_devices EXIT

# installed NAME: NAME must be the packaged program in /usr/bin.
installed() {
    [ "$(command -v "$1")" = "/usr/bin/$1" ] || { echo "FAIL: $1 is not /usr/bin/$1"; exit 1; }
}

# device NAME [OPTION...]: starts an emulated device with the OPTIONs,
# its log in $tmp/NAME.log and its process id in $tmp/NAME.id (the
# emulator removes its own pid file when it exits); prints the path it is
# reached at.
device() {
    name=$1
    shift
    if ! path=$(sysquery-emulator --background --pid-file "$tmp/$name.pid" "$@" 2>"$tmp/$name.log"); then
        echo "FAIL: the device $name did not start:" >&2
        cat "$tmp/$name.log" >&2
        exit 1
    fi
    cp "$tmp/$name.pid" "$tmp/$name.id"
    echo "$path"
}

# same EXPECTED_FILE GOT_FILE WHAT: the two files hold the same bytes.
same() {
    if ! cmp -s "$1" "$2"; then
        echo "FAIL: $3: expected, then got:"
        od -c "$1"
        od -c "$2"
        exit 1
    fi
}

# The emulator's default replies.
# shellcheck disable=SC2034 # used by the tests that source this file
version_reply='{"system":{"version":"2.4.1"}}'
# shellcheck disable=SC2034
hash_reply='{"system":{"hash":"3ce56a02f02db38924bbfc966ed321c1bd327e73"}}'
