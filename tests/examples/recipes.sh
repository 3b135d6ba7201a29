#!/usr/bin/env bash
# Every jq recipe of sysquery-inventory(1) and of the fleets page, taken from
# the texts themselves, run against emulated devices: each must give what
# its text says. A recipe here that the texts no longer hold, or one in
# the texts that is not here, fails the test.
# Usage: recipes.sh MANUAL PAGE SYSQUERY-INVENTORY EMULATOR   (PAGE: docs/fleets.md)
set -euo pipefail
manual=$1 readme=$2 inventory=$3 emulator=$4
. "$(dirname "${BASH_SOURCE[0]}")/devices.sh"
require jq iconv

dir=$(mktemp -d)
trap 'stop_devices; rm -rf "$dir"' EXIT

# Four ttys: a device that answers in JSON, one whose version is two lines
# of plain text, a tty that is not there, and a device that hangs up at
# the first request (it runs, and both replies are null).
answers="$dir/answers" lines="$dir/two lines" missing="$dir/missing" hangs="$dir/hangs up"
start_device "$emulator" "$answers" --version-reply='{"system":{"version":"2.4.1"}}' \
    --hash-reply='{"system":{"hash":"3ce5"}}'
start_device "$emulator" "$lines" --version-reply='line one\nline two' --hash-reply='h'
start_device "$emulator" "$hangs" --hangup-after=1
ttys=("$answers" "$lines" "$missing" "$hangs")
tab=$'\t'

# expected JQ-PROGRAM: what the recipe with that program must print.
expected() {
    case $1 in
    '[.tty, (.version | fromjson? | .system.version) // ""] | @tsv')
        printf '%s\n' "$answers${tab}2.4.1" "$lines${tab}" "$missing${tab}" "$hangs${tab}" ;;
    'def line: . // "" | rtrimstr("\n") | gsub("\n"; " "); [.tty, .status, (.version | line), (.hash | line)] | @csv')
        printf '%s\n' "\"$answers\",0,\"{\"\"system\"\":{\"\"version\"\":\"\"2.4.1\"\"}}\",\"{\"\"system\"\":{\"\"hash\"\":\"\"3ce5\"\"}}\"" \
            "\"$lines\",0,\"line one line two\",\"h\"" "\"$missing\",2,\"\",\"\"" "\"$hangs\",0,\"\",\"\"" ;;
    'select(.status != 0) | {tty, error, reason}')
        printf '%s\n' "{\"tty\":\"$missing\",\"error\":\"Failed to open device\",\"reason\":\"ENOENT: No such file or directory\"}" ;;
    'select(.status == 0 and (.version // "") == "" and (.hash // "") == "") | .tty')
        printf '%s\n' "$hangs" ;;
    *) echo "no expectation for the recipe: $1" >&2; return 1 ;;
    esac
}

# The recipes: the lines of the manual's examples and of the fleets page's
# code that pipe sysquery-inventory into jq, the manual's escapes undone.
recipes() {
    sed -n '/^\.EX/,/^\.EE/p' "$manual" | grep '^sysquery\\-inventory.* | jq ' |
        sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\e/\\/g'
    grep '^sysquery-inventory.* | jq ' "$readme"
}

run=0
while IFS= read -r recipe; do
    command=${recipe%% | jq *} filter=${recipe#* | jq }
    # The recipe's own options stay; its ttys become the test's.
    options=()
    for word in ${command#sysquery-inventory}; do
        [[ $word == /dev/* ]] || options+=("$word")
    done
    # jq's options, then the program between its quotes.
    program=${filter#*\'} program=${program%\'}
    jq_options=${filter%%\'*}
    # shellcheck disable=SC2086  # jq's options are words
    got=$("$inventory" "${options[@]}" -- "${ttys[@]}" | jq $jq_options "$program") || true
    want=$(expected "$program")
    if [ "$got" != "$want" ]; then
        echo "FAIL: $recipe"; diff <(echo "$want") <(echo "$got") || true; exit 1
    fi
    echo "gives what it says: $recipe"
    run=$((run + 1))
done < <(recipes)
[ "$run" -ge 6 ] || { echo "FAIL: only $run recipes found in the texts"; exit 1; }

# The bytes back from a record, as both texts give it.
recipe='jq -j .version | iconv -f UTF-8 -t ISO-8859-1'
# (grep reads all its input: one that stops at the first match would cut
# sed off, and pipefail would take that for a failure.)
grep -qF -- "$recipe" "$readme" && sed -e 's/\\-/-/g' "$manual" | grep -F -- "$recipe" >/dev/null ||
    { echo "FAIL: the texts no longer give: $recipe"; exit 1; }
start_device "$emulator" "$dir/high bytes" --version-reply='\xe9\x80\xff\x01' --hash-reply=h
"$inventory" "$dir/high bytes" | jq -j .version | iconv -f UTF-8 -t ISO-8859-1 >"$dir/bytes"
printf '\xe9\x80\xff\x01\n' | cmp - "$dir/bytes" ||
    { echo "FAIL: $recipe does not give the bytes back"; exit 1; }
echo "gives what it says: $recipe"
