// How the fuzz target reports a broken expectation: one line on standard
// error, then abort(), which libFuzzer records as a crash with its input.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void framing_fault(const char *format, ...)
    __attribute__((format(printf, 1, 2)));

[[noreturn]] inline void framing_fault(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("reply framing fault: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    abort();
}
