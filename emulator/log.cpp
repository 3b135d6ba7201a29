// log_event, log_bytes and log_flush: the exchange log in either form.
#include "log.h"

#include "clock.h"
#include "escapes.h"
#include "log_form.h"
#include "output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

// Long replies (a flood) are cut in the log; the byte count says the rest.
constexpr size_t shown_bytes_limit = 200;

// "/dev/pts/8" is "pts/8" to a person; any other path stays whole.
const char *short_name(const char *tty)
{
    return strncmp(tty, "/dev/", 5) == 0 ? tty + 5 : tty;
}

// The start of a line for people, up to its text.
void begin_line_for_people(const event_log &log, std::string &line, const char *tty)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm local;
    localtime_r(&ts.tv_sec, &local);
    char head[64];
    snprintf(head, sizeof head, "%02d:%02d:%02d.%06ld ", local.tm_hour,
             local.tm_min, local.tm_sec, ts.tv_nsec / 1000);
    line += head;
    if (tty && log.name_ttys) {
        const char *name = short_name(tty);
        append_escaped(line, name, strlen(name), form_whole);
        line += ' ';
    }
}

// A finished line, its line feed included, waits for log_flush, unless
// the log is so far behind that it is dropped and counted.
void finish_line(event_log &log, const std::string &line)
{
    if (log.format == log_tsv && !log.header_written) {
        log.pending += form_header;
        log.pending += '\n';
        log.header_written = true;
    }
    if (log.stream_gone || log.pending.size() + line.size() > pending_log_limit) {
        ++log.lines_lost;
        return;
    }
    log.pending += line;
}

void add_tsv_line(event_log &log, const char *event, const char *tty, long bytes,
                  std::string_view text, size_t text_limit)
{
    form_line fields;
    fields.us = now_us();
    fields.event = event;
    fields.tty = tty ? tty : "";
    fields.bytes = bytes;
    fields.text = text;
    std::string line;
    append_form_line(line, fields, text_limit);
    finish_line(log, line);
}

void add_event(event_log &log, const char *event, const char *tty,
               const std::string &text)
{
    if (log.format == log_tsv) {
        add_tsv_line(log, event, tty, form_no_count, text, form_whole);
        return;
    }
    std::string line;
    begin_line_for_people(log, line, tty);
    append_escaped(line, text.data(), text.size(), form_whole);
    line += '\n';
    finish_line(log, line);
}

} // namespace

void log_event(event_log &log, const char *event, const char *tty,
               const char *format, ...)
{
    if (log.quiet)
        return;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    if (length > 0)
        vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    add_event(log, event, tty, text);
}

void log_bytes(event_log &log, const char *event, const char *tty,
               const char *head, const char *data, size_t length,
               const char *tail)
{
    if (log.quiet)
        return;
    if (log.format == log_tsv) {
        add_tsv_line(log, event, tty, long(length), std::string_view(data, length),
                     shown_bytes_limit);
        return;
    }
    std::string line;
    begin_line_for_people(log, line, tty);
    line += head;
    line += ' ';
    append_escaped(line, data, length, shown_bytes_limit);
    line += tail;
    line += '\n';
    finish_line(log, line);
}

void log_flush(event_log &log)
{
    if (log.pending.empty() || log.stream_gone)
        return;
    size_t taken = 0;
    write_outcome outcome = write_without_waiting(
        STDERR_FILENO, log.pending.data(), log.pending.size(), taken);
    log.pending.erase(0, taken);
    if (outcome == write_failed) {
        // A log nobody can read is no reason to stop the device.
        log.lines_lost = 0;
        log.pending.clear();
        log.stream_gone = true;
        return;
    }
    if (outcome == write_done && log.lines_lost > 0) {
        long lost = log.lines_lost;
        log.lines_lost = 0;
        log_event(log, event_lost, nullptr,
                  "%ld lines of the log were dropped: standard error took "
                  "nothing for a while", lost);
        log_flush(log);
    }
}
