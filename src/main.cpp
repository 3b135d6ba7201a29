// sysquery: asks the device on a tty for its system software's version and
// hash, and prints the two replies as they arrived ("{}" for an exchange
// that failed). The exit status says whether the tty could be opened and
// set up, and whether standard output took the replies.
#include "protocol.h"
#include "serial/serial.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Exit statuses.
constexpr int status_ran = 0;
constexpr int status_usage = 1;
constexpr int status_no_device = 2;
constexpr int status_output_lost = 3;

// A caller that closed standard input, output or error gets the tty at
// that number from the open, and the replies or the diagnostics would go
// to the device. The tty moves above them; the low number stays closed, so
// writing to that stream fails instead. Returns the descriptor, or -1
// (also for an `fd` of -1, a failed open).
int above_standard_streams(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    int moved = fcntl(fd, F_DUPFD, STDERR_FILENO + 1);
    close(fd);
    return moved;
}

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
        return status_usage;
    }

    // Blocking mode: the read timer set up below does all the waiting.
    int fd = above_standard_streams(open(argv[1], O_RDWR | O_NOCTTY));
    if (fd < 0) {
        fputs("Failed to open device\n", stderr);
        return status_no_device;
    }
    if (config_serial_port(fd, B115200) != 0) {
        fputs("Failed to config serial port\n", stderr);
        return status_no_device;
    }

    char reply_buffer[reply_capacity];
    run_exchange(fd, version_request, sizeof version_request - 1, reply_buffer);
    run_exchange(fd, hash_request, sizeof hash_request - 1, reply_buffer);

    close(fd);
    // The flush that exit would make anyway, made here to learn whether
    // the replies were delivered: a script must not take a full disk or a
    // closed standard output for a device that said nothing.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "Failed to write output. err=%m\n");
        return status_output_lost;
    }
    return status_ran;
}
