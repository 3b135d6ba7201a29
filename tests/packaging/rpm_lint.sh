#!/usr/bin/env bash
# rpmlint finds neither an error nor a warning in the spec, the source
# package and the binary ones, with the project's settings
# (packaging/rpmlint.toml: Fedora's license names, and each filter with
# the reason for it). Everything it says is shown.
# Usage: rpm_lint.sh <spec> <rpmlint.toml> <dir with the packages>
set -u

command -v rpmlint >/dev/null || { echo "FAIL: rpmlint is needed"; exit 1; }
out=$(rpmlint -c "$2" "$1" "$3"/*.rpm 2>&1)
status=$?
echo "$out"
if [[ $status -ne 0 ]] || grep -qE ': (E|W): ' <<<"$out"; then
    echo "FAIL: rpmlint reports errors or warnings"
    exit 1
fi
grep -qE '^ *[0-9]+ packages and 1 specfiles checked; 0 errors, 0 warnings' <<<"$out" \
    || { echo "FAIL: rpmlint checked not what it was given"; exit 1; }
echo "rpmlint reports no error and no warning"
