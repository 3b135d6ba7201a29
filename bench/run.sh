#!/usr/bin/env bash
# Usage: bench/run.sh [--quick] [--runs N] [--silent-runs N] [--fleet N,N...] [--keep]
#        (or --help, -h: this text)
#
# The benchmark in one command: builds sysquery, the device emulator and the
# benchmark's programs in build-bench/ (and a static sysquery in
# build-bench-static/, and one without the hardening in build-bench-plain/)
# under SYSQUERY_BUILD_ROOT, then times them all against one emulated
# device (and at the line rate of 115200 baud, against the line's physical
# limit), and sysquery-inventory against the fleet floor over many. The
# runs go to build-bench/results/ as hyperfine's JSON (answering.json,
# silent.json, line_rate.json) with their picture (times.svg), and the
# fleet's figures to fleet.json and fleet.svg.
#
#   bench/run.sh            # 200 rounds, 5 against a silent device, the
#                           # fleet at 16 to 1024 devices (~4 min)
#   bench/run.sh --quick    # 5 rounds, 1 silent, a fleet of 16: that it
#                           # works (~25 s)
#
#   --runs N                # rounds against the answering device
#                           # (default 200; --quick: 5)
#   --silent-runs N         # runs of each command against the silent
#                           # device, about 2 s each (default 5; --quick: 1)
#   --fleet N,N...          # device counts for the fleet figures
#                           # (default 16,64,256,1024; --quick: 16)
#   --keep                  # keep the work directory (logs, outputs, traces)
#
# The options may come in any order.
# What it needs is installed first where it is missing. The pyserial
# alternative runs where Debian's python3-serial is installed (apt-get
# install python3-serial); without it the rest runs and the report says
# so. Nothing here asserts a speed: the exit status says only whether
# every command ran and printed what it should.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
answer_help "$@"
need_build_root
ensure "${bench_needs[@]}"

build=$build_root/build-bench
static_build=$build_root/build-bench-static
plain_build=$build_root/build-bench-plain
configure() {
    cmake -S "$project_root" -B "$1" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DSYSQUERY_BENCHMARK=ON "${@:2}" >/dev/null
}
configure "$build"
cmake --build "$build" -j "$jobs" --target sysquery sysquery-emulator \
    open_floor line_floor fleet_floor round_trip bench_rounds \
    sysquery-inventory >/dev/null
configure "$static_build" -DSYSQUERY_STATIC=ON
cmake --build "$static_build" -j "$jobs" --target sysquery open_floor >/dev/null
# Without the hardening, for what PIE and bind-now cost.
configure "$plain_build" -DSYSQUERY_HARDENING=OFF
cmake --build "$plain_build" -j "$jobs" --target sysquery >/dev/null

# The protocol's values as the build wrote them, for the Python programs
# and the shell alternative (cmake/protocol_facts.cmake).
export SYSQUERY_PROTOCOL_DIR=$build/protocol
export PYTHONPATH=$SYSQUERY_PROTOCOL_DIR${PYTHONPATH:+:$PYTHONPATH}

# The reading of the device's log (on a sample) and the JSON entries (against
# hyperfine's own), before the real run.
(cd "$project_root/bench" && /usr/bin/python3 -B -m unittest -q device_test rounds_test)
exec /usr/bin/python3 -B "$project_root/bench/bench.py" --build "$build" \
    --static-build "$static_build" --plain-build "$plain_build" \
    --results "$build/results" "$@"
