#!/usr/bin/env bash
# Fuzzes the reply framing for a while:
#   fuzz/run.sh [seconds] [more libFuzzer options...]     (default 600 s)
# Builds the libFuzzer target with clang (installed first where it is
# missing) in build-fuzz/ under SYSQUERY_BUILD_ROOT, grows a working corpus
# there from the seeds in fuzz/corpus, and leaves any failing input under
# findings/ in that build directory. Exits non-zero if one was found.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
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
cmake --build "$build" --target reply_framing_fuzzer -j "$jobs" >/dev/null

work="$build/fuzz/corpus-work"
findings="$build/fuzz/findings"
mkdir -p "$work" "$findings"
cp -n "$project_root"/fuzz/corpus/* "$work"/

echo "fuzzing the reply framing for ${seconds} s; corpus in $work" >&2
exec "$build/fuzz/reply_framing_fuzzer" "$work" \
    -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/" "$@"
