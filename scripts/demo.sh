#!/usr/bin/env bash
# Usage: scripts/demo.sh [--] [TTY]      (or --help, -h: this text)
#
# One-command demo: builds sysquery and its device emulator (they need only
# a C++ compiler, CMake and make, installed first where they are missing),
# lets sysquery query the emulated device once, and shows what sysquery
# printed, its exit status, and the device's side of the exchange. Exits
# with sysquery's status.
#   scripts/demo.sh            query the emulator
#   scripts/demo.sh /dev/ttyX  query a real device instead
# Exits 2 for a bad command line.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
answer_help "$@"
# The one argument is the device's path; "--" before it lets the path
# start with a dash.
if [ "${1:-}" = -- ]; then
    shift
elif [[ ${1:-} == -?* ]]; then
    echo "demo: unknown option '$1' (a device path that starts with '-': scripts/demo.sh -- PATH)" >&2
    exit 2
fi
if [ $# -gt 1 ]; then
    echo "demo: one device path at most, not $#" >&2
    exit 2
fi
need_build_root
device=${1:-}
ensure "${build_needs[@]}"

build=$build_root/build
shown=${build#"$PWD"/} # as the user would type it from here
work=$(mktemp -d)
emulator_pid=
cleanup() {
    if [ -n "$emulator_pid" ]; then
        kill "$emulator_pid" 2>/dev/null || true
        wait "$emulator_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

targets=(sysquery)
[ -z "$device" ] && targets+=(sysquery-emulator)
echo "Building ${targets[*]} in $shown/ ..."
if ! { cmake -S "$project_root" -B "$build" &&
       cmake --build "$build" -j "$jobs" --target "${targets[@]}"; } \
        >"$work/build.log" 2>&1; then
    cat "$work/build.log"
    echo "demo: the build failed" >&2
    exit 1
fi

if [ -z "$device" ]; then
    # One run, then the emulator exits by itself; the timeout is a backstop.
    # Its first line is the path of its tty, printed once the tty is ready.
    mkfifo "$work/tty"
    timeout 30 "$build/emulator/sysquery-emulator" --runs 1 \
        >"$work/tty" 2>"$work/device.log" &
    emulator_pid=$!
    # Held open to the end, so that the emulator can always write to it.
    exec 3<"$work/tty"
    read -r -u 3 device || true
    if [ -z "$device" ]; then
        cat "$work/device.log" >&2
        echo "demo: the emulator printed no tty" >&2
        exit 1
    fi
    echo "The emulated device is on $device."
fi

echo
echo "\$ $shown/src/sysquery $device"
status=0
timeout 10 "$build/src/sysquery" "$device" >"$work/out" 2>"$work/err" \
    || status=$?
cat "$work/out"
# A reply need not end in a line feed ("{}" does not); start a fresh line.
if [ -s "$work/out" ] && [ -n "$(tail -c 1 "$work/out")" ]; then
    echo
fi
if [ -s "$work/err" ]; then
    echo "(standard error:)"
    cat "$work/err"
fi
echo "(exit status $status)"

if [ -n "$emulator_pid" ]; then
    wait "$emulator_pid" || true
    emulator_pid=
    echo
    echo "What the device received and sent:"
    sed 's/^/  /' "$work/device.log"
fi
exit "$status"
