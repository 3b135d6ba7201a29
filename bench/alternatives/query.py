#!/usr/bin/python3
# query.py: what one writes for sysquery's job with pyserial. Asks the
# device on TTY for its version and hash and prints the replies as they
# came. The same requests and the same line set-up (115200, reads that
# wait the read timer, input that was waiting discarded); a reply ends on
# a read that ends in a line feed, or at the silence budget's last empty
# read, or when the reply capacity is full. Those values come from the
# build's protocol.py (bench/run.sh puts its folder on PYTHONPATH).
# pyserial applies its settings at once and then discards waiting input
# (reset_input_buffer) where sysquery does both in one call; its read(n)
# waits for all n bytes, so each read asks for what is already waiting, or
# for one byte when nothing is.
#
#   query.py TTY
import sys

import protocol
import serial

REQUESTS = (protocol.VERSION_REQUEST.encode(), protocol.HASH_REQUEST.encode())
CAPACITY = protocol.REPLY_CAPACITY


def read_reply(port):
    reply = b""
    empty = 0
    while empty < protocol.SILENCE_BUDGET_READS and len(reply) < CAPACITY:
        want = min(max(port.in_waiting, 1), CAPACITY - len(reply))
        chunk = port.read(want)
        if not chunk:
            empty += 1
            continue
        reply += chunk
        if reply.endswith(b"\n"):
            break
    return reply


def main():
    if len(sys.argv) < 2:
        print("usage: query.py TTY")
        return 1
    try:
        port = serial.Serial(sys.argv[1], 115200, timeout=protocol.READ_TIMER_S)
    except serial.SerialException as error:
        print(error, file=sys.stderr)
        return 2
    port.reset_input_buffer()
    for request in REQUESTS:
        port.write(request)
        sys.stdout.buffer.write(read_reply(port))
    port.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
