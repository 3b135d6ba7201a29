// The exchange log on standard error, one line per event, in one of two
// forms:
//  - for people (the default): the wall-clock time to the microsecond, the
//    tty's short name where the event has one, and a sentence:
//      12:03:04.123456 pts/8 recv {"system":{"get":"version"}}
//  - for programs (--log-format=tsv): the five-field form of log_form.h,
//    its header line first, where
//      us     is the monotonic clock (CLOCK_MONOTONIC) in microseconds
//      event  a code: ready start line recv unanswered sent flush drop
//             shared end hangup closed lost signal error exit
//      tty    the path of the tty the event concerns, or -
//      bytes  how many bytes (recv: the line less its line feed; sent:
//             those written), or -
//      text   recv and sent: the bytes (cut after 200 bytes); otherwise
//             the sentence the people's form shows; - when empty.
// Whatever a path or the bytes hold, they are escaped in both forms, so a
// line of either form is one line and a TSV line has exactly five fields.
//
// Lines are collected while the device loop works and written out by
// log_flush once the answer is on the line, so that logging never stands
// between a request and its answer. Standard error is written only as far
// as it takes bytes without waiting: a reader that stops reading never
// stops the device. Up to pending_log_limit bytes wait for it; lines past
// that are dropped and counted, and once the log takes bytes again (or at
// exit, if it does then) a "lost" event says how many.
#ifndef SYSQUERY_EMULATOR_LOG_H
#define SYSQUERY_EMULATOR_LOG_H

#include "log_form.h"

#include <cstddef>
#include <string>

enum log_format { log_for_people, log_tsv };

constexpr size_t pending_log_limit = 1 << 20;

struct event_log {
    bool quiet = false;
    log_format format = log_for_people;
    bool header_written = false;
    bool name_ttys = true; // people need no name for the one given tty
    std::string pending{}; // finished lines not yet written
    long lines_lost = 0;   // dropped since the last "lost" event
    bool stream_gone = false; // standard error failed: nothing is written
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

// Writes what standard error takes now of the collected lines.
void log_flush(event_log &log);

#endif
