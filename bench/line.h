// The line as the benchmark's own C programs use it: set up the way
// sysquery sets it up, and one exchange in its plainest form (a request
// written, its reply read up to a line feed that ends a read).
#ifndef SYSQUERY_BENCH_LINE_H
#define SYSQUERY_BENCH_LINE_H

#include <cstddef>
#include <termios.h>
#include <unistd.h>

constexpr char version_request[] = "{\"system\":{\"get\":\"version\"}}\n";
constexpr char hash_request[] = "{\"system\":{\"get\":\"hash\"}}\n";
constexpr size_t reply_capacity = 4096;

// 115200 both ways, canonical input and echo off, reads that wait at most
// 0.2 s, pending input discarded.
inline bool set_up_line(int fd)
{
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return false;
    cfsetospeed(&tio, B115200);
    cfsetispeed(&tio, B115200);
    tio.c_lflag &= ~(ICANON | ECHO);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 2;
    return tcsetattr(fd, TCSAFLUSH, &tio) == 0;
}

// Writes `request` (a string literal's bytes, without its zero) and reads
// the reply into `reply`. Returns the reply's length, or 0 when the device
// gave no line (an empty read, a failed call, or a full buffer).
inline size_t exchange(int fd, const char *request, size_t length,
                       char (&reply)[reply_capacity])
{
    if (write(fd, request, length) != ssize_t(length))
        return 0;
    size_t received = 0;
    while (received < reply_capacity) {
        ssize_t n = read(fd, reply + received, reply_capacity - received);
        if (n <= 0)
            return 0;
        received += size_t(n);
        if (reply[received - 1] == '\n')
            return received;
    }
    return 0;
}

#endif
