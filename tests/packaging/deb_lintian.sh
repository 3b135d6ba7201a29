#!/usr/bin/env bash
# lintian --pedantic over the build's .changes (the source package and
# every binary) finds neither an error nor a warning, and no hardening tag
# at any level; every override that it applies has a comment saying why.
# Everything it says is shown.
# Usage: deb_lintian.sh <dir with the packages>
set -u

if ! command -v lintian >/dev/null; then
    echo "lintian is not installed: the packages are not checked"
    exit 77
fi
changes=("$1"/*.changes)
[[ -f ${changes[0]} ]] || { echo "FAIL: no .changes in $1"; exit 1; }
out=$(lintian --pedantic --display-info --display-experimental --show-overrides \
    --tag-display-limit 0 "${changes[@]}" 2>&1 | grep -v '^running with root privileges')
echo "$out"
if grep -qE '^(E|W): ' <<<"$out"; then
    echo "FAIL: lintian reports errors or warnings"
    exit 1
fi
if grep -q ' hardening-' <<<"$out"; then
    echo "FAIL: lintian reports a hardening tag"
    exit 1
fi
# lintian shows an override's comment (N:) just before it (O:).
uncommented=$(awk '/^O: / && previous !~ /^N: / { print } { previous = $0 }' <<<"$out")
if [[ -n $uncommented ]]; then
    echo "FAIL: overrides without a comment that says why:"
    echo "$uncommented"
    exit 1
fi
echo "lintian --pedantic reports no error, no warning and no hardening tag; every override says why"
