// The device itself, and what it guarantees.
//
// The device is reached through one path that stays the same for as long
// as the emulator runs: the one it prints, a symbolic link (--link PATH, or
// one in a directory of its own). Behind that path:
//  - Every run has a pseudo-terminal of its own. The path always leads to
//    a fresh one that no program has used. The moment a program starts a
//    run on it, by flushing its input (as sysquery's set-up does) or by
//    sending a byte, the device points the path at the next fresh one
//    before it reads anything more there, so before that run has any
//    answer: a program started after a run's first answer has come always
//    finds a fresh tty. So nothing that one run leaves (answers it did
//    not read, answers still due, part of a request) can reach the next,
//    and a program that opens the path and closes it again without doing
//    either leaves nothing behind at all. The device learns of a run when it reads that flush
//    or byte: a program that sends bytes and leaves in the instant before
//    the tool opens the path, on a machine too busy to run the device in
//    between, can still share the tool's tty.
//  - A run ends when its hash request has been answered, when the device
//    hangs its tty up (--hangup-after), or when every program that had its
//    tty open has closed it before its hash request. The kernel tells the
//    last: once a run has started the device lets go of its own hold on
//    the slave, and the master polls POLLHUP when nobody has the slave
//    open. Then what was not sent is dropped and the tty is closed.
//  - Two programs found on one tty (a flush after the run's first
//    request, a second version request in one run, anything after its
//    hash request) get nothing more there; the tty is hung up a moment
//    later, when each waits in a read, so that each sees its read or its
//    next write fail and none takes the hang-up for a silent device.
//  - Runs may overlap: each reads and writes only its own tty, and one
//    that never stops sending is read in turn with the others.
//  - With --runs N, once N runs have ended nothing more is answered; the
//    device waits up to 3 s for their ttys to be closed, so that the last
//    answers are read in full, and returns.
//  - A given tty (--tty) is one tty that is not the emulator's own: the
//    device cannot see programs open, flush or close it, a run ends with
//    its hash request, and what one run leaves unread can reach the next.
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
