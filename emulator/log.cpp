// log_event, log_bytes and log_flush: the timestamped exchange log.
#include "log.h"

#include "escapes.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

// Long replies (a flood) are cut in the log; the byte count says the rest.
constexpr size_t shown_bytes_limit = 200;

void append_timestamp(std::string &out)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm local;
    localtime_r(&ts.tv_sec, &local);
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%06ld ", local.tm_hour,
             local.tm_min, local.tm_sec, ts.tv_nsec / 1000);
    out += stamp;
}

} // namespace

void log_event(event_log &log, const char *format, ...)
{
    if (log.quiet)
        return;
    append_timestamp(log.pending);
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log.pending += text;
    log.pending += '\n';
}

void log_bytes(event_log &log, const char *head, const char *data,
               size_t length, const char *tail)
{
    if (log.quiet)
        return;
    append_timestamp(log.pending);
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
