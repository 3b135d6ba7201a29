// What the device has still to send: a queue of answers (and echoes), each
// due at a time of its own and cut into pieces, written to the master
// without ever blocking the device loop.
//
// An answer whose write would block (the line is full: nobody reads the
// tty) is given up, the rest of it dropped, when a new request arrives,
// when the tty's input is flushed, or when the line has taken nothing for
// stuck_limit_us.
//
// The line rate (--line-rate BAUD) paces every byte queued here: a byte
// leaves no sooner than a real line at BAUD, 8N1, would have carried it,
// counted from the moment its piece fell due or the line finished the
// bytes before it, whichever is later. Delays and piece gaps come on top,
// and the line waits on a write that would block like a line held by
// flow control. Since pacing happens here, an answer source (the default
// replies, the flood, the echo, and any source added later) gets it by
// queuing its bytes through outbox_add and the like, never by writing the
// master itself; its times are then when its pieces fall due, not when
// they reach the far end. Bytes the line has carried go out together, a
// millisecond's worth at least or the rest of the piece, so the loop
// wakes at most once a millisecond per tty, as a UART's driver hands its
// bytes over in bursts.
//
// What waits is bounded: an answer is the device's reply itself, not a
// copy (a flood's megabytes are held once), an echo is a copy of one
// request line, and once max_waiting_answers wait on a tty the device
// reads no more requests from it until the line takes them.
#ifndef SYSQUERY_EMULATOR_OUTBOX_H
#define SYSQUERY_EMULATOR_OUTBOX_H

#include "clock.h"
#include "log.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

constexpr int64_t stuck_limit_us = 2000000;
// The master does not always report POLLOUT when the slave has read and
// made room, so a stuck write is also retried on this tick until it goes
// on or is given up.
constexpr int64_t stuck_retry_us = 5000;
// Far more than one run ever has waiting (two answers, two echoes).
constexpr size_t max_waiting_answers = 64;

// 8N1: a start bit, eight data bits and a stop bit for every byte.
constexpr int64_t line_bits_per_byte = 10;
// The fewest microseconds of bytes that go out in one write at a line rate.
constexpr int64_t line_burst_us = 1000;

// How long a line at `baud` takes to carry `bytes`, rounded up.
int64_t line_time_us(int64_t bytes, long baud);

struct outgoing {
    const std::string *reply = nullptr; // the device's, which outlives it
    std::string echo{};                 // or a request line sent back
    size_t pieces = 1;             // near-equal writes it goes out in
    size_t sent = 0;
    size_t piece = 0;              // the piece being sent
    int64_t not_before_us = 0;     // when the next write may start
    int64_t stuck_since_us = -1;   // first write that would block; -1: none
    bool ends_run = false;         // its end is the end of a run
    // A recorded answer (--replay): where each piece ends and the pause
    // before each, which outlive the item; nullptr: near-equal pieces
    // the box's gap apart.
    const std::vector<size_t> *cuts = nullptr;
    const std::vector<int64_t> *pauses_us = nullptr;
    // The tty is hung up this long after the last piece; -1: never.
    int64_t hang_up_pause_us = -1;
    bool hang_up_waits = false;    // the last piece is out: the hang-up is due

    const std::string &bytes() const { return reply ? *reply : echo; }
    size_t piece_end(size_t k) const
    {
        return cuts ? (*cuts)[k] : bytes().size() * (k + 1) / pieces;
    }
};

struct outbox {
    std::deque<outgoing> queue;
    int64_t piece_gap_us = 0;
    long line_rate = 0;        // baud; 0: as fast as the tty takes bytes
    // The line since it last began to carry bytes without a pause: when,
    // and how many it has been given since.
    int64_t line_since_us = 0;
    int64_t line_bytes = 0;
    const char *tty = nullptr; // its path, for the log
    bool hang_up_due = false;  // a recorded hang-up has come: the device acts
    // Read once a piece's line is in the log: the pause after it counts
    // from then, so no gap the log shows is shorter than asked.
    int64_t (*clock)() = now_us;
};

// Queues the reply `bytes` (possibly none), which must stay as it is
// until the item is sent or dropped, to go out in `pieces` writes, the
// first not before `not_before_us`.
void outbox_add(outbox &box, const std::string &bytes, long pieces,
                int64_t not_before_us, bool ends_run);

// Queues a recorded answer: `bytes` in the pieces that end at `cuts`,
// each after its pause in `pauses_us` (the first counted from `from_us`),
// then, unless `hang_up_pause_us` is -1, a hang-up that long after the
// last piece (outbox_send sets hang_up_due). No cuts: nothing is sent,
// and the hang-up is counted from `from_us`. All three must stay as they
// are until the item is sent or dropped.
void outbox_add_recorded(outbox &box, const std::string &bytes,
                         const std::vector<size_t> &cuts,
                         const std::vector<int64_t> &pauses_us,
                         int64_t hang_up_pause_us, int64_t from_us,
                         bool ends_run);

// Queues a copy of one request line, to go out whole at `not_before_us`.
void outbox_add_echo(outbox &box, const char *line, size_t length,
                     int64_t not_before_us);

// Queues the end of a run that gets no answer, to pass in turn behind
// what is queued before it.
void outbox_add_end(outbox &box, int64_t not_before_us);

// Whether the tty has as many answers waiting as it may.
bool outbox_full(const outbox &box);

// Writes what is due at `now`, as far as the line rate allows and the
// tty takes it. Returns how many runs ended (queued items with ends_run
// that finished or were given up). Sets `failed` on a write error other
// than a full line. Stops at a recorded hang-up that is due, setting
// hang_up_due.
long outbox_send(outbox &box, int master, int64_t now, event_log &log,
                 bool &failed);

// Drops the rest of the first answer if its write is stuck. Returns 1 if
// that ended a run, else 0.
long outbox_drop_stuck(outbox &box, event_log &log, const char *why);

// Drops the rest of the first answer if the line has taken nothing of it
// for stuck_limit_us. Returns 1 if that ended a run, else 0.
long outbox_drop_stale(outbox &box, int64_t now, event_log &log);

// Drops everything queued, for a reader that has gone. Returns how many
// runs that ended.
long outbox_clear(outbox &box, event_log &log);

// What the device loop waits for: POLLOUT when the first answer is stuck,
// and when to wake up (-1: no timer).
void outbox_wait(const outbox &box, int64_t now, bool &want_writable,
                 int64_t &wake_at_us);

// How many queued items would end a run.
long outbox_runs_pending(const outbox &box);

#endif
