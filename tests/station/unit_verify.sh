#!/usr/bin/env bash
# systemd-analyze verify finds nothing to say about the station's unit,
# for the instance of each kind of tty. verify checks that the command
# exists and that the Documentation= page opens with man: the unit's
# /usr/bin/sysquery-inventory is rewritten to this build's, and MANPATH
# leads to the checkout's pages; nothing else of the unit is changed, so
# that what is verified is what ships (the installed unit, with the real
# path, is verified by the package's autopkgtest).
# Usage: unit_verify.sh <unit> <sysquery-inventory> <dir of the pages>
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
unit=$1 inventory=$(realpath "$2") pages=$3
command -v man >/dev/null || { echo "FAIL: man is needed: verify opens the unit's page"; exit 1; }

name=$(basename "$unit")
mkdir "$tmp/units" "$tmp/man" "$tmp/man/man1"
sed "s#^ExecStart=/usr/bin/sysquery-inventory #ExecStart=$inventory #" "$unit" \
    >"$tmp/units/$name"
changed=$(diff "$unit" "$tmp/units/$name" | grep -c '^>')
[[ $changed == 1 ]] || fail "rewriting the command's path changed $changed lines, not 1"
ln -s "$(realpath "$pages")/sysquery-inventory.1" "$tmp/man/man1/"

for tty in "${instances[@]}"; do
    status=0
    out=$(MANPATH=$tmp/man systemd-analyze verify "$tmp/units/${name/@./@$tty.}" 2>&1) \
        || status=$?
    [[ $status == 0 && -z $out ]] || fail "verify of the instance $tty (status $status): $out"
done
((failures == 0)) && echo "systemd-analyze verify is silent on ${instances[*]}"
exit $((failures > 0))
