#!/usr/bin/env bash
# Usage: tests/stress/memcheck.sh [CMAKE-ARGUMENT]...   (or --help, -h: this text)
#
# Runs the test suite under valgrind's memcheck and fails on any error in
# any process: every test program of the build, and every run of the
# project's own executables that a test starts (--trace-children=yes).
# System programs the tests start (strace, bash, ...) run natively, and so
# does whatever they start. Tests that are shell scripts run no program
# of ours under valgrind and are left to the plain test run.
#
#   tests/stress/memcheck.sh [cmake configure arguments...]
#
# Installs what it needs where it is missing, builds with the default
# compiler and no sanitizer in build-memcheck/ under SYSQUERY_BUILD_ROOT,
# runs the tests in parallel as CTest lists them (RUN_SERIAL ones alone,
# at the end), keeps valgrind's logs in memcheck-logs/ there and ends with
# one line: "memcheck: N passed, N failed, N skipped". A test fails here
# when valgrind finds an error in any of its processes, and also when the
# test itself fails.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
answer_help "$@"
need_build_root
ensure "${memcheck_needs[@]}"
build=$build_root/build-memcheck

cmake -S "$project_root" -B "$build" -DBUILD_TESTING=ON -DSYSQUERY_SANITIZE= "$@" >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

# Under valgrind a program starts and runs many times slower than alone:
# the tests' upper bounds on wall time stretch by this factor. Their lower
# bounds, which the kernel's read timer keeps, stay as they are.
export SYSQUERY_TEST_TIME_SCALE=10

logs="$build/memcheck-logs"
rm -rf "$logs"
mkdir -p "$logs"
# Exit status 97 marks a memcheck error; the tool's own statuses are 0-2.
valgrind_options=(--tool=memcheck --error-exitcode=97 --leak-check=full
    --trace-children=yes --trace-children-skip='/usr/*,/bin/*,/sbin/*'
    --fair-sched=yes --num-callers=30)

# Tests whose runs of our programs cannot be under valgrind: for them only
# the test program itself is checked, and what it starts runs natively.
# - the usage line names the program as it was started, and valgrind
#   starts a traced program under its path instead;
# - the heap checks preload a counting allocator, which valgrind's own
#   allocator would replace;
# - the runs with the caller's standard streams closed: valgrind opens its
#   log at the lowest free number, so a closed stream would be open again,
#   on the log;
# - sysquery-inventory's: it runs up to thousands of device threads, more
#   than valgrind schedules, against the line's read timer, and ends with
#   a stuck device's thread still in the kernel, whose thread storage
#   valgrind counts as possibly lost.
untraced='^(CommandLine\.WithoutATtyPathPrintsTheUsageLineOnStandardOutput|AllocationCounter\..*|Devices/Run\.MakesNoHeapAllocation/.*|Streams/CallersStreams\..*|Streams/PathThatCannotBePrinted\..*/Closed.*|Inventory[A-Za-z]*\..*)$'

# Tests that play many devices at once: valgrind would slow their devices
# past the runs' silence budget, so the test runs natively and starts each
# run of sysquery under valgrind itself (SYSQUERY_RUN_UNDER).
runs_under_valgrind='^ConcurrentRuns\.'

# One line per test: index, name, RUN_SERIAL, working directory, command.
ctest --test-dir "$build" --show-only=json-v1 | jq -r '
    .tests | to_entries[] | .key as $i | .value |
    ((.properties // []) | map({(.name): .value}) | add // {}) as $p |
    [$i, .name, ($p.RUN_SERIAL // false), ($p.WORKING_DIRECTORY // "."),
     (.command | @json)] | @tsv' > "$logs/tests.tsv"

run_one() {
    local index=$1 name=$2 dir=$3 command_json=$4
    local out="$logs/$index"
    local -a command
    mapfile -t command < <(jq -r '.[]' <<<"$command_json")
    mkdir -p "$out"
    printf '%s\n' "$name" > "$out/name"
    if [[ "${command[0]}" != "$build"/* ]] || ! head -c 4 "${command[0]}" | grep -q ELF; then
        echo skipped > "$out/result"
        return
    fi
    local status=0 children=()
    [[ "$name" =~ $untraced ]] && children=(--trace-children=no)
    if [[ "$name" =~ $runs_under_valgrind ]]; then
        (cd "$dir" && SYSQUERY_RUN_UNDER="$(command -v valgrind) ${valgrind_options[*]} \
            --log-file=$out/valgrind.%p.log" timeout 900 "${command[@]}") \
            > "$out/output" 2>&1 || status=$?
    else
        (cd "$dir" && timeout 900 valgrind "${valgrind_options[@]}" "${children[@]}" \
            --log-file="$out/valgrind.%p.log" "${command[@]}") > "$out/output" 2>&1 || status=$?
    fi
    if [ "$status" -eq 0 ] && ! grep -qE 'ERROR SUMMARY: [1-9]' "$out"/valgrind.*.log; then
        if grep -q '\[  SKIPPED \]' "$out/output"; then
            echo skipped > "$out/result"
        else
            echo passed > "$out/result"
        fi
    else
        echo "failed (status $status)" > "$out/result"
        echo "FAILED under memcheck: $name (logs in $out)" >&2
    fi
}

started=$(date +%s)
while IFS=$'\t' read -r index name serial dir command_json; do
    [ "$serial" = true ] && continue
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    run_one "$index" "$name" "$dir" "$command_json" &
done < "$logs/tests.tsv"
wait
while IFS=$'\t' read -r index name serial dir command_json; do
    [ "$serial" = true ] && run_one "$index" "$name" "$dir" "$command_json"
done < "$logs/tests.tsv"

# How many tests' results match; grep finding none is a count of 0.
count_results() { grep -l "$@" "$logs"/*/result 2>/dev/null | wc -l || true; }
passed=$(count_results -x passed)
skipped=$(count_results -x skipped)
failed=$(count_results '^failed')
echo "memcheck took $(( $(date +%s) - started )) s; logs in $logs" >&2
echo "memcheck: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
