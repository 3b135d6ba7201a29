// The exchange log on standard error: one line per event, each stamped
// with the wall-clock time to the microsecond ("12:03:04.123456 recv ...").
//
// Lines are collected while the device loop works and written out in one
// go by log_flush once the answer is on the line, so that logging never
// stands between a request and its answer.
#ifndef SYSQUERY_EMULATOR_LOG_H
#define SYSQUERY_EMULATOR_LOG_H

#include <cstddef>
#include <string>

struct event_log {
    bool quiet = false;
    std::string pending; // finished lines not yet written
};

// A line of plain text, printf-style.
void log_event(event_log &log, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// A line "<head> <escaped bytes><tail>", e.g. head "sent 31 bytes".
void log_bytes(event_log &log, const char *head, const char *data,
               size_t length, const char *tail = "");

// Writes the collected lines to standard error.
void log_flush(event_log &log);

#endif
