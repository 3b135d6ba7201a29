// sysquery-emulator: plays a device for sysquery on a pseudo-terminal, or
// on a tty that exists already (--tty). Sets up the signals, then opens a
// tty, prints its path and lets the device run on it; after a hang-up, a
// fresh pseudo-terminal if runs remain. Whatever it made (the link) is
// removed before it exits.
#include "device.h"
#include "link.h"
#include "log.h"
#include "options.h"
#include "pty.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Long enough for sysquery to read the last answer and its silence.
constexpr int last_close_wait_ms = 3000;

// SIGINT, SIGTERM and SIGHUP arrive through a descriptor that the device
// loop polls, so stopping is an ordinary event of the loop.
int open_signal_fd()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0)
        return -1;
    return signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

void log_signal(int signal_fd, event_log &log)
{
    struct signalfd_siginfo info;
    if (read(signal_fd, &info, sizeof info) == ssize_t(sizeof info))
        log_event(log, "%s: exiting", strsignal(int(info.ssi_signo)));
    else
        log_event(log, "signal: exiting");
}

// Announces a fresh tty: the link repointed to it, and its path on
// standard output for whoever started the emulator.
bool announce(const device_pty &pty, const emulator_options &options,
              event_log &log)
{
    // The link first: whoever reads the path may go straight to the link.
    if (!options.link_path.empty()) {
        if (!point_link(options.link_path, pty.path))
            return false;
    }
    printf("%s\n", pty.path.c_str());
    fflush(stdout);
    log_event(log, "tty %s", pty.path.c_str());
    if (!options.link_path.empty())
        log_event(log, "link %s -> %s", options.link_path.c_str(),
                  pty.path.c_str());
    log_flush(log);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    emulator_options options;
    switch (parse_options(argc, argv, options)) {
    case parse_help: return 0;
    case parse_error: return 2;
    case parse_ok: break;
    }
    event_log log;
    log.quiet = options.quiet;

    // A reader of our stdout that went away must not kill the device.
    signal(SIGPIPE, SIG_IGN);
    int signal_fd = open_signal_fd();
    if (signal_fd < 0) {
        perror("sysquery-emulator: signalfd");
        return 1;
    }

    int status = 0;
    long runs_done = 0;
    std::string linked_to; // where the link points, for its removal
    for (;;) {
        device_pty pty;
        bool opened = options.tty_path.empty()
                          ? open_device_pty(pty)
                          : open_given_tty(pty, options.tty_path);
        if (!opened) {
            status = 1;
            break;
        }
        if (!announce(pty, options, log)) {
            close_device_pty(pty);
            status = 1;
            break;
        }
        linked_to = pty.path;

        device_end end = run_device(options, pty, signal_fd, log,
                                    runs_done);
        // A given tty shows nobody's close: its last answer is on the
        // line already, and closing it lets the driver drain that.
        if (end == device_runs_done && pty.own_pty) {
            if (!wait_for_slave_close(pty, signal_fd, last_close_wait_ms))
                log_signal(signal_fd, log);
        } else if (end == device_signalled) {
            log_signal(signal_fd, log);
        } else if (end == device_failed) {
            status = 1;
        }
        close_device_pty(pty);
        bool more_runs = options.runs == 0 || runs_done < options.runs;
        if (end != device_hung_up || !more_runs)
            break;
    }

    if (!options.link_path.empty() && !linked_to.empty())
        remove_link(options.link_path, linked_to);
    log_event(log, "exit %d", status);
    log_flush(log);
    close(signal_fd);
    return status;
}
