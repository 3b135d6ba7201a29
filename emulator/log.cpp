// log_event, log_bytes and log_flush: the exchange log in either form.
#include "log.h"

#include "clock.h"
#include "escapes.h"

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

// The start of a line, up to its text.
void begin_line(event_log &log, const char *event, const char *tty,
                long bytes)
{
    char head[160];
    if (log.format == log_tsv) {
        if (!log.header_written) {
            log.pending += "us\tevent\ttty\tbytes\ttext\n";
            log.header_written = true;
        }
        char count[24] = "-";
        if (bytes >= 0)
            snprintf(count, sizeof count, "%ld", bytes);
        snprintf(head, sizeof head, "%lld\t%s\t%s\t%s\t",
                 static_cast<long long>(now_us()), event, tty ? tty : "-",
                 count);
        log.pending += head;
        return;
    }
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm local;
    localtime_r(&ts.tv_sec, &local);
    snprintf(head, sizeof head, "%02d:%02d:%02d.%06ld ", local.tm_hour,
             local.tm_min, local.tm_sec, ts.tv_nsec / 1000);
    log.pending += head;
    if (tty && log.name_ttys) {
        log.pending += short_name(tty);
        log.pending += ' ';
    }
}

// The text field of a TSV line is never empty, and holds no tab or line
// feed: the sentences are ours, but a path in one may be anything.
void append_text(event_log &log, const char *text)
{
    if (log.format != log_tsv) {
        log.pending += text;
    } else if (*text == '\0') {
        log.pending += '-';
    } else {
        for (const char *p = text; *p != '\0'; ++p)
            log.pending += (*p == '\t' || *p == '\n') ? ' ' : *p;
    }
    log.pending += '\n';
}

} // namespace

void log_event(event_log &log, const char *event, const char *tty,
               const char *format, ...)
{
    if (log.quiet)
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    begin_line(log, event, tty, -1);
    append_text(log, text);
}

void log_bytes(event_log &log, const char *event, const char *tty,
               const char *head, const char *data, size_t length,
               const char *tail)
{
    if (log.quiet)
        return;
    begin_line(log, event, tty, long(length));
    if (log.format == log_tsv) {
        if (length == 0)
            log.pending += '-';
        append_escaped(log.pending, data, length, shown_bytes_limit);
        log.pending += '\n';
        return;
    }
    log.pending += head;
    log.pending += ' ';
    append_escaped(log.pending, data, length, shown_bytes_limit);
    log.pending += tail;
    log.pending += '\n';
}

void log_flush(event_log &log)
{
    size_t done = 0;
    while (done < log.pending.size()) {
        ssize_t n = write(STDERR_FILENO, log.pending.data() + done,
                          log.pending.size() - done);
        if (n <= 0)
            break; // a log nobody can read is no reason to stop the device
        done += size_t(n);
    }
    log.pending.clear();
}
