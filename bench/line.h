// The line as the benchmark's own C programs use it: set up the way
// sysquery sets it up, and one exchange framed as sysquery frames it, in
// the plainest code. The requests, the reply capacity, the read timer and
// the silence budget are the tool's own (protocol.h).
#ifndef SYSQUERY_BENCH_LINE_H
#define SYSQUERY_BENCH_LINE_H

#include "protocol.h"

#include <cstddef>
#include <termios.h>
#include <unistd.h>

// 115200 both ways, canonical input and echo off, reads that wait at most
// the read timer, pending input discarded.
inline bool set_up_line(int fd)
{
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return false;
    cfsetospeed(&tio, B115200);
    cfsetispeed(&tio, B115200);
    tio.c_lflag &= ~(ICANON | ECHO);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = read_timer_tenths;
    return tcsetattr(fd, TCSAFLUSH, &tio) == 0;
}

// Writes `request` (a string literal's bytes, without its zero) and reads
// the reply into `reply` as sysquery frames it: the reply ends on a read
// that ends in a line feed, at the silence budget's last empty read, or
// when the buffer is full. Returns the reply's length: 0 for
// a silent device or a failed call.
inline size_t exchange(int fd, const char *request, size_t length,
                       char (&reply)[reply_capacity])
{
    if (write(fd, request, length) != ssize_t(length))
        return 0;
    size_t received = 0;
    int empty_reads = 0;
    while (received < reply_capacity && empty_reads < silence_budget_reads) {
        ssize_t n = read(fd, reply + received, reply_capacity - received);
        if (n < 0)
            break;
        if (n == 0) {
            ++empty_reads;
            continue;
        }
        received += size_t(n);
        if (reply[received - 1] == '\n')
            break;
    }
    return received;
}

#endif
