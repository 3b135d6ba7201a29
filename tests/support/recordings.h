// Recordings of a device (--record, --replay) as the tests read and write
// them: the events of one kind, the pieces of each answer with their
// sizes and times, how far a replayed pause may be from the recorded
// one, and recordings written by hand.
#pragma once

#include "emulator.h"

#include <cstddef>
#include <string>
#include <vector>

// The first line of a recording, as of the TSV log, line feed included.
inline const std::string recording_header_line = "us\tevent\ttty\tbytes\ttext\n";

std::vector<LogEvent> events_named(const std::vector<LogEvent> &events,
                                   const std::string &name);

// The times of the pieces that answered each request, from the request:
// out of a recording (whose times are that already, `from_log` false) or
// a log (whose times are the monotonic clock).
std::vector<std::vector<long long>> piece_times(const std::vector<LogEvent> &events,
                                                bool from_log);
// The sizes of the pieces that answered each request.
std::vector<std::vector<size_t>> piece_sizes(const std::vector<LogEvent> &events);

// How far a replayed pause may be from the recorded one: never shorter
// by more than the clock's rounding, and longer by at most 30 ms on an
// idle machine (scaled for a slow one).
constexpr long long replay_shorter_by_at_most_us = 1000;
long long replay_longer_by_at_most_us();

// Each pause of the replay (before the first piece: from the request)
// against the recorded one divided by `speed`, as test expectations.
void expect_pauses_as_recorded(const std::vector<std::vector<long long>> &recorded,
                               const std::vector<std::vector<long long>> &replayed,
                               double speed = 1);

// A recording by hand: the header, the recording event, then `events`,
// each a line without its line feed (a run's may be several lines).
std::string recording_of(const std::vector<std::string> &events);
// A request as the recording holds it: at the time of its run's start
// (or of the last request), its length, its text; line feed included.
std::string recorded_request(const std::string &text);
// A run that answers the version request with `version` and the hash
// request with `hash`, each with a line feed after it, 1 ms after the
// request, in one piece; without the last line feed.
std::string run_answering(const std::string &version, const std::string &hash);

// What a program does on the emulator's path, step by step, for a
// situation played once to a recorder and again to its replay: the same
// steps, and what they read compared.
struct ClientStep {
    enum Kind { opens, sets_up, sends, takes_ms, reads_line, sees_hang_up, leaves, awaits } kind;
    int client = 0;    // which program: each opens the path of its own
    std::string bytes; // sends: the bytes; awaits: an event of the log
    size_t count = 0;  // awaits: until the log holds this many; takes_ms: that long
};

namespace client {
inline ClientStep opens(int c = 0) { return {ClientStep::opens, c, "", 0}; }
// Its input flushed, as sysquery's set-up does: the run begins.
inline ClientStep sets_up(int c = 0) { return {ClientStep::sets_up, c, "", 0}; }
inline ClientStep sends(const std::string &bytes, int c = 0)
{
    return {ClientStep::sends, c, bytes, 0};
}
// Busy with something else for a while, as a program may be before it reads.
inline ClientStep takes_ms(size_t ms, int c = 0) { return {ClientStep::takes_ms, c, "", ms}; }
inline ClientStep reads_line(int c = 0) { return {ClientStep::reads_line, c, "", 0}; }
// Reads until its tty is hung up (read as "(hung up)", else "(still up)").
inline ClientStep sees_hang_up(int c = 0) { return {ClientStep::sees_hang_up, c, "", 0}; }
inline ClientStep leaves(int c = 0) { return {ClientStep::leaves, c, "", 0}; }
// Waits until the emulator's log (--log-format=tsv) holds `count` events `event`.
inline ClientStep awaits(const std::string &event, size_t count)
{
    return {ClientStep::awaits, 0, event, count};
}
} // namespace client

// Plays the steps against `emulator`'s path; what each read step read.
// The programs still open at the end close their ttys then.
std::vector<std::string> play_clients(const Emulator &emulator,
                                      const std::vector<ClientStep> &steps);
