// The wrapped printf family: the line code's diagnostics into the calling
// thread's sink.
#include "diagnostics.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The executable's own thread-local storage, reached without the dynamic
// loader's __tls_get_addr that the library's position-independent code
// would otherwise call: the program needs the C library alone.
__attribute__((tls_model("initial-exec"))) thread_local DiagnosticSink *thread_sink = nullptr;

void add_formatted(DiagnosticSink &sink, const char *format, va_list arguments)
{
    size_t room = sizeof sink.text - sink.length;
    if (room <= 1)
        return;
    int length = vsnprintf(sink.text + sink.length, room, format, arguments);
    if (length < 0)
        return;
    sink.length += static_cast<size_t>(length) < room ? static_cast<size_t>(length) : room - 1;
}

} // namespace

void catch_diagnostics(DiagnosticSink *sink) { thread_sink = sink; }

void add_diagnostic(DiagnosticSink &sink, const char *line, int error)
{
    if (sink.first_error == 0)
        sink.first_error = error;
    size_t room = sizeof sink.text - sink.length;
    if (room <= 1)
        return;
    snprintf(sink.text + sink.length, room, "%s\n", line);
    size_t length = strlen(line) + 1;
    sink.length += length < room ? length : room - 1;
}

// What each wrapped call does: a device thread's lines go to its record,
// everyone else's to the stream. %m in a format still names errno as it
// was at the call.
static int print_or_collect(FILE *stream, const char *format, va_list arguments)
{
    if (thread_sink == nullptr)
        return vfprintf(stream, format, arguments);
    // The line code writes each diagnostic right after its failed call.
    if (thread_sink->first_error == 0)
        thread_sink->first_error = errno;
    add_formatted(*thread_sink, format, arguments);
    return 0;
}

// The symbols the linker hands the wrapped calls to: the fortified ones
// of an optimised build and the plain ones of a debug build.
extern "C" {

int __wrap_printf(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int result = print_or_collect(stdout, format, arguments);
    va_end(arguments);
    return result;
}

int __wrap___printf_chk(int, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int result = print_or_collect(stdout, format, arguments);
    va_end(arguments);
    return result;
}

int __wrap_fprintf(FILE *stream, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int result = print_or_collect(stream, format, arguments);
    va_end(arguments);
    return result;
}

int __wrap___fprintf_chk(FILE *stream, int, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int result = print_or_collect(stream, format, arguments);
    va_end(arguments);
    return result;
}

} // extern "C"
