# Sourced by the station's checks: systemd-analyze must be there (in CI
# its absence fails the check; elsewhere the check is skipped, saying
# so), a scratch folder, `fail`, and the ttys whose instances are checked.
# shellcheck shell=bash
set -u
export LC_ALL=C

if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze is not installed: the station's unit is not checked"
    [[ ${CI:-} == true ]] && { echo "FAIL: CI runs every check"; exit 1; }
    exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The ttys of the adapters a station plugs: CDC-ACM and USB serial.
instances=(ttyACM0 ttyUSB0)
