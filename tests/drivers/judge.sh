# Sourced by the scripts that judge a driver test's boots (check_facts.sh,
# check_pl011.sh): the facts that the guest printed on its console
# ($logs/console.txt), and checks that print "ok ..." or "FAIL ..." and
# count the failures.
# shellcheck shell=bash
# The requests, the read timer and the silence budget
# (tests/support/line_bytes.h).
# shellcheck source=/dev/null
. "$SYSQUERY_LINE_BYTES_DIR/line_bytes.sh"
failures=0

# The value of "fact SCENARIO NAME VALUE" (empty when the guest never
# printed it).
fact() {
    sed -n "s/^fact $1 $2 //p" "$logs/console.txt" | head -n 1
}
# check WHAT COMMAND...: WHAT holds if COMMAND succeeds.
check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok   $what"
    else
        echo "FAIL $what"
        failures=$((failures + 1))
    fi
}
is() { [ "$1" = "$2" ] || { echo "     got '$1', wanted '$2'" >&2; return 1; }; }
between() {
    if [ -z "$1" ] || [ "$1" -lt "$2" ] || [ "$1" -gt "$3" ]; then
        echo "     got '$1', wanted $2 to $3" >&2
        return 1
    fi
}
