// The device itself, and what it guarantees.
//
// The device is reached through one path that stays the same for as long
// as the emulator runs: the one it prints, a symbolic link (--link PATH, or
// one in a directory of its own). Behind that path:
//  - Every program has a pseudo-terminal of its own. The path always
//    leads to a fresh one that no program has used, and moves on to the
//    next the moment a program opens it: inotify tells the device of the
//    open (the kernel tells a pty's master nothing of it). Without
//    inotify, the program's first flush of its input (as sysquery's
//    set-up does) or first byte moves it on, before anything more is read
//    there. So nothing that one program leaves (answers it did not read,
//    answers still due, part of a request, line settings) reaches the
//    next, and a program that opens the path and closes it again leaves
//    nothing behind at all.
//  - The runs on a tty follow one another: a program that keeps its tty
//    (a virtual machine's serial line, a bridge) starts each run after it
//    has read the last one's answer, and sets the tty up once at most. A run ends when its hash request
//    has been answered, when the device hangs its tty up
//    (--hangup-after), or when every program that had its tty open has
//    closed it before its hash request. The kernel tells the last: once a
//    program has the tty the device lets go of its own hold on the slave,
//    and the master polls POLLHUP when nobody has the slave open. Then
//    what was not sent is dropped and the tty is closed.
//  - Two programs that open the path in the same instant, before it has
//    moved on, share a tty: nothing can keep the second one out. What
//    they do shows it (a flush after the tty's first request, a second
//    version request in one run, a second run on a tty set up twice, a
//    run that begins while the last answer is still to be sent or read);
//    then nothing more is read or sent there, and the tty is hung up a
//    moment later, when each program waits in a read or is about to
//    write, so that each sees a read or write fail rather than another's
//    answer, and none takes the hang-up for a silent device. What
//    remains: a program that the system does not run for that whole
//    moment, caught between writing its hash request and reading the
//    answer, reads nothing, as from a silent device; and a second program
//    whose set-up reached the device as one with the first's, and which
//    asks and reads in the microseconds between the first's last answer
//    reaching the tty and the first reading it, takes that answer unseen.
//  - Runs may overlap: each reads and writes only its own tty, and one
//    that never stops sending is read in turn with the others. While 64
//    answers wait on a tty it is not read, so what waits is bounded.
//  - With --runs N, once N runs have ended nothing more is answered; the
//    device waits up to 3 s for their ttys to be closed, so that the last
//    answers are read in full, and returns.
//  - A given tty (--tty) is one tty that is not the emulator's own: the
//    device cannot see programs open, flush or close it, a run ends with
//    its hash request, and what one run leaves unread can reach the next.
//  - Recording (--record, --through): the requests go on to the real
//    device, given the line settings of the run's tty, and what it sends
//    comes back, read by read, to the run that began last, through the
//    same queue as every answer; a run ends when its tty is closed, and
//    the device's hang-up hangs that tty up and ends the device. The
//    recorder (recorder.h) writes it all down.
//  - Replaying (--replay): the recording is read and checked whole before
//    anything is served (recording.h); each run plays the next recorded
//    run, each request its recorded pieces after their recorded pauses,
//    through the same queue, and a recorded hang-up hangs the tty up as
//    --hangup-after does.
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
