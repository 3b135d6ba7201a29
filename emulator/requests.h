// The request lines the device reads from a tty: bytes in, lines out, and
// what each line asks for. Kept apart from the device loop so that its
// framing can be tested and fuzzed on its own.
//
// A line ends with a line feed. A line that fills line_capacity bytes
// without one is taken as it stands, and what follows starts the next.
#ifndef SYSQUERY_EMULATOR_REQUESTS_H
#define SYSQUERY_EMULATOR_REQUESTS_H

#include <cstddef>

// Far longer than any request.
constexpr size_t line_capacity = 4096;

struct request_reader {
    char held[line_capacity] = {}; // bytes not yet given out as lines
    size_t length = 0;             // how many are held
    size_t start = 0;              // where the next line begins
};

// How many more bytes requests_take accepts now: what the lines given out
// so far leave free. Never 0 after requests_next has returned false.
size_t requests_room(const request_reader &reader);

// Adds data[0..n), n at most requests_room().
void requests_take(request_reader &reader, const char *data, size_t n);

// The next whole line, its line feed included, in line[0..length); valid
// until the next call. False when no whole line is held.
bool requests_next(request_reader &reader, const char *&line, size_t &length);

enum request_kind { version_kind, hash_kind, other_kind };

// What a line asks for. The log shows the line less its line feed
// (`shown_length`); the request is that less one carriage return before
// it, so a line sent by a terminal program still counts.
request_kind classify_line(const char *line, size_t length,
                           size_t &shown_length);

#endif
