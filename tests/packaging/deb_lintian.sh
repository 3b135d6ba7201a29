#!/usr/bin/env bash
# lintian finds no error in the Debian package; its warnings are shown.
# Usage: deb_lintian.sh <dir with the .deb>
set -u

if ! command -v lintian >/dev/null; then
    echo "lintian is not installed: the package is not checked"
    exit 77
fi
out=$(lintian --tag-display-limit 0 "$1"/sysquery_*.deb 2>&1)
echo "$out"
if grep -q '^E: ' <<<"$out"; then
    echo "FAIL: lintian reports errors"
    exit 1
fi
echo "lintian reports no error"
