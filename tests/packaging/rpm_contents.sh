#!/usr/bin/env bash
# The RPM packages hold what the Debian ones hold, with the same modes
# and owners, the docs and the licence where Fedora keeps them, and
# require what their executables link: the tool's package the C library
# alone, the emulator the C++ runtime too, the static tool nothing. Each
# says what the spec says, and the source package is beside them.
# Usage: rpm_contents.sh <dir with the packages> <version>
#        [<architecture, default this machine's> [static]]
set -u
export LC_ALL=C

command -v rpm >/dev/null || { echo "FAIL: rpm is needed"; exit 1; }
arch=${3:-$(uname -m)}
linkage=${4:-dynamic}
failures=0
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }

# licence NAME: the licence's directory and file in package NAME.
licence() {
    echo "drwxr-xr-x root root /usr/share/licenses/$1
-rw-r--r-- root root /usr/share/licenses/$1/LICENSE"
}
tool_files="-rwxr-xr-x root root /usr/bin/sysquery
-rwxr-xr-x root root /usr/bin/sysquery-inventory
-rw-r--r-- root root /usr/lib/systemd/system/sysquery-record@.service
-rw-r--r-- root root /usr/share/bash-completion/completions/sysquery
lrwxrwxrwx root root /usr/share/bash-completion/completions/sysquery-inventory
drwxr-xr-x root root /usr/share/doc/sysquery
-rw-r--r-- root root /usr/share/doc/sysquery/README.md
drwxr-xr-x root root /usr/share/doc/sysquery/examples
-rw-r--r-- root root /usr/share/doc/sysquery/examples/70-sysquery-record.rules
drwxr-xr-x root root /usr/share/doc/sysquery/examples/ansible
-rw-r--r-- root root /usr/share/doc/sysquery/examples/ansible/hosts.yml
-rw-r--r-- root root /usr/share/doc/sysquery/examples/ansible/playbook.yml
$(licence sysquery)
-rw-r--r-- root root /usr/share/man/man1/sysquery-inventory.1.gz
-rw-r--r-- root root /usr/share/man/man1/sysquery.1.gz"
emulator_files="-rwxr-xr-x root root /usr/bin/sysquery-emulator
-rw-r--r-- root root /usr/share/bash-completion/completions/sysquery-emulator
$(licence sysquery-emulator)
-rw-r--r-- root root /usr/share/man/man1/sysquery-emulator.1.gz"
static_files="-rwxr-xr-x root root /usr/bin/sysquery-static
$(licence sysquery-static)
-rw-r--r-- root root /usr/share/man/man1/sysquery-static.1.gz"
# Requires beyond rpm's own features (rpmlib(...)): only these sonames
# (some compilers link libm into every C++ program; on arm64 the stack
# protector's guard is the dynamic loader's, which is then needed too).
loader='(ld-linux[-a-z0-9]*\.so\.[0-9] )?'
# The tool's package requires the inventory's libraries too: the C
# library, on armhf libgcc_s too.
tool_libraries="^${loader}libc\\.so\\.6( libgcc_s\\.so\\.1)?$"
emulator_libraries="^${loader}libc\\.so\\.6 libgcc_s\\.so\\.1( libm\\.so\\.6)? libstdc\\+\\+\\.so\\.6$"

# check PACKAGE FILES LIBRARIES SUMMARY
check() {
    local name=$1 files=$2 libraries=$3 summary=$4
    local rpm=$pkgdir/$name-$version-1.$arch.rpm
    [[ -f $rpm ]] || { fail "no $rpm"; return; }
    local got
    got=$(rpm -qplv "$rpm" | awk '{ print $1, $3, $4, $9 }' | sort -k4)
    [[ $got == "$files" ]] || fail "files of $name: $(diff <(echo "$files") <(echo "$got"))"

    local field info
    info=$(rpm -qpi "$rpm")
    for field in "Name        : $name" "Version     : $version" "Release     : 1" \
        "Architecture: $arch" "License     : MIT" "Summary     : $summary"; do
        grep -qxF -- "$field" <<<"$info" || fail "$name: no '$field' in rpm -qpi"
    done

    local requires sonames
    requires=$(rpm -qpR "$rpm" | grep -v '^rpmlib(')
    sonames=$(sed -E 's/\(.*//' <<<"$requires" | grep -v '^rtld$' | sort -u | paste -sd ' ')
    [[ $sonames =~ $libraries ]] \
        || fail "$name requires $(paste -sd ' ' <<<"$requires"), not only $libraries"
}

pkgdir=$1 version=$2
check sysquery "$tool_files" "$tool_libraries" \
    "Query a serial device for its system software's version and hash"
check sysquery-emulator "$emulator_files" "$emulator_libraries" \
    "Emulated serial device for trying sysquery without hardware"
if [[ $linkage == static ]]; then
    check sysquery-static "$static_files" '^$' \
        "Query a serial device for its software's version (static build)"
elif compgen -G "$pkgdir/sysquery-static-*" >/dev/null; then
    fail "a build without static made sysquery-static"
fi
[[ -f $pkgdir/sysquery-$version-1.src.rpm ]] || fail "no sysquery-$version-1.src.rpm"
[[ -f $pkgdir/sysquery-debuginfo-$version-1.$arch.rpm ]] || fail "no sysquery-debuginfo package"

((failures == 0)) && echo "every RPM package as expected"
exit $((failures > 0))
