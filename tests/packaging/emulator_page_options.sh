#!/usr/bin/env bash
# The emulator's manual page and its --help name the same options, so the
# page cannot fall behind the program.
# Usage: emulator_page_options.sh <sysquery-emulator> <its manual page>
set -u
export LC_ALL=C

# "--option VALUE" in the help is its placeholder for any option.
in_help=$("$1" --help | grep -oE -- '--[a-z][a-z-]*' | grep -vx -- --option | sort -u)
# The page writes each dash of an option as \-.
in_page=$(grep -oE -- '\\-\\-[a-z](\\-|[a-z])*' "$2" | sed 's/\\-/-/g' | sort -u)
[[ -n $in_help ]] || { echo "FAIL: $1 --help names no option"; exit 1; }

if [[ $in_help != "$in_page" ]]; then
    echo "FAIL: options in --help (<) and in $2 (>) differ:"
    diff <(echo "$in_help") <(echo "$in_page")
    exit 1
fi
echo "the page names every option of --help:" $in_help
