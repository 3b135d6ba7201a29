// sysquery-emulator: plays a device for sysquery, on pseudo-terminals of
// its own behind one path, or on a tty that exists already (--tty). Sets
// up the streams (--log), the paths, the process (--background) and the
// signals, lets the device run, and removes whatever it made (the link,
// its directory, the pid file) before it exits.
#include "background.h"
#include "device.h"
#include "link.h"
#include "log.h"
#include "options.h"
#include "paths.h"
#include "pid_file.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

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
        log_event(log, event_signal, nullptr, "%s: exiting",
                  strsignal(int(info.ssi_signo)));
    else
        log_event(log, event_signal, nullptr, "signal: exiting");
}

// The paths given work from anywhere: the link leads to an absolute
// path, and the path printed opens from any working directory. A link
// onto the given tty itself is refused before anything is made.
bool settle_paths(emulator_options &options)
{
    for (std::string *path :
         {&options.link_path, &options.tty_path, &options.pid_file}) {
        if (!path->empty() && !make_absolute(*path))
            return false;
    }
    return options.link_path.empty() || options.tty_path.empty()
           || link_apart_from_tty(options.link_path, options.tty_path);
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
    if (!check_standard_streams())
        return 1;
    if (options.background)
        note_inherited_descriptors();
    if (!settle_paths(options))
        return 1;
    if (!options.log_path.empty() && !send_log_to(options.log_path))
        return 1;
    // A reader of our stdout that went away must not kill the device.
    signal(SIGPIPE, SIG_IGN);
    if (options.background) {
        int status = 0;
        if (start_in_background(status) == background_done)
            return status;
    }
    event_log log;
    log.quiet = options.quiet;
    log.format = options.log_form;
    log.name_ttys = options.tty_path.empty();

    int signal_fd = open_signal_fd();
    if (signal_fd < 0) {
        perror("sysquery-emulator: signalfd");
        return 1;
    }

    // Ttys of its own are always reached through a link, which is the
    // stable path; a given tty is its own stable path.
    std::string link_dir;
    std::string link_path = options.link_path;
    if (link_path.empty() && options.tty_path.empty()) {
        if (!make_link_directory(link_dir))
            return 1;
        link_path = link_dir + "/tty";
    }
    // Before the path is printed, so that a script may stop the device
    // as soon as it has the path.
    if (!options.pid_file.empty() && !write_pid_file(options.pid_file)) {
        if (!link_dir.empty())
            rmdir(link_dir.c_str());
        return 1;
    }

    std::string linked_to;
    device_end end = run_device(options, link_path, signal_fd, log, linked_to);
    if (end == device_signalled)
        log_signal(signal_fd, log);
    int status = end == device_failed ? 1 : 0;

    if (!linked_to.empty())
        remove_link(link_path, linked_to);
    if (!link_dir.empty())
        rmdir(link_dir.c_str());
    if (!options.pid_file.empty())
        remove_pid_file(options.pid_file);
    log_event(log, event_exit, nullptr, "exit %d", status);
    log_flush(log);
    close(signal_fd);
    return status;
}
