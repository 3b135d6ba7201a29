// round_trip: the price of the line itself. From one process that is
// already running, with the tty set up, times whole exchanges with the
// device, each pair of them after a pause: with no pause every processor
// on the path is still awake; after a pause of a millisecond or so (about
// the time a tool takes to start) the device and the kernel's tty work
// must first be woken, as they must be in a real run.
//
//   round_trip TTY PAIRS PAUSE_US
//
// Sends PAIRS version and hash requests, alternately, sleeping PAUSE_US
// microseconds before each version request, and prints one line per
// exchange: "version NS" or "hash NS", the wall time from the write to
// the reply's line feed.
#include "line.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <time.h>

namespace {

long long now_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

bool timed_exchange(int fd, const char *name, const char *request,
                    size_t length)
{
    char reply[reply_capacity];
    long long start = now_ns();
    size_t received = exchange(fd, request, length, reply);
    if (received == 0 || reply[received - 1] != '\n') {
        fputs("round_trip: the device gave no reply line\n", stderr);
        return false;
    }
    printf("%s %lld\n", name, now_ns() - start);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    long pairs = argc == 4 ? atol(argv[2]) : 0;
    long pause_us = argc == 4 ? atol(argv[3]) : -1;
    if (pairs <= 0 || pause_us < 0) {
        fputs("Usage: round_trip TTY PAIRS PAUSE_US\n", stderr);
        return 2;
    }
    int fd = open(argv[1], O_RDWR | O_NOCTTY);
    if (fd < 0 || !set_up_line(fd)) {
        perror("round_trip");
        return 2;
    }
    struct timespec pause = {pause_us / 1000000, pause_us % 1000000 * 1000};
    for (long i = 0; i < pairs; ++i) {
        if (pause_us > 0)
            nanosleep(&pause, nullptr);
        if (!timed_exchange(fd, "version", version_request,
                            sizeof version_request - 1)
            || !timed_exchange(fd, "hash", hash_request,
                               sizeof hash_request - 1))
            return 1;
    }
    close(fd);
    return 0;
}
