#!/usr/bin/env bash
# The manual pages format without a single warning, under groff's man
# macros and under mandoc's checker, whichever of the two is installed.
# Usage: man_pages.sh <page>...
set -u

if ! command -v groff >/dev/null && ! command -v mandoc >/dev/null; then
    echo "neither groff nor mandoc is installed: nothing can check the pages"
    exit 77
fi

failures=0
for page in "$@"; do
    if command -v groff >/dev/null; then
        out=$(groff -ww -z -man "$page" 2>&1)
        [[ -z $out ]] || { echo "groff on $page:"; echo "$out"; failures=$((failures + 1)); }
    fi
    if command -v mandoc >/dev/null; then
        out=$(mandoc -Tlint -Wall "$page" 2>&1)
        [[ -z $out ]] || { echo "mandoc on $page:"; echo "$out"; failures=$((failures + 1)); }
    fi
done
((failures == 0)) && echo "pages render clean: $*"
exit $((failures > 0))
