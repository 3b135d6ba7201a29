#!/usr/bin/env bash
# The two Debian packages: sysquery holds the tool, its gzipped page, the
# completion and the docs, and depends on the C library alone;
# sysquery-emulator holds the emulator, its page and its docs, and depends
# on the C++ runtime too. Each with Debian's modes and owners, and control
# fields that name the package as configured.
# A static tool depends on nothing (the inventory beside it does), names
# the C library in it (Built-Using) and ships the lintian override that
# says it is static.
# Usage: deb_contents.sh <dir with the packages> <version> <maintainer>
#        [<architecture, default this machine's> [static]]
set -u
export LC_ALL=C

arch=${4:-$(dpkg --print-architecture)}
linkage=${5:-dynamic}
failures=0
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

tool_files="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/sysquery
-rwxr-xr-x root/root ./usr/bin/sysquery-inventory
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/bash-completion/
drwxr-xr-x root/root ./usr/share/bash-completion/completions/
-rw-r--r-- root/root ./usr/share/bash-completion/completions/sysquery
-rw-r--r-- root/root ./usr/share/bash-completion/completions/sysquery-inventory
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/sysquery/
-rw-r--r-- root/root ./usr/share/doc/sysquery/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/sysquery/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/sysquery/copyright
drwxr-xr-x root/root ./usr/share/doc/sysquery/examples/
drwxr-xr-x root/root ./usr/share/doc/sysquery/examples/ansible/
-rw-r--r-- root/root ./usr/share/doc/sysquery/examples/ansible/hosts.yml
-rw-r--r-- root/root ./usr/share/doc/sysquery/examples/ansible/playbook.yml
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/sysquery-inventory.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/sysquery.1.gz"
emulator_files="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/sysquery-emulator
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/bash-completion/
drwxr-xr-x root/root ./usr/share/bash-completion/completions/
-rw-r--r-- root/root ./usr/share/bash-completion/completions/sysquery-emulator
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/sysquery-emulator/
-rw-r--r-- root/root ./usr/share/doc/sysquery-emulator/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/sysquery-emulator/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/sysquery-emulator.1.gz"
# Depends, as dpkg-shlibdeps finds them: the tool's package's are the C
# library (and on armhf the inventory's libgcc-s1), the same whether or not
# the tool itself is static, for the inventory beside it is not.
tool_depends='^libc6 \(>= [0-9.]+\)(, libgcc-s1 \(>= [0-9.]+\))?$'
if [[ $linkage == static ]]; then
    tool_files=$(sort -k3 <<<"$tool_files
drwxr-xr-x root/root ./usr/share/lintian/
drwxr-xr-x root/root ./usr/share/lintian/overrides/
-rw-r--r-- root/root ./usr/share/lintian/overrides/sysquery")
fi
emulator_depends='^libc6 \(>= [0-9.]+\), libgcc-s1 \(>= [0-9.]+\), libstdc\+\+6 \(>= [0-9.]+\)$'

# check PACKAGE FILES DEPENDS SUMMARY
check() {
    local name=$1 files=$2 depends=$3 summary=$4
    local deb=$pkgdir/${name}_${version}_${arch}.deb
    [[ -f $deb ]] || { fail "no $deb"; return; }
    local got
    got=$(dpkg-deb -c "$deb" | awk '$6 != "./" { print $1, $2, $6 }' | sort -k3)
    [[ $got == "$files" ]] || fail "files of $name: $(diff <(echo "$files") <(echo "$got"))"

    local field
    for field in "Package: $name" "Source: sysquery" "Version: $version" \
        "Architecture: $arch" "Maintainer: $maintainer" "Section: utils" \
        "Priority: optional" "Description: $summary"; do
        dpkg-deb -f "$deb" "${field%%:*}" | head -n 1 | grep -qxF -- "${field#*: }" \
            || fail "$name: field '$field', package has '$(dpkg-deb -f "$deb" "${field%%:*}" | head -n 1)'"
    done
    got=$(dpkg-deb -f "$deb" Depends)
    [[ $got =~ $depends ]] || fail "$name: Depends is '$got'"
    got=$(dpkg-deb -f "$deb" Built-Using)
    if [[ $linkage == static && $name == sysquery ]]; then
        [[ $got =~ ^glibc\ \(=\ [0-9][^\)]*\)$ ]] || fail "$name: Built-Using is '$got'"
    else
        [[ -z $got ]] || fail "$name: Built-Using is '$got', but it links nothing statically"
    fi

    # Pages as Debian wants them: gzip at its best level (XFL 2) with no
    # file name and no time stamp in the header, and the page inside.
    local root=$tmp/$name page gz header
    dpkg-deb -x "$deb" "$root"
    for gz in "$root"/usr/share/man/man1/*.1.gz; do
        page=$(basename "$gz" .1.gz)
        header=$(od -An -tx1 -N10 "$gz" | tr -d ' \n')
        [[ $header == 1f8b0800000000000203 ]] || fail "$page.1.gz header $header is not gzip -9n"
        zcat "$gz" | grep -q "^\.TH $(echo "$page" | tr a-z- A-Z-) 1 " \
            || fail "$page.1.gz does not hold the page of $page"
    done
    # The licence, in Debian's machine-readable form.
    grep -qx 'License: MIT' "$root/usr/share/doc/$name/copyright" \
        || fail "$name: copyright names no MIT licence"
}

pkgdir=$1 version=$2 maintainer=$3
check sysquery "$tool_files" "$tool_depends" \
    "query a serial device for its system software's version and hash"
check sysquery-emulator "$emulator_files" "$emulator_depends" \
    "emulated serial device for trying sysquery without hardware"

((failures == 0)) && echo "both packages as expected"
exit $((failures > 0))
