// write_without_waiting: writes that never block the device loop.
#include "output.h"

#include <cerrno>
#include <climits>
#include <poll.h>
#include <unistd.h>

write_outcome write_without_waiting(int fd, const char *data, size_t length,
                                    size_t &taken)
{
    taken = 0;
    while (taken < length) {
        struct pollfd p = {fd, POLLOUT, 0};
        int ready = poll(&p, 1, 0);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (p.revents & (POLLERR | POLLNVAL)))
            return write_failed;
        if (ready == 0 || !(p.revents & POLLOUT))
            return write_later;
        // A pipe that polls writable has room for PIPE_BUF bytes, and
        // takes a write of at most that many whole, without waiting.
        size_t piece = length - taken < PIPE_BUF ? length - taken : PIPE_BUF;
        ssize_t n = write(fd, data + taken, piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return write_later;
        if (n <= 0)
            return write_failed;
        taken += size_t(n);
    }
    return write_done;
}
