// The few acts on a tty that every part of the device loop shares.
#include "device_state.h"

#include "answers.h"
#include "clock.h"
#include "fresh_path.h"
#include "recorder.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

void end_runs(device &dev, const tty_state &t, run_ends ends)
{
    for (long i = 0; i < ends.count; ++i) {
        ++dev.runs_done;
        if (dev.options.runs > 0)
            log_event(dev.log, event_end, t.name(), "run %ld of %ld ended%s",
                      dev.runs_done, dev.options.runs, ends.how);
        else
            log_event(dev.log, event_end, t.name(), "run %ld ended%s", dev.runs_done,
                      ends.how);
    }
}

bool runs_complete(const device &dev)
{
    long left = dev.answers.runs_left();
    if (left >= 0)
        return left == 0;
    return dev.options.runs > 0 && dev.runs_done >= dev.options.runs;
}

// A descriptor is free again, so a fresh tty that could not be made is
// tried again at once.
void close_tty(device &dev, tty_state &t)
{
    dev.answers.sent(t, true);
    if (dev.rec_target == &t) {
        recorder_end(*dev.rec, now_us(), "the tool's tty closed");
        dev.rec_target = nullptr;
    }
    if (dev.fresh == &t)
        dev.fresh = nullptr;
    forget_spare(dev, t);
    close_device_pty(t.pty);
    auto it = dev.ttys.begin();
    while (&*it != &t)
        ++it;
    dev.ttys.erase(it);
    if (dev.fresh_retry_at_us >= 0)
        dev.fresh_retry_at_us = 0;
}

int borrow_slave(const tty_state &t)
{
    if (t.pty.slave_holder >= 0)
        return t.pty.slave_holder;
    return ioctl(t.pty.master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
}

void put_slave(const tty_state &t, int fd)
{
    if (fd >= 0 && fd != t.pty.slave_holder)
        close(fd);
}
