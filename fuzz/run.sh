#!/usr/bin/env bash
# Usage: fuzz/run.sh [requests] [SECONDS] [LIBFUZZER-OPTION]...
#        (or --help, -h: this text)
#
# Fuzzes the reply framing, or the emulator's request framing, for a while:
#   fuzz/run.sh [requests] [seconds] [more libFuzzer options...]
# (default: the reply framing, 600 s), the arguments in any order; one
# that is none of these is refused with status 2. Builds the libFuzzer target with
# clang (installed first where it is missing) in build-fuzz/ under
# SYSQUERY_BUILD_ROOT, grows a working corpus there from the target's seeds
# (fuzz/corpus, fuzz/request_corpus), and leaves any failing input under
# the target's findings directory there. Exits non-zero if one was found.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
answer_help "$@"
need_build_root
# The reply framing keeps the directories it always had.
target=reply_framing seeds=corpus work=corpus-work findings=findings
# In any order: "requests", the seconds, and libFuzzer's own -options.
seconds=600 fuzzer_options=()
for argument in "$@"; do
    case $argument in
    requests)
        target=request_framing seeds=request_corpus
        work=corpus-work-requests findings=findings-requests ;;
    -*) fuzzer_options+=("$argument") ;;
    *[!0-9]*|'')
        echo "fuzz/run.sh: '$argument' is neither 'requests', a number of seconds nor" \
            "a libFuzzer -option (fuzz/run.sh --help)" >&2
        exit 2 ;;
    *) seconds=$argument ;;
    esac
done
build=$build_root/build-fuzz

# CMake keeps the compiler that a build directory was first configured
# with, whatever CXX says later: one configured with another compiler
# cannot build the fuzz target.
cache=$build/CMakeCache.txt
if [ -f "$cache" ]; then
    compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$cache")
    if [[ $(basename "$compiler") != clang++* ]]; then
        echo "fuzz/run.sh: $build was configured with $compiler, not clang++;" >&2
        echo "remove it, or set SYSQUERY_BUILD_ROOT to build elsewhere" >&2
        exit 1
    fi
fi
ensure cmake make "${clang_needs[@]}"

CXX=clang++ cmake -S "$project_root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSYSQUERY_FUZZ=ON >/dev/null
cmake --build "$build" --target "${target}_fuzzer" -j "$jobs" >/dev/null

work="$build/fuzz/$work"
findings="$build/fuzz/$findings"
mkdir -p "$work" "$findings"
cp -n "$project_root/fuzz/$seeds"/* "$work"/

echo "fuzzing the ${target/_/ } for ${seconds} s; corpus in $work" >&2
exec "$build/fuzz/${target}_fuzzer" "$work" \
    -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/" "${fuzzer_options[@]}"
