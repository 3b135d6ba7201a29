// How the fuzz targets report a broken expectation: one line on standard
// error, naming what was fuzzed, then abort(), which libFuzzer records as
// a crash with its input.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void fuzz_fault(const char *what, const char *format, va_list args)
{
    fprintf(stderr, "%s fault: ", what);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    abort();
}

[[noreturn]] inline void framing_fault(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
[[noreturn]] inline void request_fault(const char *format, ...)
    __attribute__((format(printf, 1, 2)));

[[noreturn]] inline void framing_fault(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fuzz_fault("reply framing", format, args);
}

[[noreturn]] inline void request_fault(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fuzz_fault("request framing", format, args);
}
