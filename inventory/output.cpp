// write_whole: the writes, and the cut of a partial record where the
// output is a file.
#include "output.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

bool write_whole(int fd, const char *bytes, size_t length)
{
    size_t sent = 0;
    int error = 0;
    while (sent < length && error == 0) {
        ssize_t written = write(fd, bytes + sent, length - sent);
        if (written > 0)
            sent += static_cast<size_t>(written);
        else if (written == 0)
            error = ENOSPC;
        else if (errno != EINTR)
            error = errno;
    }
    if (error == 0)
        return true;
    // The offset is past what went, whether the file is opened to append
    // or not.
    struct stat output;
    off_t end = lseek(fd, 0, SEEK_CUR);
    if (sent > 0 && end >= static_cast<off_t>(sent) && fstat(fd, &output) == 0
        && S_ISREG(output.st_mode) && ftruncate(fd, end - static_cast<off_t>(sent)) != 0) {
        // Nothing more to be done: the caller says the output is lost.
    }
    errno = error;
    return false;
}
