#!/usr/bin/env bash
# The three manual pages: each formats without a warning under man (groff
# -ww) and mandoc's checker; each one's SEE ALSO names the other two; each
# program's --help and its page name the same options (the page's option
# items against the option lines of --help, read from the program as it is
# built, so that an option added to one cannot be missing from the other);
# and the tool, which takes no options, reads --help as the path it names,
# as its page says.
# Usage: manual_pages.sh <pages dir> <sysquery> <sysquery-emulator> <sysquery-inventory>
set -u
export LC_ALL=C
pages=$1 tool=$2
declare -A program=([sysquery-emulator]=$3 [sysquery-inventory]=$4)
names=(sysquery sysquery-emulator sysquery-inventory)
for checker in man mandoc groff; do
    command -v $checker >/dev/null || { echo "no $checker: the pages cannot be checked"; exit 77; }
done

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for name in "${names[@]}"; do
    page=$pages/$name.1
    out=$(man --warnings -l -Tutf8 "$page" 2>&1 >/dev/null)
    [ -z "$out" ] || fail "man --warnings on $page: $out"
    out=$(mandoc -Tlint -Wall "$page" 2>&1)
    [ -z "$out" ] || fail "mandoc -Tlint on $page: $out"

    see_also=$(sed -n '/^\.SH SEE ALSO/,/^\.SH/p' "$page" | sed 's/\\-/-/g')
    for other in "${names[@]}"; do
        [ "$other" = "$name" ] && continue
        grep -qE "^\.BR $other \(1\)" <<<"$see_also" ||
            fail "the SEE ALSO of $page does not name $other(1)"
    done
done

# page_options PAGE: the options that the page's items (the tag line after
# each .TP) name, one a line; "--", which ends the options, is none.
page_options() {
    awk 'tag { print; tag = 0 } /^\.TP/ { tag = 1 }' "$1" | sed 's/\\-/-/g' |
        grep -oE -- '(^|[ "])(--[a-z][a-z-]*|-[A-Za-z])\b' | tr -d ' "' | sort -u
}
# help_options PROGRAM: the options that the option lines of its --help
# (indented, starting with a dash) name, one a line.
help_options() {
    "$1" --help | grep -E '^ +-' | sed -E 's/^ +//; s/  .*//; s/ [A-Z]+$//' |
        grep -oE -- '(--[a-z][a-z-]*|-[A-Za-z])\b' | sort -u
}

for name in sysquery-emulator sysquery-inventory; do
    in_help=$(help_options "${program[$name]}")
    in_page=$(page_options "$pages/$name.1")
    [ -n "$in_help" ] || fail "$name --help names no option"
    if [ "$in_help" != "$in_page" ]; then
        fail "$name: the options of --help (<) and of its page's items (>) differ:"
        diff <(echo "$in_help") <(echo "$in_page")
    fi
done

# The tool has no option: its page lists none, and --help is a path.
[ -z "$(page_options "$pages/sysquery.1")" ] ||
    fail "sysquery.1 lists options: $(page_options "$pages/sysquery.1" | paste -sd ' ')"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && "$tool" --help >out 2>err)
status=$?
[ "$status" -eq 2 ] && [ "$(cat "$tmp/err")" = "Failed to open device" ] && [ ! -s "$tmp/out" ] ||
    fail "sysquery --help without a file of that name: status $status, $(cat "$tmp/err")"

((failures == 0)) && echo "the pages are clean, name each other and every option: ${names[*]}"
exit $((failures > 0))
