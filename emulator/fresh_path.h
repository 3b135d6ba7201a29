// The path that always leads to a fresh tty, one that no program has used.
//
// Ttys are made ahead of the runs that take them (spares), so that the
// path can move on the moment a program opens it: inotify tells the
// device of the open, since the kernel tells a pty's master nothing of
// it; without inotify the program's first flush or byte moves it on. When
// no tty can be made (out of descriptors, the system out of ptys) the
// path is taken away rather than left leading to a tty that a run has,
// and the device tries again when a tty closes or after fresh_retry_us.
#ifndef SYSQUERY_EMULATOR_FRESH_PATH_H
#define SYSQUERY_EMULATOR_FRESH_PATH_H

#include "device_state.h"

#include <cstdint>
#include <string>

// How soon the device tries again to make a fresh tty when it could not,
// unless a tty is closed before.
constexpr int64_t fresh_retry_us = 1000000;

// Ttys made ahead of the runs that take them.
constexpr size_t spare_count = 4;

// Watches for opens of the fresh tty's path (IN_OPEN), where inotify is
// had; -1 without. Closed by the caller.
int open_fresh_watch();

// A fresh tty behind the path, in place of the one a run has taken.
// False only when the link cannot be pointed, or, before the path was
// first printed, no tty can be made; the reason is on standard error.
bool lead_path_to_fresh(device &dev);

// Makes spares while no run is going on, for the runs that may come after
// the one the fresh tty waits for.
void make_spares_when_idle(device &dev);

// The given tty (--tty), which serves every run, and the link to it if
// one was asked for. False with the reason on standard error.
bool open_given(device &dev);

// Reads the inotify events; when the fresh tty was opened, the path
// leads to the next at once. False as lead_path_to_fresh.
bool handle_opens(device &dev);

// A program has the tty: the device lets go of its own hold on the slave,
// so that the last close shows, and the tty is no longer fresh nor spare.
void let_go_of_slave(device &dev, tty_state &t);

// `t` is no spare (any more).
void forget_spare(device &dev, const tty_state &t);

// A tty that a program only opened and closed: the device holds its slave
// again and keeps it as a spare. False if the slave cannot be had (the
// caller closes the tty).
bool keep_as_spare(device &dev, tty_state &t);

// Whether the tty's settings are as it was made: nothing set it up.
bool tty_untouched(const tty_state &t);

#endif
