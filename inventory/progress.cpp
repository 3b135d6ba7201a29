// The progress line: a carriage return, the text, and the rest of the
// line erased, so a shorter line leaves nothing of a longer one.
#include "progress.h"

#include <cstdio>
#include <unistd.h>

namespace {

// Longer lines are cut, so the line never wraps on a narrow terminal
// into one that a carriage return cannot take back.
constexpr size_t progress_columns = 79;

void put_all(int fd, const char *bytes, size_t length)
{
    while (length > 0) {
        ssize_t written = write(fd, bytes, length);
        if (written <= 0)
            return; // a progress line is not worth a failure
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}

} // namespace

void draw_progress(int fd, const Progress &progress)
{
    char text[progress_columns + 1];
    int length;
    if (progress.slowest != nullptr)
        length = snprintf(text, sizeof text, "%zu of %zu done, %zu failed, waiting %.1f s for %s",
                          progress.done, progress.all, progress.failed,
                          progress.slowest_seconds, progress.slowest);
    else
        length = snprintf(text, sizeof text, "%zu of %zu done, %zu failed", progress.done,
                          progress.all, progress.failed);
    if (length < 0)
        return;
    size_t shown = static_cast<size_t>(length) < sizeof text ? static_cast<size_t>(length)
                                                             : sizeof text - 1;
    put_all(fd, "\r", 1);
    put_all(fd, text, shown);
    put_all(fd, "\033[K", 3);
}

void clear_progress(int fd) { put_all(fd, "\r\033[K", 4); }
