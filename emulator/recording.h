// A recorded device (--record), read back and checked for --replay.
//
// A recording is the TSV log's form: the log's header line
// (us event tty bytes text), then one event per line, five fields
// separated by tabs, escaped as in the log but never cut:
//   recording  once, first: the device recorded and when
//              (text "/dev/ttyUSB0 recorded 2026-12-30T18:30:03Z")
//   start      a run began (the tool opened and set up its tty)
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
// refused with its name, the line and what is wrong.
#ifndef SYSQUERY_EMULATOR_RECORDING_H
#define SYSQUERY_EMULATOR_RECORDING_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the device did after one request.
struct recorded_answer {
    std::string bytes;              // every piece, one after another
    std::vector<size_t> piece_ends; // where each piece ends in `bytes`
    std::vector<int64_t> piece_us;  // each piece's time from the request
    bool hangs_up = false;
    int64_t hang_up_us = 0;         // from the request
    // The pauses as replayed, --replay-speed applied: before each piece
    // (the first: from the request), and from the last piece (or the
    // request) to the hang-up.
    std::vector<int64_t> pauses_us;
    int64_t hang_up_pause_us = 0;
};

struct recorded_request {
    std::string line; // as the log shows it: less its line feed
    // A hang-up before the run's first request: it answers that request,
    // whatever it is.
    bool any_line = false;
    recorded_answer answer;
};

struct recorded_run {
    std::vector<recorded_request> requests;
};

struct recording {
    std::vector<recorded_run> runs;
};

// The first line of a recording, and of the TSV log.
extern const char recording_header[];

// Reads and checks `path`, the pauses scaled by 1/`speed`. Returns false
// with "sysquery-emulator: PATH:LINE: what is wrong" on standard error.
bool load_recording(const std::string &path, double speed, recording &out);

// Where a run being replayed is in its recorded run.
struct replay_cursor {
    const recorded_run *run = nullptr; // none: the recording's runs are done
    size_t next = 0;                   // the first request not yet played
};

// The recorded run that the `number`th run (from 0) plays: in order,
// then again from the first with `loop`; nullptr past the last without.
const recorded_run *replay_run(const recording &rec, long number, bool loop);

// The recorded answer to the request line[0..length) (less its line
// feed): the first request from the cursor on with that text, after which
// the cursor moves. nullptr if the run holds none.
const recorded_answer *replay_answer(replay_cursor &cursor, const char *line,
                                     size_t length);

#endif
