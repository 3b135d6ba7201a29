#!/usr/bin/env bash
# Every script a user runs answers --help and -h, wherever among its
# arguments, with its usage on standard output and status 0, and builds,
# installs and runs nothing for it: the programs a build or an install
# would start are stand-ins here that note being called.
# Usage: scripts_help.sh <project root>
set -u
export LC_ALL=C
root=$1

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/builds"
for program in cmake ctest make c++ g++ clang++ apt-get apt dpkg python3 \
    hyperfine valgrind qemu-system-x86_64 sudo; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$program" "$tmp/called" \
        >"$tmp/bin/$program"
    chmod +x "$tmp/bin/$program"
done

scripts=(scripts/demo.sh scripts/test.sh scripts/test_cross.sh scripts/package.sh bench/run.sh
    tests/mutants/run.sh tests/stress/memcheck.sh tests/drivers/run.sh
    tests/drivers/run_pl011.sh tests/drivers/fetch_kernel.sh fuzz/run.sh)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cd "$root" || exit 1
for script in "${scripts[@]}"; do
    first=
    for arguments in "--help" "-h" "arm64 --help" "--quick -h x"; do
        rm -f "$tmp/called"
        # shellcheck disable=SC2086 # the arguments are words
        out=$(PATH=$tmp/bin:$PATH SYSQUERY_BUILD_ROOT=$tmp/builds CI= \
            "$script" $arguments 2>"$tmp/err")
        status=$?
        [ "$status" -eq 0 ] || fail "$script $arguments: status $status"
        [[ $out == "Usage: $script "* ]] ||
            fail "$script $arguments: the usage does not start 'Usage: $script': ${out%%$'\n'*}"
        [ -s "$tmp/err" ] && fail "$script $arguments wrote on standard error: $(cat "$tmp/err")"
        [ -e "$tmp/called" ] && fail "$script $arguments ran: $(cat "$tmp/called")"
        [ -z "$(ls -A "$tmp/builds")" ] || fail "$script $arguments made $(ls -A "$tmp/builds")"
        [ -z "$first" ] && first=$out
        [ "$out" = "$first" ] || fail "$script $arguments: another text than for --help"
    done
done

# bench/run.sh hands its options to bench.py; its usage names each of
# them but those it gives itself.
usage=$(bench/run.sh --help)
for option in $(grep -oE 'add_argument\("--[a-z-]+' bench/bench.py | sed 's/.*("//'); do
    case $option in --build|--static-build|--plain-build|--results) continue ;; esac
    grep -q -- "$option\b" <<<"$usage" || fail "bench/run.sh --help does not name $option"
done

((failures == 0)) && echo "every script answers --help: ${scripts[*]}"
exit $((failures > 0))
