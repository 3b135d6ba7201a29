#!/usr/bin/env bash
# Usage: tests/mutants/run.sh [MUTANT]...   (or --help, -h: this text)
#
# The mutation check: how strong the tests are, not how many. Each mutant
# in mutants.txt (the tool's) and emulator_mutants.txt (the emulator's) is
# applied to a scratch copy of the project, built, and run against the
# tests of what it mutates. A mutant that changes behaviour must make a
# test fail (killed); one listed as equivalent changes nothing a test can
# see and must pass them all, so that the list stays honest.
#
#   tests/mutants/run.sh [MUTANT...]     (default: every mutant)
#
# The scratch copies go to build-mutants/ under SYSQUERY_BUILD_ROOT, one for
# each of SYSQUERY_MUTANT_WORKERS workers (default 2), each built once and
# then rebuilt for every mutant it takes. The workers share SYSQUERY_JOBS
# (default: the number of processors) between them: together they never
# run more builds and tests at once. A mutant marked "build:
# sanitized" is built and tested in a second build of the worker's copy,
# under AddressSanitizer and UndefinedBehaviorSanitizer, made the first
# time the worker takes such a mutant: a read past a buffer that happens
# to find a zero byte changes nothing else a test could see.
#
# The tool's mutants run the suite without the emulator's tests (CTest
# label emulator), the emulator's mutants only those; neither runs the
# packaging checks or the examples' tests, which test what ships rather
# than either program, nor the driver test, whose machine boots too slowly
# to run for every mutant, nor the inventory's fleet tests, each of which
# holds two thousand of the kernel's ptys: two workers' at once run out. The suite stops at its first failure, and fails
# a test that runs past SYSQUERY_MUTANT_TEST_TIMEOUT seconds (default 30),
# so that a mutant that hangs costs little.
#
# A mutant may name the test that kills it ("killed-by: TEST", as the
# check last printed it): that test runs first, alone, and only if it
# passes does the whole suite run, so a stale name costs time, never a
# verdict.
#
# Prints a line for each mutant, then "mutants: N killed, N equivalent,
# N survived, N broken"; exits 1 if a mutant that breaks something
# survived, an equivalent one was killed, or one no longer applies or
# builds.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
answer_help "$@"
need_build_root
ensure "${test_needs[@]}"
shopt -u patsub_replacement 2>/dev/null || true

lists=("$project_root/tests/mutants/mutants.txt:tool"
       "$project_root/tests/mutants/emulator_mutants.txt:emulator")
scratch=$build_root/build-mutants
workers=${SYSQUERY_MUTANT_WORKERS:-2}
[ "$workers" -le "$jobs" ] || workers=$jobs
test_timeout=${SYSQUERY_MUTANT_TEST_TIMEOUT:-30}
# Each worker's share of the jobs, for its builds and for its tests.
worker_jobs=$(( jobs / workers ))

