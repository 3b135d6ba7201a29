// The device itself: reads request lines from the master of one tty and
// answers them the way the options say, until its runs are done, it hangs
// the tty up, or a signal arrives. When the tool closes the tty and nobody
// else has it open, the device drops what it has not sent and discards what
// the tool left unread, so that the next run starts on a clean line.
#ifndef SYSQUERY_EMULATOR_DEVICE_H
#define SYSQUERY_EMULATOR_DEVICE_H

#include "log.h"
#include "options.h"
#include "pty.h"

enum device_end {
    device_runs_done, // the last run ended; the tty is still up
    device_hung_up,   // --hangup-after: the caller closes the master
    device_signalled, // SIGINT, SIGTERM or SIGHUP
    device_failed,    // the master failed; logged
};

// Plays the device on `pty`. `runs_done` counts the runs ended so far,
// across ttys; a hang-up counts as the end of a run, and so does a close
// of the tty by a tool that had not sent its hash request.
device_end run_device(const emulator_options &options, device_pty &pty,
                      int signal_fd, event_log &log, long &runs_done);

#endif
