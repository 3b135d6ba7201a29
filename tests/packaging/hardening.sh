#!/usr/bin/env bash
# hardening-check passes on both executables as the Debian packages ship
# them: PIE, stack protector, fortified calls, relro and bind-now.
# Control-flow protection shows in an executable only when the C library's
# start files carry its marks too (Debian 12's do not); there the check
# asks instead that the code compiled here has them: x86's landing pads
# (endbr64), arm64's return address signing (paciasp). A static tool has
# no PIE and no dynamic section to bind now, and, stripped, no symbols
# that would show its stack protector or fortified calls: hardening-check
# asks only what it can see of it, and the emulator beside it keeps all.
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
tool=$tmp/usr/bin/sysquery inventory=$tmp/usr/bin/sysquery-inventory
emulator=$tmp/usr/bin/sysquery-emulator
executables=("$tool" "$inventory" "$emulator")

options=()
# The compiler as CMake found it (a toolchain file's is not in the cache).
compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' \
    "$1"/build/CMakeFiles/*/CMakeCXXCompiler.cmake | head -n 1)
target=$("$compiler" -dumpmachine)
objdump=objdump
command -v "$target-objdump" >/dev/null && objdump=$target-objdump
start_file=$("$compiler" -print-file-name=Scrt1.o)
if ! readelf -n "$start_file" 2>/dev/null | grep -qE 'x86 feature: IBT, SHSTK|AArch64 feature: BTI, PAC'; then
    options+=(--nocfprotection)
    case $target in
        x86_64-*) mark=endbr64 ;;
        aarch64-*) mark=paciasp ;;
        *) mark= ;;
    esac
    if [[ -n $mark ]]; then
        for executable in "${executables[@]}"; do
            "$objdump" -d "$executable" | grep -q "$mark" \
                || { echo "FAIL: no $mark in $executable: built without control-flow protection"; exit 1; }
        done
        echo "$start_file carries no control-flow marks: the executables' own code has them ($mark)"
    fi
fi
status=0
if file "$tool" | grep -q 'statically linked'; then
    hardening-check "${options[@]}" "$inventory" "$emulator" 2>&1 | sed "s|$tmp||" || status=1
    hardening-check "${options[@]}" --nopie --nobindnow "$tool" 2>&1 | sed "s|$tmp||" || status=1
    echo "the tool is static: no PIE and no bind-now asked of it"
else
    hardening-check "${options[@]}" "${executables[@]}" 2>&1 | sed "s|$tmp||" || status=1
fi
[[ $status -eq 0 ]] || { echo "FAIL: hardening-check"; exit 1; }
echo "every executable hardened"
