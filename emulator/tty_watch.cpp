// open_tty_watch and read_tty_watch: opens and closes of the tty.
#include "tty_watch.h"

#include <cstdio>
#include <sys/inotify.h>
#include <unistd.h>

// Turns inotify records for one path into open and close events: open_tty_watch makes the
// descriptor, and read_tty_watch drains it without blocking.
int open_tty_watch(const std::string &path)
{
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        perror("sysquery-emulator: inotify_init1");
        return -1;
    }
    if (inotify_add_watch(fd, path.c_str(),
                          IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        // Printed before close(), which could change the errno that %m reads.
        fprintf(stderr, "sysquery-emulator: watching %s: %m\n", path.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

void read_tty_watch(int watch_fd, std::vector<tty_event> &events)
{
    events.clear();
    // Aligned because the records are read in place through a cast.
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
        ssize_t n = read(watch_fd, buffer, sizeof buffer);
        // An emptied queue ends here with EAGAIN; any other failure also returns quietly, keeping
        // the events already gathered.
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto *event =
                reinterpret_cast<const struct inotify_event *>(buffer + at);
            // Records vary in size: the fixed header plus len bytes of name.
            at += ssize_t(sizeof *event + event->len);
            if (event->mask & IN_OPEN)
                events.push_back(tty_opened);
            else if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE))
                events.push_back(tty_closed);
        }
    }
}
