#!/usr/bin/env bash
# Builds sysquery and runs every test. Arguments go to cmake's configure
# step (e.g. -DSYSQUERY_SANITIZE=address,undefined); SYSQUERY_BUILD_DIR
# picks the build directory (default: build/ in the checkout).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
ensure_packages "${build_packages[@]}"

build=${SYSQUERY_BUILD_DIR:-$root/build}
jobs=$(nproc)
cmake -S "$root" -B "$build" "$@"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
