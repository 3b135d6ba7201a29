#!/usr/bin/env bash
# The Debian package holds the two executables, their gzipped manual pages,
# the completion and the package docs, with Debian's modes and owners, and
# its control fields name the package as configured.
# Usage: deb_contents.sh <dir with the .deb> <version> <maintainer>
set -u
export LC_ALL=C

debs=("$1"/sysquery_*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || { echo "FAIL: no single package in $1"; exit 1; }
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[[ $deb == */sysquery_${2}_${arch}.deb ]] || { echo "FAIL: package file name $deb"; exit 1; }
failures=0
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }

expected_files="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/sysquery
-rwxr-xr-x root/root ./usr/bin/sysquery-emulator
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/bash-completion/
drwxr-xr-x root/root ./usr/share/bash-completion/completions/
-rw-r--r-- root/root ./usr/share/bash-completion/completions/sysquery
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/sysquery/
-rw-r--r-- root/root ./usr/share/doc/sysquery/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/sysquery/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/sysquery-emulator.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/sysquery.1.gz"
files=$(dpkg-deb -c "$deb" | awk '$6 != "./" { print $1, $2, $6 }' | sort -k3)
[[ $files == "$expected_files" ]] \
    || fail "files of the package: $(diff <(echo "$expected_files") <(echo "$files"))"

# Control fields, with the architecture of this machine.
for field in "Package: sysquery" "Version: $2" "Architecture: $arch" \
    "Maintainer: $3" "Section: utils" "Priority: optional" \
    "Description: query a serial device for its system software's version and hash"; do
    dpkg-deb -f "$deb" "${field%%:*}" | head -n 1 | grep -qxF -- "${field#*: }" \
        || fail "field '$field', package has '$(dpkg-deb -f "$deb" "${field%%:*}" | head -n 1)'"
done
# dpkg-shlibdeps found the C library the executables link against.
dpkg-deb -f "$deb" Depends | grep -qE '(^|, )libc6 \(>= [0-9.]+\)' \
    || fail "Depends lacks libc6: '$(dpkg-deb -f "$deb" Depends)'"

# Pages as Debian wants them: gzip at its best level (XFL 2) with no file
# name and no time stamp in the header, and the page itself inside.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp"
for page in sysquery sysquery-emulator; do
    gz=$tmp/usr/share/man/man1/$page.1.gz
    header=$(od -An -tx1 -N10 "$gz" | tr -d ' \n')
    [[ $header == 1f8b0800000000000203 ]] || fail "$page.1.gz header $header is not gzip -9n"
    zcat "$gz" | grep -q "^\.TH $(echo "$page" | tr a-z- A-Z-) 1 " \
        || fail "$page.1.gz does not hold the page of $page"
done

((failures == 0)) && echo "package $deb as expected"
exit $((failures > 0))