# The lists, read into parallel arrays: for mutant i its name, file, kind
# ("breaks" or "equivalent"), reason, the suite it runs against ("tool" or
# "emulator") and its build ("plain" or "sanitized"); for pair p the
# mutant it belongs to and its texts.
names=() files=() kinds=() reasons=() suites=() builds=() killers=()
pair_of=() pair_from=() pair_to=()
for entry in "${lists[@]}"; do
    list=${entry%:*} suite=${entry##*:}
    while IFS= read -r line || [ -n "$line" ]; do
        case "$line" in
        '#'* | '') continue ;;
        'mutant: '*) names+=("${line#mutant: }") files+=("") kinds+=("") reasons+=("")
            suites+=("$suite") builds+=(plain) killers+=("") ;;
        'killed-by: '*) killers[-1]=${line#killed-by: } ;;
        'file: '*) files[-1]=${line#file: } ;;
        'build: sanitized') builds[-1]=sanitized ;;
        'from: '*) pair_of+=($(( ${#names[@]} - 1 ))) pair_from+=("${line#from: }") pair_to+=("") ;;
        'to: '*) pair_to[-1]=${line#to: } ;;
        'from+: '*) pair_from[-1]+=$'\n'${line#from+: } ;;
        'to+: '*) pair_to[-1]+=$'\n'${line#to+: } ;;
        'breaks: '* | 'equivalent: '*) kinds[-1]=${line%%: *} reasons[-1]=${line#*: } ;;
        *) echo "${list##*/}: cannot read: $line" >&2; exit 1 ;;
        esac
    done < "$list"
done

chosen=()
for i in "${!names[@]}"; do
    if [ $# -eq 0 ] || [[ " $* " == *" ${names[i]} "* ]]; then chosen+=("$i"); fi
done
[ ${#chosen[@]} -gt 0 ] || { echo "no mutant named $*" >&2; exit 1; }

# Writes mutant i into the worker's copy; fails with a reason on stdout
# when a text is not in the file exactly once.
apply_mutant() {
    local i=$1 copy=$2 p content rest
    content=$(cat "$project_root/${files[i]}"; printf .)
    content=${content%.}
    for p in "${!pair_of[@]}"; do
        [ "${pair_of[p]}" -eq "$i" ] || continue
        rest=${content#*"${pair_from[p]}"}
        if [ "$rest" = "$content" ] || [[ "$rest" == *"${pair_from[p]}"* ]]; then
            echo "\"${pair_from[p]}\" is not in ${files[i]} exactly once"
            return 1
        fi
        content=${content/"${pair_from[p]}"/"${pair_to[p]}"}
    done
    printf '%s' "$content" > "$copy/${files[i]}"
}

# Ends every process whose executable is one that the build in $1 made
# (the tool, the emulator, the test programs), by its process id. Nothing
# else runs those files, so no other program of this machine is touched;
# a file the next build replaced reads as "PATH (deleted)".
end_programs_of() {
    local build=$1 exe pid pids=()
    for exe in /proc/[0-9]*/exe; do
        pid=${exe#/proc/} pid=${pid%/exe}
        exe=$(readlink "$exe" 2>/dev/null) || continue
        [[ ${exe% (deleted)} == "$build"/* ]] && pids+=("$pid")
    done
    [ ${#pids[@]} -eq 0 ] || kill -KILL "${pids[@]}" 2>/dev/null || true
}

# The first test that failed, timed out or crashed in a CTest log.
first_failure() {
    grep -m1 -E 'Test +#[0-9]+: .*\*\*\*(Failed|Timeout|Exception)' "$1" \
        | sed -E 's/.*Test +#[0-9]+: ([^ ]+) .*/\1/'
}

# The tests that mutants of a suite ("tool", "emulator", or "all" for the
# baseline) run against, on a worker's build; the log in $3.
run_suite() {
    local suite=$1 build=$2 log=$3 select=()
    case $suite in
    tool) select=(-LE '^emulator$') ;;
    emulator) select=(-L '^emulator$') ;;
    esac
    # Without the record of earlier durations CTest starts the tests in
    # the order they are listed, the line tests, quick and sharp, first.
    rm -f "$build/Testing/Temporary/CTestCostData.txt"
    ctest --test-dir "$build" -j "$worker_jobs" --stop-on-failure --output-on-failure \
        -E '^(packaging\.|examples\.|InventoryFleet\.)' "${select[@]}" > "$log" 2>&1
}

# Runs the one test named $1 on the build in $2, the log in $3; fails when
# the test fails (or is not there: then the suite decides).
run_named_test() {
    local name=$1 build=$2 log=$3 pattern
    pattern=$(printf '%s' "$name" | sed 's/[][\\.*^$+?(){}|]/\\&/g')
    # A parameterised test's CTest name goes on with "  # GetParam() = ...".
    ctest --test-dir "$build" --output-on-failure -R "^$pattern(  # .*)?\$" > "$log" 2>&1 &&
        grep -q '^100% tests passed, 0 tests failed out of 1$' "$log"
}

# Configures and builds a worker's copy in $2, and runs every test that a
# mutant may run there; a failure is the worker's result, named $3.
set_up_build() {
    local copy=$1 build=$2 what=$3
    shift 3
    # Without the virtual machine: half a minute a mutant, and the line
    # code it runs is the one the pty tests run.
    cmake -S "$copy" -B "$build" -DBUILD_TESTING=ON -DSYSQUERY_TEST_TIMEOUT="$test_timeout" \
        -DSYSQUERY_DRIVER_TESTS=OFF "$@" > "$scratch/log/setup-$what" 2>&1 &&
        cmake --build "$build" -j "$worker_jobs" >> "$scratch/log/setup-$what" 2>&1 || {
        echo "broken: the copy does not build ($what); see $scratch/log/setup-$what" \
            > "$scratch/result/$what"
        return 1
    }
    if ! run_suite all "$build" "$scratch/log/$what"; then
        echo "broken: the suite fails without any mutant ($(first_failure \
            "$scratch/log/$what")); see $scratch/log/$what" > "$scratch/result/$what"
        return 1
    fi
}

# Worker w: a copy of the project, built once, then every mutant whose
# place in the chosen list is w modulo the number of workers.
run_worker() {
    local w=$1 copy=$scratch/copy-$1 plain=$scratch/build-$1 n i log result
    local sanitized=$scratch/build-$1-sanitized sanitized_ready=no build why
    # The builds go too: the copy's files come back with their old times,
    # older than the objects of the last mutant a build made.
    rm -rf "$copy" "$plain" "$sanitized" && mkdir -p "$copy"
    (cd "$project_root" && tar -c --exclude='./build*' --exclude=./.git .) | tar -x -C "$copy"
    set_up_build "$copy" "$plain" "baseline-$w" || return 0
    for n in "${!chosen[@]}"; do
        [ $(( n % workers )) -eq "$w" ] || continue
        i=${chosen[n]}
        log=$scratch/log/${names[i]}
        build=$plain
        if [ "${builds[i]}" = sanitized ]; then
            build=$sanitized
            if [ $sanitized_ready = no ]; then
                set_up_build "$copy" "$sanitized" "baseline-$w-sanitized" \
                    -DSYSQUERY_SANITIZE=address,undefined && sanitized_ready=yes ||
                    sanitized_ready=broken
            fi
        fi
        if [ "$build" = "$sanitized" ] && [ $sanitized_ready = broken ]; then
            result="broken: worker $w has no sanitized build that passes the suite"
        elif ! why=$(apply_mutant "$i" "$copy"); then
            result="broken: $why"
        elif ! cmake --build "$build" -j "$worker_jobs" > "$log" 2>&1; then
            result="broken: it does not build; see $log"
        elif [ -n "${killers[i]}" ] && ! run_named_test "${killers[i]}" "$build" "$log.first" &&
            [ -n "$(first_failure "$log.first")" ]; then
            result="killed by $(first_failure "$log.first")"
        elif run_suite "${suites[i]}" "$build" "$log"; then
            result=survived
        else
            result="killed by $(first_failure "$log")"
        fi
        if [ -n "${killers[i]}" ] && grep -q '^No tests were found' "$log.first" 2>/dev/null &&
            [ "${result#killed}" != "$result" ]; then
            result="$result (its killed-by names no test)"
        fi
        # A mutant that hangs leaves its runs of the tool behind when CTest
        # gives up on the test that started them.
        end_programs_of "$build"
        cp "$project_root/${files[i]}" "$copy/${files[i]}"
        echo "$result" > "$scratch/result/${names[i]}"
    done
}

rm -rf "$scratch/log" "$scratch/result"
mkdir -p "$scratch/log" "$scratch/result"
started=$(date +%s)
for (( w = 0; w < workers; ++w )); do
    run_worker "$w" &
done
wait

killed=0 equivalent=0 survived=0 broken=0
for f in "$scratch"/result/baseline-*; do
    [ -e "$f" ] || continue
    cat "$f" >&2
    broken=$((broken + 1))
done
for i in "${chosen[@]}"; do
    result=$(cat "$scratch/result/${names[i]}" 2>/dev/null || echo "broken: not run")
    case "${kinds[i]}:$result" in
    breaks:killed*) verdict=killed killed=$((killed + 1)) ;;
    equivalent:survived) verdict=equivalent equivalent=$((equivalent + 1)) ;;
    breaks:survived) verdict="SURVIVED: ${reasons[i]}" survived=$((survived + 1)) ;;
    equivalent:killed*) verdict="KILLED, though listed as equivalent: $result"
        broken=$((broken + 1)) ;;
    *) verdict="BROKEN: ${result#broken: }" broken=$((broken + 1)) ;;
    esac
    case "$verdict" in
    killed) printf '%-50s killed by %s\n' "${names[i]}" "${result#killed by }" ;;
    *) printf '%-50s %s\n' "${names[i]}" "$verdict" ;;
    esac
done
echo "mutation check took $(( $(date +%s) - started )) s; logs in $scratch/log" >&2
echo "mutants: $killed killed, $equivalent equivalent, $survived survived, $broken broken"
[ "$survived" -eq 0 ] && [ "$broken" -eq 0 ]
