#!/bin/bash
# Smoke check of sysquery-emulator against the real sysquery: one device
# behaviour per check, each run with timeouts so that nothing hangs.
#   emulator/smoke.sh [BUILD_DIR]     (default: build-emu beside this file)
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-emu}
emulator=$build/emulator/sysquery-emulator
sysquery=$build/src/sysquery
for program in "$emulator" "$sysquery"; do
    [ -x "$program" ] || { echo "missing $program: build first" >&2; exit 2; }
done

work=$(mktemp -d)
emulator_pid=
cleanup() {
    [ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
check() { # NAME CONDITION...
    local name=$1; shift
    if "$@"; then
        passed=$((passed + 1)); echo "ok   $name"
    else
        failed=$((failed + 1)); echo "FAIL $name"
        sed 's/^/     log: /' "$work/log" 2>/dev/null | tail -n 15
    fi
}

# Starts the emulator with the given options; sets $tty from its first line.
start() {
    exec 3< <(exec timeout 30 "$emulator" "$@" 2>"$work/log")
    emulator_pid=$!
    read -r -t 5 tty <&3 || tty=
}
# Runs sysquery once on $1; sets $err, $status, $ms (milliseconds); its
# stdout is in $work/out.
query() {
    local begin=$(date +%s%N)
    timeout 10 "$sysquery" "$1" >"$work/out" 2>"$work/err"
    status=$?
    ms=$(( ($(date +%s%N) - begin) / 1000000 ))
    err=$(cat "$work/err")
}
finish() { # waits for the emulator to exit by itself; sets $emulator_status
    exec 3<&-
    wait "$emulator_pid"; emulator_status=$?
    emulator_pid=
}

version='{"system":{"version":"2.4.1"}}'
hash='{"system":{"hash":"3ce56a02f02db38924bbfc966ed321c1bd327e73"}}'
plain() { printf '%s\n%s\n' "$version" "$hash"; }

start --runs 1
query "$tty"
check "device answers both requests with one line each" \
    test "$(cat "$work/out")" = "$(plain)" -a "$status" = 0
finish
check "device exits 0 after its one run" test "$emulator_status" = 0

start --runs 1 --silent
query "$tty"
check "silent device costs about a second per exchange" \
    test ! -s "$work/out" -a "$ms" -ge 1800 -a "$ms" -lt 4000
finish

start --runs 1 --pieces 3
query "$tty"
check "device answers in three pieces and the replies arrive whole" \
    test "$(cat "$work/out")" = "$(plain)"
finish

start --runs 1 --pieces 2 --piece-gap 1300
query "$tty"
# Whether the first piece of the hash reply joins it depends on timing.
late_piece() { # the hash request came in before the version reply's end
    grep -n -e 'recv {"system":{"get":"hash"}}' -e 'piece 2/2) sion' "$work/log" \
        | head -n 1 | grep -q 'recv'
}
check "late second piece of the version reply starts the hash reply" \
    test "$(head -n 1 "$work/out")" = "$version" -a "$(late_piece && echo y)" = y
finish

start --runs 1 --delay 1500
query "$tty"
check "version reply later than the silence budget becomes the hash reply" \
    test "$(cat "$work/out")" = "$version"
finish

start --runs 1 --answer-first
query "$tty"
check "device that answers only the first request" \
    test "$(cat "$work/out")" = "$version"
finish

start --runs 1 --echo
query "$tty"
check "echoing device: each reply starts with the request" \
    test "$(cat "$work/out")" = "$(printf '%s\n%s\n%s\n%s\n' \
        '{"system":{"get":"version"}}' "$version" '{"system":{"get":"hash"}}' "$hash")"
finish

start --runs 1 --version-reply 'v\x00hidden' --hash-reply '\xff\r\t\\'
query "$tty"
printf 'v\377\r\t\\\n' >"$work/expected"
check "binary replies: printed up to the zero byte, other bytes as sent" \
    cmp -s "$work/out" "$work/expected"
finish

start --runs 1 --no-newline --version-reply ab
query "$tty"
check "reply without a line feed ends after a second of silence" \
    test "$(cat "$work/out")" = "ab${hash}" -a "$ms" -ge 1800
finish

start --runs 2 --flood 10000
query "$tty"; first=$(cat "$work/out")
check "flooding device fills both replies: 8192 bytes" \
    test "$(wc -c <"$work/out")" = 8192
query "$tty"
check "the next run of a flood starts on a clean line" \
    test "$(cat "$work/out")" = "$first"
finish

start --runs 2 --hangup-after 1 --link "$work/dev"
check "link points at the tty" test "$(readlink "$work/dev")" = "$tty"
query "$work/dev"
check "hang-up: the write fails on stderr and the hash exchange prints {}" \
    test "$err" = "Failed write buffer. err=Input/output error" \
    -a "$(tail -c 2 "$work/out")" = "{}"
read -r -t 5 tty2 <&3 || tty2=
check "after a hang-up a fresh tty is printed and linked" \
    test -n "$tty2" -a "$(readlink "$work/dev")" = "$tty2"
query "$work/dev"
finish
check "link is removed at exit" test ! -e "$work/dev" -a ! -L "$work/dev"

start --runs 2 --hangup-after 3
query "$tty"
check "hang-up on the third request: the first run is whole" \
    test "$(cat "$work/out")" = "$(plain)"
query "$tty"
check "hang-up on the third request: the second run fails" \
    test "$err" = "Failed write buffer. err=Input/output error"
finish

start --link "$work/dev"
query "$work/dev"
sleep 0.5
ticks() { awk '{print $14 + $15}' "/proc/$emulator_pid/stat"; }
t0=$(ticks); sleep 1; t1=$(ticks)
check "idle device uses no CPU" test $((t1 - t0)) -le 1
kill -TERM "$emulator_pid"; finish
check "SIGTERM: exit 0 and the link removed" \
    test "$emulator_status" = 0 -a ! -L "$work/dev"

"$emulator" --help >"$work/help"; help_status=$?
check "--help prints the usage on stdout and exits 0" \
    test "$help_status" = 0 -a "$(head -c 24 "$work/help")" = "Usage: sysquery-emulator"
for bad in --bogus "--delay" "--delay abc" "--delay -1" "--pieces 0" \
           "--runs 1000001" "--flood=x" "--version-reply \\q" "--silent=1" extra; do
    # shellcheck disable=SC2086  # the case is words on purpose
    "$emulator" $bad >/dev/null 2>"$work/err"; bad_status=$?
    check "bad command line '$bad': exit 2 with a message" \
        test "$bad_status" = 2 -a -s "$work/err"
done

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
