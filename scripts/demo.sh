#!/bin/bash
# One-command demo: builds sysquery and the device emulator, lets sysquery
# query the emulated device once, and shows what sysquery printed, its exit
# status, and the device's side of the exchange. Exits with sysquery's
# status.
#   scripts/demo.sh            query the emulator
#   scripts/demo.sh /dev/ttyX  query a real device instead
set -eu

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
device=${1:-}
. scripts/deps.sh
ensure_packages cmake make g++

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
echo "Building ${targets[*]} in build/ ..."
if ! { cmake -S . -B build && cmake --build build --target "${targets[@]}"; } \
        >"$work/build.log" 2>&1; then
    cat "$work/build.log"
    echo "demo: the build failed" >&2
    exit 1
fi

if [ -z "$device" ]; then
    # One run, then the emulator exits by itself; the timeout is a backstop.
    timeout 30 build/emulator/sysquery-emulator --runs 1 \
        >"$work/tty" 2>"$work/device.log" &
    emulator_pid=$!
    for _ in $(seq 100); do
        grep -q . "$work/tty" 2>/dev/null && break
        sleep 0.1
    done
    device=$(head -n 1 "$work/tty")
    if [ -z "$device" ]; then
        cat "$work/device.log" >&2
        echo "demo: the emulator printed no tty" >&2
        exit 1
    fi
    echo "The emulated device is on $device."
fi

echo
echo "\$ build/src/sysquery $device"
status=0
timeout 10 build/src/sysquery "$device" >"$work/out" 2>"$work/err" \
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
