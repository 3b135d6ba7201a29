#!/bin/sh
# query.sh: what one writes for sysquery's job with stty and dd. Asks the
# device on TTY for its version and hash and prints the replies as they
# came. The same requests and the same line set-up (115200, no canonical
# input, no echo, reads that wait the read timer); a reply ends on a read
# that ends in a line feed, or at the silence budget's last empty read.
# Those values come from the build's protocol.sh, in SYSQUERY_PROTOCOL_DIR
# (bench/run.sh sets it). What the tools cannot do:
# stty does not discard input that was waiting, a shell variable cannot
# hold a zero byte, and the shell opens the tty without O_NOCTTY (no harm
# while the script is not a session leader).
#
#   query.sh TTY
tty=${1:?usage: query.sh TTY}
. "${SYSQUERY_PROTOCOL_DIR:?the protocol folder of the build}/protocol.sh" || exit 2
exec 3<>"$tty" || exit 2
stty 115200 -icanon -echo min 0 time "$read_timer_tenths" <&3 || exit 2

nl='
'
exchange() {
    printf '%s\n' "$1" >&3
    empty=0
    while [ "$empty" -lt "$silence_budget_reads" ]; do
        # One read() of the tty; the dot keeps a trailing line feed alive
        # through the command substitution.
        chunk=$(dd bs="$reply_capacity" count=1 <&3 2>/dev/null; echo .)
        chunk=${chunk%.}
        if [ -z "$chunk" ]; then
            empty=$((empty + 1))
            continue
        fi
        printf '%s' "$chunk"
        case $chunk in *"$nl") return ;; esac
    done
}

exchange "$version_request_text"
exchange "$hash_request_text"
