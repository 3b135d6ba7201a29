// What the device reads on a tty, turned into events for the tty's phase
// (tty_phase.h), and each decision carried out: a run started, a request
// answered, a tty hung up, closed or kept.
#ifndef SYSQUERY_EMULATOR_TTY_EVENTS_H
#define SYSQUERY_EMULATOR_TTY_EVENTS_H

#include "device_state.h"

// Reads of one tty's requests before the device turns to the rest.
constexpr int reads_per_turn = 16;

// How often the device looks whether the tool has read the last of what
// a recorded device sent before it hung up.
constexpr int64_t follow_hang_up_poll_us = 2000;
// A pseudo-terminal hands what its master was given on to its slave a
// moment later, in a worker of the kernel's: until then the slave shows
// nothing unread, and a hang-up would throw it away.
constexpr int64_t follow_hang_up_settle_us = 100000;

enum read_outcome { read_more, read_tty_gone, read_failed };

// Everything there is to read on `t` now, unless too many answers wait:
// then the requests wait in the kernel, and the program's writes block
// once the line is full, as on a real port. It stops after
// reads_per_turn reads, so that a program that never stops sending
// cannot keep the device from its other ttys and from signals. `events`
// are what poll said: a hang-up reported there but not by the read must
// not make the loop spin. read_failed: logged; the device ends.
read_outcome handle_tty(device &dev, tty_state &t, short events);

// A tty of its own whose master read EIO or polled POLLHUP has been
// closed by every program (the device holds it no more), if the kernel
// still says so now: a read that has just failed with EIO says so
// (`read_says_so`); what poll reported may be stale, and the master is
// polled again. read_tty_gone when it is no longer read.
read_outcome handle_closed(device &dev, tty_state &t, bool read_says_so);

// Does what `decision` says of `t`. False when `t` is gone, or no longer
// read (shared).
bool carry_out(device &dev, tty_state &t, const tty_decision &decision);

// Runs whose answers the line took, or that were given up: they end.
void answers_taken(device &dev, tty_state &t, long runs);

// What the answer queue and the kernel say of `t` now.
tty_facts facts_of(const device &dev, const tty_state &t);

// --record: the device hung up, and the run's tty follows once what the
// device sent before has gone out and the tool has read it, or when it
// has waited long enough for that.
void follow_device_hang_up(device &dev, tty_state &t, int64_t now);

// The answer queue reached a hang-up the recording holds.
void hang_up_as_recorded(device &dev, tty_state &t);

#endif
