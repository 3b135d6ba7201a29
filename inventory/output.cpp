// write_whole: the writes, and the cut of a partial record where the
// output is a file; append_whole: the same for a file that other runs
// append to at once, under its lock.
#include "output.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How much of a torn last line is read back at a time.
constexpr size_t tail_chunk_bytes = 4096;

// The size of a regular file of `size` bytes once a torn last line is
// cut off: just after its last line feed, 0 when it has none; -1 with
// errno when it cannot be read.
off_t whole_lines_end(int fd, off_t size)
{
    char chunk[tail_chunk_bytes];
    for (off_t end = size; end > 0;) {
        size_t wanted = end < static_cast<off_t>(sizeof chunk) ? static_cast<size_t>(end)
                                                               : sizeof chunk;
        off_t start = end - static_cast<off_t>(wanted);
        ssize_t got = pread(fd, chunk, wanted, start);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // A file cut shorter by a run that took no lock.
            if (got == 0)
                errno = EIO;
            return -1;
        }
        for (ssize_t i = got; i > 0; --i)
            if (chunk[i - 1] == '\n')
                return start + i;
        end = start;
    }
    return 0;
}

int lock_file(int fd, int operation)
{
    int result;
    while ((result = flock(fd, operation)) != 0 && errno == EINTR) {
    }
    return result;
}

// Under the lock: the torn last line cut off, the record written and
// synced; false with errno, the file cut back to `before`.
bool append_locked(int fd, const char *bytes, size_t length)
{
    struct stat file;
    if (fstat(fd, &file) != 0)
        return false;
    if (!S_ISREG(file.st_mode))
        return write_whole(fd, bytes, length);
    off_t before = whole_lines_end(fd, file.st_size);
    if (before < 0 || (before != file.st_size && ftruncate(fd, before) != 0))
        return false;
    if (write_whole(fd, bytes, length) && fdatasync(fd) == 0)
        return true;
    int error = errno;
    if (ftruncate(fd, before) != 0) {
        // Nothing more to be done: the caller says the record is lost.
    }
    errno = error;
    return false;
}

} // namespace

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

int open_records_file(const char *path)
{
    // Read as well as written: a torn last line is found by reading it.
    return open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
}

bool append_whole(int fd, const char *bytes, size_t length)
{
    if (lock_file(fd, LOCK_EX) != 0)
        return false;
    bool appended = append_locked(fd, bytes, length);
    int error = errno;
    lock_file(fd, LOCK_UN);
    errno = error;
    return appended;
}
