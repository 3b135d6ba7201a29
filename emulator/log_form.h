// The form that the log for programs (--log-format=tsv) and a recording
// (--record, --replay) share, written and read here side by side: a
// header line, then one event a line, five fields separated by tabs:
//      us     a time in microseconds: the log's monotonic clock, or a
//             recording's time since its run's start or last request
//      event  one of the codes below
//      tty    a path, escaped; - for none
//      bytes  a count of bytes (recv, sent), or -
//      text   recv and sent: the bytes, escaped; otherwise a sentence for
//             people, escaped the same way; - when empty
// Escaped as escapes.h says, no field holds a tab or a line feed, so a
// line whatever its bytes is one line of exactly five fields.
#ifndef SYSQUERY_EMULATOR_LOG_FORM_H
#define SYSQUERY_EMULATOR_LOG_FORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// The first line, less its line feed.
inline constexpr char form_header[] = "us\tevent\ttty\tbytes\ttext";
inline constexpr size_t form_fields = 5;

// The events' codes. The log writes all but the last two; a recording
// holds the last two and start, line, recv, sent, hangup and end.
inline constexpr char event_ready[] = "ready";
inline constexpr char event_start[] = "start";
inline constexpr char event_line[] = "line";
inline constexpr char event_recv[] = "recv";
inline constexpr char event_unanswered[] = "unanswered";
inline constexpr char event_sent[] = "sent";
inline constexpr char event_flush[] = "flush";
inline constexpr char event_drop[] = "drop";
inline constexpr char event_shared[] = "shared";
inline constexpr char event_end[] = "end";
inline constexpr char event_hangup[] = "hangup";
inline constexpr char event_closed[] = "closed";
inline constexpr char event_lost[] = "lost";
inline constexpr char event_signal[] = "signal";
inline constexpr char event_error[] = "error";
inline constexpr char event_exit[] = "exit";
inline constexpr char event_recording[] = "recording";
inline constexpr char event_silence[] = "silence";

// The text of a field shows every byte.
inline constexpr size_t form_whole = SIZE_MAX;
inline constexpr long form_no_count = -1;

// One line as it is written.
struct form_line {
    int64_t us = 0;
    const char *event = "";
    std::string_view tty{};    // empty: -
    long bytes = form_no_count; // form_no_count: -
    std::string_view text{};   // empty: -
};

// Appends `line` and its line feed to `out`, the text cut after
// `text_limit` bytes (escapes.h says how the cut shows).
void append_form_line(std::string &out, const form_line &line,
                      size_t text_limit = form_whole);

// The fields of a line as they stand in it, still escaped.
struct form_split {
    std::string_view us, event, tty, bytes, text;
};

// Splits `line` (less its line feed) into its fields. False if it does
// not have five.
bool split_form_line(std::string_view line, form_split &out);

// A field that holds a whole number from 0 to `max`, in digits only.
bool read_form_number(std::string_view field, int64_t max, int64_t &value);

// A text field's bytes, unescaped. - is none, but for a field of one
// byte (`count` 1), where it is that byte; `count` is form_no_count for
// a sentence. False with the reason in `error` for a bad escape or a raw
// NUL, which the writer never leaves.
bool read_form_text(std::string_view field, long count, std::string &bytes,
                    std::string &error);

// A file read a line at a time. Memory is the line's, and no more than
// its first five fields' for a line that has more: a line of a million
// tabs costs nothing but the reading.
struct form_reader {
    FILE *file = nullptr;
    char chunk[1 << 16];
    size_t at = 0, end = 0;
    bool eof = false;
    // The line just read ends in a carriage return (before its line
    // feed), however many fields it has.
    bool carriage_return = false;
};

enum form_read {
    form_read_line,      // a whole line, its line feed taken off
    form_read_unended,   // the file's last bytes, with no line feed
    form_read_done,      // nothing more
    form_read_failed,    // the read failed: errno says why
};

// The next line into `line` and how many fields it has in `fields`
// (its tabs and one). Of a line with more than five fields only the
// first five are kept.
form_read read_form_line(form_reader &reader, std::string &line, size_t &fields);

#endif
