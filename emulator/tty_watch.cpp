// open_tty_watch and read_tty_watch: opens and closes of the tty.
#include "tty_watch.h"

#include <cstdio>
#include <sys/inotify.h>
#include <unistd.h>

int open_tty_watch(const std::string &path)
{
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        perror("sysquery-emulator: inotify_init1");
        return -1;
    }
    if (inotify_add_watch(fd, path.c_str(),
                          IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        fprintf(stderr, "sysquery-emulator: watching %s: %m\n", path.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

size_t read_tty_watch(int watch_fd, tty_event *events, size_t capacity)
{
    size_t count = 0;
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
        ssize_t n = read(watch_fd, buffer, sizeof buffer);
        if (n <= 0)
            return count;
        for (ssize_t at = 0; at < n;) {
            const auto *event =
                reinterpret_cast<const struct inotify_event *>(buffer + at);
            at += ssize_t(sizeof *event + event->len);
            if (!(event->mask
                  & (IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)))
                continue;
            // Past the capacity only the latest event matters: it says
            // whether the tty is left open or closed.
            size_t slot = count < capacity ? count++ : capacity - 1;
            events[slot] = event->mask & IN_OPEN ? tty_opened : tty_closed;
        }
    }
}
