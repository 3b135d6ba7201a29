#!/usr/bin/env bash
# Usage: fuzz/run.sh [requests] [SECONDS] [LIBFUZZER-OPTION]...
#        (or --help, -h: this text)
#
# Fuzzes the reply framing, or the emulator's request framing, for a while:
#   fuzz/run.sh [requests] [seconds] [more libFuzzer options...]
# (default: the reply framing, 600 s). Builds the libFuzzer target with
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
if [ "${1:-}" = requests ]; then
    target=request_framing seeds=request_corpus
    work=corpus-work-requests findings=findings-requests
    shift
fi
seconds=${1:-600}
shift || true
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
    -artifact_prefix="$findings/" "$@"
