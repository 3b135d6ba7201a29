#!/usr/bin/env bash
# The Debian packages: sysquery holds the tool, the inventory, their
# gzipped pages, the completion, the README, the examples with the
# station's udev rule, and the station's unit where Debian 12 keeps units
# (which no maintainer script enables or starts: udev starts it), and depends
# on the C library alone; sysquery-emulator holds the emulator and its
# page, and depends on the C++ runtime too; a build with the static tool
# has sysquery-static, which holds the tool linked statically and its
# page, depends on nothing and names the C library in it (Built-Using).
# Each has its copyright and changelog, Debian's modes and owners, a
# -dbgsym package beside it, and control fields as debian/control says.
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

# files PACKAGE PATH...: what dpkg-deb -c lists for a package holding the
# PATHs (directories end in /), with the directories above them, sorted.
files() {
    local name=$1 path dir
    shift
    {
        for path in "$@" usr/share/doc/$name/changelog.Debian.gz usr/share/doc/$name/copyright \
            usr/share/lintian/overrides/$name; do
            dir=$path
            while [[ $dir == */* ]]; do
                dir=${dir%/*}
                echo "drwxr-xr-x root/root ./$dir/"
            done
            case $path in
                */) echo "drwxr-xr-x root/root ./$path" ;;
                usr/bin/*) echo "-rwxr-xr-x root/root ./$path" ;;
                *) echo "-rw-r--r-- root/root ./$path" ;;
            esac
        done
    } | sort -u -k3
}
tool_files=$(files sysquery usr/bin/sysquery usr/bin/sysquery-inventory \
    usr/share/bash-completion/completions/sysquery \
    usr/share/bash-completion/completions/sysquery-inventory usr/share/doc/sysquery/README.md.gz \
    usr/share/doc/sysquery/examples/ansible/hosts.yml \
    usr/share/doc/sysquery/examples/ansible/playbook.yml \
    usr/share/doc/sysquery/examples/70-sysquery-record.rules \
    lib/systemd/system/sysquery-record@.service \
    usr/share/man/man1/sysquery.1.gz usr/share/man/man1/sysquery-inventory.1.gz)
emulator_files=$(files sysquery-emulator usr/bin/sysquery-emulator \
    usr/share/bash-completion/completions/sysquery-emulator \
    usr/share/man/man1/sysquery-emulator.1.gz)
static_files=$(files sysquery-static usr/bin/sysquery-static \
    usr/share/man/man1/sysquery-static.1.gz)
# Depends, as dpkg-shlibdeps finds them: the tool's package's are the C
# library (on armhf libgcc-s1 too, for the inventory).
tool_depends='^libc6 \(>= [0-9.]+\)(, libgcc-s1 \(>= [0-9.]+\))?$'
emulator_depends='^libc6 \(>= [0-9.]+\), libgcc-s1 \(>= [0-9.]+\), libstdc\+\+6 \(>= [0-9.]+\)$'

# check PACKAGE FILES DEPENDS SUMMARY
check() {
    local name=$1 files=$2 depends=$3 summary=$4
    local deb=$pkgdir/${name}_${version}_${arch}.deb
    [[ -f $deb ]] || { fail "no $deb"; return; }
    [[ -f $pkgdir/${name}-dbgsym_${version}_${arch}.deb ]] || fail "no $name-dbgsym package"
    local got
    got=$(dpkg-deb -c "$deb" | awk '$6 != "./" { print $1, $2, $6 }' | sort -k3)
    [[ $got == "$files" ]] || fail "files of $name: $(diff <(echo "$files") <(echo "$got"))"

    local field
    for field in "Package: $name" "Version: $version" "Architecture: $arch" \
        "Maintainer: $maintainer" "Section: utils" "Priority: optional" \
        "Description: $summary"; do
        dpkg-deb -f "$deb" "${field%%:*}" | head -n 1 | grep -qxF -- "${field#*: }" \
            || fail "$name: field '$field', package has '$(dpkg-deb -f "$deb" "${field%%:*}" | head -n 1)'"
    done
    got=$(dpkg-deb -f "$deb" Source)
    [[ $got == sysquery || ($name == sysquery && -z $got) ]] || fail "$name: Source is '$got'"
    got=$(dpkg-deb -f "$deb" Depends)
    [[ $got =~ $depends ]] || fail "$name: Depends is '$got'"
    got=$(dpkg-deb -f "$deb" Built-Using)
    if [[ $name == sysquery-static ]]; then
        [[ $got =~ ^glibc\ \(=\ [0-9][^\)]*\)$ ]] || fail "$name: Built-Using is '$got'"
        file -b "$(dpkg-deb -x "$deb" "$tmp/$name" && echo "$tmp/$name/usr/bin/$name")" |
            grep -q 'statically linked' || fail "$name: /usr/bin/$name is not static"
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
        # sysquery-static's page is the tool's.
        zcat "$gz" | grep -q "^\.TH $(echo "${page%-static}" | tr a-z- A-Z-) 1 " \
            || fail "$page.1.gz does not hold the page of ${page%-static}"
    done
    # udev alone starts the station's unit, for a tty's instance: no
    # maintainer script enables, starts or stops it.
    local scripts=$tmp/$name.control
    dpkg-deb -e "$deb" "$scripts"
    grep -ls 'sysquery-record' "$scripts"/{preinst,postinst,prerm,postrm} \
        && fail "$name: a maintainer script handles the station's unit"
    # The licence, in Debian's machine-readable form.
    grep -qx 'License: MIT' "$root/usr/share/doc/$name/copyright" \
        || fail "$name: copyright names no MIT licence"
}

pkgdir=$1 version=$2 maintainer=$3
check sysquery "$tool_files" "$tool_depends" \
    "query a serial device for its system software's version and hash"
check sysquery-emulator "$emulator_files" "$emulator_depends" \
    "emulated serial device for trying sysquery without hardware"
if [[ $linkage == static ]]; then
    check sysquery-static "$static_files" '^$' \
        "query a serial device for its software's version (static build)"
elif compgen -G "$pkgdir/sysquery-static_*" >/dev/null; then
    fail "a build without --static made sysquery-static"
fi

((failures == 0)) && echo "every package as expected"
exit $((failures > 0))
