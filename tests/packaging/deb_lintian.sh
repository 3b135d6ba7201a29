#!/usr/bin/env bash
# lintian finds neither an error nor a warning in the Debian packages, and
# no hardening tag at any level; everything it says is shown.
# Usage: deb_lintian.sh <dir with the packages>
set -u

if ! command -v lintian >/dev/null; then
    echo "lintian is not installed: the packages are not checked"
    exit 77
fi
out=$(lintian --display-info --display-experimental --tag-display-limit 0 "$1"/*.deb 2>&1)
echo "$out"
if grep -qE '^(E|W): ' <<<"$out"; then
    echo "FAIL: lintian reports errors or warnings"
    exit 1
fi
if grep -q ' hardening-' <<<"$out"; then
    echo "FAIL: lintian reports a hardening tag"
    exit 1
fi
echo "lintian reports no error, no warning and no hardening tag"
