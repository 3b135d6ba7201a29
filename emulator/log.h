// The exchange log on standard error, one line per event, in one of two
// forms:
//  - for people (the default): the wall-clock time to the microsecond, the
//    tty's short name where the event has one, and a sentence:
//      12:03:04.123456 pts/8 recv {"system":{"get":"version"}}
//  - for programs (--log-format=tsv): a header line, then five fields
//    separated by tabs:
//      us     the monotonic clock (CLOCK_MONOTONIC) in microseconds
//      event  a code: ready start line recv unanswered sent flush drop
//             end hangup closed signal error exit
//      tty    the path of the tty the event concerns, or -
//      bytes  how many bytes (recv: the line less its line feed; sent:
//             those written), or -
//      text   recv and sent: the bytes, escaped (\n \r \t \\ \0 \xHH, cut
//             after 200 bytes); otherwise the sentence the people's form
//             shows; - when empty. Never a tab or a line feed.
//
// Lines are collected while the device loop works and written out in one
// go by log_flush once the answer is on the line, so that logging never
// stands between a request and its answer.
#ifndef SYSQUERY_EMULATOR_LOG_H
#define SYSQUERY_EMULATOR_LOG_H

#include <cstddef>
#include <string>

enum log_format { log_for_people, log_tsv };

struct event_log {
    bool quiet = false;
    log_format format = log_for_people;
    bool header_written = false;
    bool name_ttys = true; // people need no name for the one given tty
    std::string pending; // finished lines not yet written
};

// An event whose text is a sentence, printf-style. `tty` may be nullptr.
void log_event(event_log &log, const char *event, const char *tty,
               const char *format, ...) __attribute__((format(printf, 4, 5)));

// An event about bytes (recv, sent). People read "<head> <escaped
// bytes><tail>", e.g. head "sent 31 bytes"; programs get the count and the
// escaped bytes only.
void log_bytes(event_log &log, const char *event, const char *tty,
               const char *head, const char *data, size_t length,
               const char *tail = "");

// Writes the collected lines to standard error.
void log_flush(event_log &log);

#endif
