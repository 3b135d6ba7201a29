// The fresh path: making ttys, the spares, the inotify watch on the fresh
// tty, and pointing the link.
#include "fresh_path.h"

#include "clock.h"
#include "link.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

void set_up_outbox(const device &dev, tty_state &t)
{
    t.box.piece_gap_us = int64_t(dev.options.piece_gap_ms) * 1000;
    t.box.line_rate = dev.options.line_rate;
    t.box.tty = t.name();
}

// A new tty of the device's own, nobody's yet, or nullptr with the reason
// in `why`.
tty_state *open_tty(device &dev, std::string &why)
{
    dev.ttys.emplace_back();
    tty_state &t = dev.ttys.back();
    if (!open_device_pty(t.pty, why)) {
        dev.ttys.pop_back();
        return nullptr;
    }
    set_up_outbox(dev, t);
    return &t;
}

// The kernel tells a pty's master nothing of the slave's opens, but it
// tells inotify: the device watches the fresh tty's path, so that the
// path leads elsewhere the moment a program opens it, long before that
// program's first flush or byte reaches the master. Two programs that
// open the path in the same few microseconds still share a tty, and are
// found out by what they send.
void watch_fresh(device &dev)
{
    if (dev.open_watch < 0)
        return;
    if (dev.fresh_watch >= 0)
        inotify_rm_watch(dev.open_watch, dev.fresh_watch);
    dev.fresh_watch = -1;
    if (dev.fresh != nullptr)
        dev.fresh_watch =
            inotify_add_watch(dev.open_watch, dev.fresh->name(), IN_OPEN);
}

// No fresh tty can be made: the path is taken away until one can.
void take_path_away(device &dev, const std::string &why)
{
    if (dev.fresh_retry_at_us < 0) {
        log_event(dev.log, event_error, nullptr,
                  "no fresh tty can be made (%s): %s is taken away "
                  "until one can", why.c_str(), dev.link_path.c_str());
        remove_link(dev.link_path, dev.linked_to);
        dev.linked_to.clear();
    }
    dev.fresh_retry_at_us = now_us() + fresh_retry_us;
}

} // namespace

void forget_spare(device &dev, const tty_state &t)
{
    auto spare = std::find(dev.spares.begin(), dev.spares.end(), &t);
    if (spare != dev.spares.end())
        dev.spares.erase(spare);
}

int open_fresh_watch()
{
    return inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

// A spare if there is one, for making a tty costs more than a run's whole
// answer (the kernel sets up both ends and their buffers), and a new one
// otherwise.
bool lead_path_to_fresh(device &dev)
{
    std::string why;
    tty_state *t = nullptr;
    if (!dev.spares.empty()) {
        t = dev.spares.back();
        dev.spares.pop_back();
    } else {
        t = open_tty(dev, why);
    }
    if (t == nullptr) {
        if (!dev.announced) {
            fprintf(stderr, "sysquery-emulator: %s\n", why.c_str());
            return false;
        }
        take_path_away(dev, why);
        return true;
    }
    if (!point_link(dev.link_path, t->pty.path, dev.linked_to)) {
        close_tty(dev, *t);
        return false;
    }
    dev.linked_to = t->pty.path;
    dev.fresh = t;
    dev.fresh_retry_at_us = -1;
    watch_fresh(dev);
    log_event(dev.log, event_ready, t->name(), "ready behind %s",
              dev.link_path.c_str());
    return true;
}

// Programs started together each open the path a few microseconds apart:
// a spare per program lets the path move on to the next at once every
// time.
void make_spares_when_idle(device &dev)
{
    size_t wanted = spare_count;
    if (dev.options.runs > 0) {
        long after_fresh = dev.options.runs - dev.runs_done - 1;
        wanted = after_fresh < 0 ? 0 : std::min(wanted, size_t(after_fresh));
    }
    if (dev.fresh == nullptr || dev.spares.size() >= wanted)
        return;
    for (const tty_state &t : dev.ttys)
        if (t.started())
            return;
    std::string why;
    while (dev.spares.size() < wanted) {
        tty_state *t = open_tty(dev, why);
        if (t == nullptr)
            return; // the next runs make their own
        dev.spares.push_back(t);
    }
}

bool open_given(device &dev)
{
    dev.ttys.emplace_back();
    tty_state &t = dev.ttys.back();
    if (!open_given_tty(t.pty, dev.options.tty_path)) {
        dev.ttys.pop_back();
        return false;
    }
    t.run = given_tty_run();
    set_up_outbox(dev, t);
    if (!dev.link_path.empty()) {
        if (!point_link(dev.link_path, t.pty.path))
            return false;
        dev.linked_to = t.pty.path;
    }
    log_event(dev.log, event_ready, t.name(), "tty %s", t.name());
    return true;
}

bool handle_opens(device &dev)
{
    alignas(struct inotify_event) char events[4096];
    ssize_t n = read(dev.open_watch, events, sizeof events);
    bool fresh_opened = false;
    for (ssize_t at = 0; at < n;) {
        const auto *event = reinterpret_cast<const struct inotify_event *>(events + at);
        fresh_opened |= event->wd == dev.fresh_watch && (event->mask & IN_OPEN);
        at += ssize_t(sizeof *event + event->len);
    }
    if (!fresh_opened || dev.fresh == nullptr)
        return true;
    // The path moves on first: a second program is on its way to it.
    tty_state &opened = *dev.fresh;
    dev.fresh = nullptr;
    bool led = runs_complete(dev) || lead_path_to_fresh(dev);
    tty_event event{tty_event_kind::opened, now_us()};
    if (tty_on_event(opened.run, event).action == tty_action::let_go)
        let_go_of_slave(dev, opened);
    return led;
}

void let_go_of_slave(device &dev, tty_state &t)
{
    if (t.pty.slave_holder >= 0)
        close(t.pty.slave_holder);
    t.pty.slave_holder = -1;
    if (dev.fresh == &t) {
        dev.fresh = nullptr;
        watch_fresh(dev);
    }
    forget_spare(dev, t); // someone found it without the path
}

bool tty_untouched(const tty_state &t)
{
    int fd = borrow_slave(t);
    struct termios now {};
    const struct termios &made = t.pty.made_with;
    bool same = fd >= 0 && tcgetattr(fd, &now) == 0 && now.c_iflag == made.c_iflag
                && now.c_oflag == made.c_oflag && now.c_cflag == made.c_cflag
                && now.c_lflag == made.c_lflag
                && memcmp(now.c_cc, made.c_cc, sizeof now.c_cc) == 0
                && cfgetispeed(&now) == cfgetispeed(&made)
                && cfgetospeed(&now) == cfgetospeed(&made);
    put_slave(t, fd);
    return same;
}

// Kept last in line for the path: a program that found the tty before
// the path moved on may still be opening it.
bool keep_as_spare(device &dev, tty_state &t)
{
    int fd = ioctl(t.pty.master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    t.pty.slave_holder = fd;
    dev.spares.insert(dev.spares.begin(), &t);
    log_event(dev.log, event_closed, t.name(),
              "opened and closed with nothing set up or sent: kept as new");
    return true;
}
