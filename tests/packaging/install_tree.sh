#!/usr/bin/env bash
# `cmake --install` with a prefix and DESTDIR puts exactly these files, with
# these modes, under DESTDIR/prefix, the station's unit running the
# inventory installed there.
# Usage: install_tree.sh <build dir>
set -u
export LC_ALL=C

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=/opt/sysquery

DESTDIR=$tmp/root cmake --install "$1" --prefix "$prefix" >"$tmp/log" 2>&1 \
    || { cat "$tmp/log"; exit 1; }

expected="755 bin/sysquery
755 bin/sysquery-emulator
755 bin/sysquery-inventory
644 lib/systemd/system/sysquery-record@.service
644 share/bash-completion/completions/sysquery
644 share/bash-completion/completions/sysquery-emulator
644 share/bash-completion/completions/sysquery-inventory
644 share/doc/sysquery-emulator/changelog.gz
644 share/doc/sysquery-emulator/copyright
644 share/doc/sysquery/README.md.gz
644 share/doc/sysquery/changelog.gz
644 share/doc/sysquery/copyright
644 share/doc/sysquery/examples/70-sysquery-record.rules
644 share/doc/sysquery/examples/ansible/hosts.yml
644 share/doc/sysquery/examples/ansible/playbook.yml
644 share/man/man1/sysquery-emulator.1.gz
644 share/man/man1/sysquery-inventory.1.gz
644 share/man/man1/sysquery.1.gz"
got=$(cd "$tmp/root$prefix" && find . -type f -printf '%m %P\n' | sort -k2)

if [[ $got != "$expected" ]]; then
    echo "FAIL: installed files under DESTDIR$prefix"
    diff <(echo "$expected") <(echo "$got")
    exit 1
fi
# The station's unit runs the inventory that was installed with it.
unit=$tmp/root$prefix/lib/systemd/system/sysquery-record@.service
grep -q "^ExecStart=$prefix/bin/sysquery-inventory " "$unit" ||
    { echo "FAIL: the unit does not run $prefix/bin/sysquery-inventory:"; grep ExecStart "$unit"; exit 1; }
# Nothing lands outside the prefix.
stray=$(cd "$tmp/root" && find . -path ".$prefix" -prune -o -type f -print)
[[ -z $stray ]] || { echo "FAIL: installed outside $prefix: $stray"; exit 1; }
echo "installed as expected under DESTDIR$prefix"
