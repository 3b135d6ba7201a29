#!/usr/bin/env bash
# Packs the upstream tarball of a checkout: sysquery-VERSION/ with the
# files that git tracks (the work tree's copies of them), or, without git,
# every file but the build trees; never debian/, which Debian's source
# package carries apart. The same files give the same bytes: sorted names,
# root's ownership, modes from the owner's bits, every time
# SOURCE_DATE_EPOCH, and gzip -n.
# Usage: source_tarball.sh CHECKOUT VERSION TARBALL
set -euo pipefail

source=$1 version=$2 tarball=$3
: "${SOURCE_DATE_EPOCH:?source_tarball.sh needs SOURCE_DATE_EPOCH}"
list=$(mktemp)
trap 'rm -f "$list"' EXIT
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # Tracked files deleted in the work tree are left out.
    git -C "$source" ls-files -z --cached | while IFS= read -r -d '' file; do
        [ -e "$source/$file" ] && printf '%s\0' "$file"
    done | grep -zv '^debian/' >"$list"
else
    (cd "$source" && find . -path './build*' -prune -o -path ./.git -prune \
        -o -path ./debian -prune -o -type f -printf '%P\0') | sort -z >"$list"
fi
tar -C "$source" --sort=name --format=gnu --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
    --numeric-owner --mode='u+rw,go=u-w' --transform="s,^,sysquery-$version/," --null -T "$list" -cf - |
    gzip -9n >"$tarball"
chmod 0644 "$tarball"
