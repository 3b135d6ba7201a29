#!/usr/bin/env bash
# hardening-check passes on every executable as the Debian packages ship
# them, and as the RPM ones do: PIE, stack protector, fortified calls,
# relro and bind-now.
# Control-flow protection shows in an executable only when the C library's
# start files carry its marks too (Debian 12's do not); there the check
# asks instead that the code compiled here has them: x86's landing pads
# (endbr64), arm64's return address signing (paciasp). A static tool has
# no PIE and no dynamic section to bind now: hardening-check asks only
# what it can see of it.
# Usage: hardening.sh <dir with the packages>
set -u
export LC_ALL=C

command -v hardening-check >/dev/null \
    || { echo "FAIL: hardening-check (Debian package devscripts) is needed"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dir=$(realpath "$1")
mkdir "$tmp/deb" "$tmp/rpm"
for package in "$dir"/*.deb; do
    [[ $package == *-dbgsym_* ]] || dpkg-deb -x "$package" "$tmp/deb" || exit 1
done
for package in "$dir"/*.rpm; do
    [[ $package == *.src.rpm || $package == *-debuginfo-* ]] && continue
    (cd "$tmp/rpm" && rpm2cpio "$package" | cpio -id --quiet) || exit 1
done
executables=() static=()
for executable in "$tmp"/{deb,rpm}/usr/bin/*; do
    if file "$executable" | grep -q 'statically linked'; then
        static+=("$executable")
    else
        executables+=("$executable")
    fi
done
[[ ${#executables[@]} -ge 6 ]] || { echo "FAIL: not every package's executables are in $1"; exit 1; }

options=()
# The target's compiler, as the packages' builds used it.
arch=$(dpkg-deb -f "$(ls "$1"/sysquery_*.deb | head -n 1)" Architecture)
target=$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)
compiler=$target-g++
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
# check ARGUMENT...: hardening-check, its report without the scratch path.
check() {
    hardening-check "$@" >"$tmp/report" 2>&1 || status=1
    sed "s|$tmp||" "$tmp/report"
}
check "${options[@]}" "${executables[@]}"
if [[ ${#static[@]} -gt 0 ]]; then
    check "${options[@]}" --nopie --nobindnow --nostackprotector "${static[@]}"
    echo "the static tool has no PIE and no bind-now asked of it, and, stripped," \
        "no symbol that would show its stack protector"
fi
[[ $status -eq 0 ]] || { echo "FAIL: hardening-check"; exit 1; }
echo "every executable hardened"
