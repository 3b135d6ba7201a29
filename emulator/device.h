// The device: plays the emulator's tty, or ttys, until it ends. What it
// guarantees behind the path, and which module keeps each promise, is in
// docs/emulator-design.md; the rules themselves are in tty_phase.h.
#ifndef SYSQUERY_EMULATOR_DEVICE_H
#define SYSQUERY_EMULATOR_DEVICE_H

#include "log.h"
#include "options.h"

#include <string>

enum device_end {
    device_runs_done, // the runs asked for have ended
    device_signalled, // SIGINT, SIGTERM or SIGHUP: the signal is unread
    device_failed,    // a tty could not be made, or failed; logged
};

// Plays the device until it ends. `link_path` is the path that leads to
// the fresh tty (empty for a given tty without --link); `linked_to` is
// kept at what the link points to, for its removal.
device_end run_device(const emulator_options &options,
                      const std::string &link_path, int signal_fd,
                      event_log &log, std::string &linked_to);

#endif
