#!/usr/bin/env bash
# The two commands of the README stop before building, with a message
# that says what is needed and what is there, on a CMake older than the
# root CMakeLists.txt asks for and on a compiler that does not take C++17;
# with what this machine has they go on.
# Usage: build_versions.sh <project root>
set -u
export LC_ALL=C
root=$1
minimum=$(sed -n 's/^cmake_minimum_required(VERSION \([0-9.]*\)).*/\1/p' "$root/CMakeLists.txt")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/old" "$tmp/builds"
# A CMake that says it is 3.13, and a compiler that takes C++14 at most.
printf '#!/bin/sh\necho "cmake version 3.13.4"\n' >"$tmp/old/cmake"
printf '#!/bin/sh\ncase " $* " in *" -std=c++17 "*) exit 1 ;; esac\nexec g++ "$@"\n' \
    >"$tmp/old/c++14"
chmod +x "$tmp/old/cmake" "$tmp/old/c++14"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# expect WHAT MESSAGE COMMAND...: the command exits 1 with MESSAGE on
# standard error and leaves the build root empty.
expect() {
    local what=$1 message=$2 status
    shift 2
    err=$(SYSQUERY_BUILD_ROOT=$tmp/builds "$@" 2>&1 >/dev/null)
    status=$?
    [ "$status" -eq 1 ] || fail "$what: status $status"
    [[ $err == *"$message"* ]] || fail "$what: expected '$message' in: $err"
    [ -z "$(ls -A "$tmp/builds")" ] || fail "$what: made $(ls -A "$tmp/builds")"
}

for script in scripts/demo.sh scripts/test.sh; do
    expect "$script with CMake 3.13" \
        "CMake $minimum or later is needed to build sysquery; $tmp/old/cmake is CMake 3.13.4" \
        env PATH="$tmp/old:$PATH" "$root/$script"
    expect "$script with a C++14 compiler" \
        "a C++17 compiler is needed to build sysquery; $tmp/old/c++14" \
        env CXX="$tmp/old/c++14" "$root/$script"
done
# What this machine has passes the same checks.
(
    # shellcheck source=/dev/null
    . "$root/scripts/common.sh"
    check_versions cmake c++
) || fail "this machine's cmake and c++ fail the checks"

((failures == 0)) && echo "the two commands want CMake $minimum and C++17, and say so"
exit $((failures > 0))
