#!/usr/bin/env bash
# Fuzzes the reply framing for a while:
#   fuzz/run.sh [seconds] [more libFuzzer options...]     (default 600 s)
# Builds the libFuzzer target with clang in build-fuzz/ of the checkout
# (SYSQUERY_FUZZ_BUILD_DIR picks another), grows a working corpus there
# from the seeds in fuzz/corpus, and leaves any failing input under
# findings/ in that build directory. Exits non-zero if one was found.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
shift || true
build=${SYSQUERY_FUZZ_BUILD_DIR:-$root/build-fuzz}

CXX=${CXX_FUZZ:-clang++} cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target reply_framing_fuzzer -j "$(nproc)" >/dev/null

work="$build/fuzz/corpus-work"
findings="$build/fuzz/findings"
mkdir -p "$work" "$findings"
cp -n "$root"/fuzz/corpus/* "$work"/

echo "fuzzing the reply framing for ${seconds} s; corpus in $work" >&2
exec "$build/fuzz/reply_framing_fuzzer" "$work" \
    -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/" "$@"
