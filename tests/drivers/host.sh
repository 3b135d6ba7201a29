# Sourced by the driver tests' host side (run.sh, run_pl011.sh): how a
# test that cannot run says so, the programs it has started and their
# end, the wait for a line in a log, and the replies that every answering
# device sends.
# shellcheck shell=bash
# shellcheck source-path=SCRIPTDIR/../..
# shellcheck source=scripts/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
# Sourced without arguments, this sees the calling script's: its --help
# is answered before anything else.
answer_help "$@"

# cannot_run WHY...: the test cannot run here. It skips (exit 77) with
# WHY and $install_hint, what would install the missing parts, but fails
# under CI, where every part is installed.
cannot_run() {
    echo "drivers: $*" >&2
    if [ "${CI:-}" = true ]; then
        echo "drivers: failing, not skipping: this is CI" >&2
        exit 1
    fi
    echo "drivers: skipped ($install_hint)" >&2
    exit 77
}

# The programs started in the background, which stop_all ends.
pids=()
stop_all() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    pids=()
}

# Waits up to SECONDS for FILE to hold a line matching PATTERN.
wait_for_line() {
    local file=$1 pattern=$2 seconds=$3 waited=0
    until grep -q -- "$pattern" "$file" 2>/dev/null; do
        [ "$waited" -lt $((seconds * 20)) ] || return 1
        sleep 0.05
        waited=$((waited + 1))
    done
}

# What every answering device sends, and so what the guest expects
# (tests/support/line_bytes.h, as the build wrote it).
expected=${SYSQUERY_LINE_BYTES_DIR:?the line_bytes folder of the build}/answering_device.out
version_reply=$(sed -n 1p "$expected")
hash_reply=$(sed -n 2p "$expected")
