#!/usr/bin/env bash
# hardening-check passes on both executables as the Debian packages ship
# them: PIE, stack protector, fortified calls, relro and bind-now.
# Control-flow protection shows in an executable only when the C library's
# start files carry its marks too (Debian 12's do not); there the check
# asks instead that the code compiled here has the landing pads.
# Usage: hardening.sh <dir with the packages and their build tree>
set -u
export LC_ALL=C

command -v hardening-check >/dev/null \
    || { echo "FAIL: hardening-check (Debian package devscripts) is needed"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for deb in "$1"/sysquery_*.deb "$1"/sysquery-emulator_*.deb; do
    dpkg-deb -x "$deb" "$tmp" || exit 1
done
executables=("$tmp/usr/bin/sysquery" "$tmp/usr/bin/sysquery-inventory"
             "$tmp/usr/bin/sysquery-emulator")

options=()
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$1/build/CMakeCache.txt")
start_file=$("$compiler" -print-file-name=Scrt1.o)
if ! readelf -n "$start_file" 2>/dev/null | grep -q 'x86 feature: IBT, SHSTK'; then
    options+=(--nocfprotection)
    if [[ $(uname -m) == x86_64 ]]; then
        for executable in "${executables[@]}"; do
            objdump -d "$executable" | grep -q endbr64 \
                || { echo "FAIL: no endbr64 in $executable: built without -fcf-protection"; exit 1; }
        done
        echo "$start_file carries no control-flow marks: the executables' own code has them"
    fi
fi
hardening-check "${options[@]}" "${executables[@]}" 2>&1 | sed "s|$tmp||" \
    || { echo "FAIL: hardening-check"; exit 1; }
echo "both executables hardened"
