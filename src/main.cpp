// sysquery: asks the device on a tty for its system software's version and
// hash, and prints the two replies as they arrived ("{}" for an exchange
// that failed). The exit status says only whether the tty could be opened
// and set up.
#include "serial/serial.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr char version_request[] = "{\"system\":{\"get\":\"version\"}}\n";
constexpr char hash_request[] = "{\"system\":{\"get\":\"hash\"}}\n";
constexpr uint32_t reply_capacity = 4096;

// One request line out, one reply back to standard output. Clearing the
// buffer first is what marks the end of the reply: read_reply adds no
// terminator, so the reply is everything before the first zero byte, and
// a reply that fills the buffer is bounded by its size.
void run_exchange(int fd, const char *request, uint32_t request_length,
                  char (&reply_buffer)[reply_capacity])
{
    memset(reply_buffer, 0, sizeof reply_buffer);
    if (write_buffer(fd, request, request_length) != 0
        || read_reply(fd, reply_buffer, reply_capacity) != 0) {
        fputs("{}", stdout);
        return;
    }
    fwrite(reply_buffer, 1, strnlen(reply_buffer, reply_capacity), stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        printf("Usage: %s <tty>\n", argc > 0 ? argv[0] : "sysquery");
        return 1;
    }

    // Blocking mode: the read timer set up below does all the waiting.
    int fd = open(argv[1], O_RDWR | O_NOCTTY);
    if (fd < 0) {
        fputs("Failed to open device\n", stderr);
        return 2;
    }
    if (config_serial_port(fd, B115200) != 0) {
        fputs("Failed to config serial port\n", stderr);
        return 2;
    }

    char reply_buffer[reply_capacity];
    run_exchange(fd, version_request, sizeof version_request - 1, reply_buffer);
    run_exchange(fd, hash_request, sizeof hash_request - 1, reply_buffer);

    close(fd);
    return 0;
}
