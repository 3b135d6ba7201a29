// write_buffer and read_reply: moving the bytes of one exchange.
#include "serial.h"

#include "protocol.h"

#include <cstdio>
#include <unistd.h>

int write_buffer(int fd, const char *data, uint32_t length)
{
    uint32_t written = 0;
    // The call comes before the test, so a length of 0 still makes one.
    do {
        ssize_t result = write(fd, data + written, length - written);
        if (result < 0) {
            fprintf(stderr, "Failed write buffer. err=%m\n");
            return -1;
        }
        // A result of 0 is no progress and no failure: ask again.
        written += static_cast<uint32_t>(result);
    } while (written < length);
    return 0;
}

// Each empty read is one expiry of the line's read timer, counted in
// tenths of a second. At the last empty read of the silence budget the
// reply is whatever has arrived.
constexpr int idle_limit_tenths = silence_budget_reads * read_timer_tenths;

int read_reply(int fd, char *buffer, uint32_t capacity)
{
    uint32_t received = 0;
    int idle_tenths = 0;
    for (;;) {
        ssize_t result = read(fd, buffer + received, capacity - received);
        if (result < 0) {
            printf("failed read %m\n");
            return -1;
        }
        if (result == 0)
            idle_tenths += read_timer_tenths;
        received += static_cast<uint32_t>(result);

        // A reply ends on a line feed only when it is the last byte that a
        // read delivered; one with bytes behind it is inside the reply.
        if (received > 0 && buffer[received - 1] == '\n')
            return 0;
        if (idle_tenths >= idle_limit_tenths)
            return 0;
        if (received == capacity)
            return 0;
    }
}
