// line_floor: the least a program must do for sysquery's whole job, and so
// the second floor it is held against: the open floor plus the same
// set-up and the same two exchanges with the same reads, each reply handed
// to write(2) as it is. No stdio, no heap.
#include "line.h"

#include <fcntl.h>

namespace {

// A reply as it came; a silent device's empty reply costs no call.
bool put(const char *reply, size_t length)
{
    return length == 0 || write(STDOUT_FILENO, reply, length) == ssize_t(length);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 1;
    int fd = open(argv[1], O_RDWR | O_NOCTTY);
    if (fd < 0 || !set_up_line(fd))
        return 2;
    char reply[reply_capacity];
    if (!put(reply, exchange(fd, version_request, sizeof version_request - 1,
                             reply))
        || !put(reply, exchange(fd, hash_request, sizeof hash_request - 1,
                                reply)))
        return 1;
    close(fd);
    return 0;
}
