// A recorded device (--record), read back and checked for --replay.
//
// A recording is in the TSV log's form (log_form.h): the log's header
// line, then one event per line, escaped as in the log but never cut:
//   recording  once, first: the device recorded, when, and the form's
//              version ("/dev/ttyUSB0 recorded 2026-12-30T18:30:03Z,
//              recording format 1"); a text without the last clause, as
//              files written before it had, is format 1
//   start      a run began (a program opened and set up its tty)
//   line       the line settings the tool asked for ("line 115200 8N1")
//   recv       a request: bytes = its length less the line feed, text = it
//   sent       a piece the device sent: bytes = its length, text = it
//   silence    nothing more came after the request until this time
//   hangup     the device hung up
//   end        the run ended
// `us` is the time in microseconds since the run's last request (before
// its first request, since its start), so a piece's `us` is its time
// from the request it answers; `recording` and `start` have 0.
//
// load_recording reads the whole file and checks it before anything is
// served: a file that is not a recording, is corrupt, or is cut short is
// refused with its name, the line and what is wrong; one of another
// format with its name and that format. Reading holds a line at a time
// (of a line with more than five fields, its first five) and what the
// recording holds: at most recording_memory_per_byte bytes of memory for
// each byte of the file, the worst being a file of nothing but empty
// requests; a recording as --record writes it, about one and a half times.
#ifndef SYSQUERY_EMULATOR_RECORDING_H
#define SYSQUERY_EMULATOR_RECORDING_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// The form's version that this emulator writes and reads.
constexpr int recording_format = 1;

// The slowest --replay-speed.
constexpr double slowest_replay_speed = 0.01;

// The bound on memory that load_recording keeps (the manual states it).
constexpr size_t recording_memory_per_byte = 10;

// What the device did after one request (or, before a run's first
// request, after the run's start), as it is replayed: --replay-speed
// applied to every pause.
struct recorded_answer {
    std::string bytes;              // every piece, one after another
    std::vector<size_t> piece_ends; // where each piece ends in `bytes`
    // Before each piece: the first's from the request, each next's from
    // the piece before.
    std::vector<int64_t> pauses_us;
    // When the device hung up: from the last piece (or the request); -1
    // if it did not.
    int64_t hang_up_pause_us = -1;
    bool hangs_up() const { return hang_up_pause_us >= 0; }
};

struct recorded_request {
    std::string line; // as the log shows it: less its line feed
    recorded_answer answer;
};

struct recorded_run {
    size_t first = 0; // its requests: recording::requests[first, first + count)
    size_t count = 0;
    // Before its first request the device can only have hung up: pieces
    // before a request are not recorded (the tool's set-up discards them).
    recorded_answer opening;
};

// Deques, which grow without moving what they hold: reading never holds
// two copies.
struct recording {
    std::deque<recorded_run> runs;
    std::deque<recorded_request> requests;
};

// The recording event's text for the device `device` recorded at
// `when` (UTC, as 2026-12-30T18:30:03Z).
std::string recording_event_text(const std::string &device, const std::string &when);

// Reads and checks `path`, the pauses scaled by 1/`speed`. Returns false
// with "sysquery-emulator: PATH:LINE: what is wrong", or "sysquery-emulator:
// PATH: recording format N; this emulator reads 1", on standard error.
bool load_recording(const std::string &path, double speed, recording &out);

// Where a tty is in the recorded run it plays.
struct replay_cursor {
    const recording *rec = nullptr;
    const recorded_run *run = nullptr; // none: the recording's runs are done
    size_t next = 0;                   // the first request not yet played
    size_t played = 0;                 // requests played (some may be skipped)
};

// The cursor at the start of the recorded run that the `number`th run
// (from 0) plays: in order, then again from the first with `loop`; no run
// past the last without.
replay_cursor replay_run(const recording &rec, long number, bool loop);

// What the device did before the run's first request, if it hung up
// there; else nullptr.
const recorded_answer *replay_opening(const replay_cursor &cursor);

// Whether the run holds a request line[0..length) (less its line feed)
// from the cursor on.
bool replay_holds(const replay_cursor &cursor, const char *line, size_t length);

// The recorded answer to that request: the first request from the cursor
// on with that text, after which the cursor moves. nullptr if the run
// holds none.
const recorded_answer *replay_answer(replay_cursor &cursor, const char *line,
                                     size_t length);

// Whether every request of the run has been played, none skipped.
bool replay_played_through(const replay_cursor &cursor);

#endif
