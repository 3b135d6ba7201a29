// Each device's diagnostics, kept apart from every other device's.
//
// The line code (src/serial/) writes its diagnostic lines to the streams
// of a program that serves one tty: "failed read ..." on standard output,
// the others on standard error. Here standard output carries the records
// and many devices run at once, so the program is linked with the C
// library's printf and fprintf wrapped (-Wl,--wrap, see CMakeLists.txt):
// a thread that has a sink catches what the line code writes, each line
// as it would have appeared, in the order written; a thread without one
// writes to the stream as usual.
#ifndef SYSQUERY_INVENTORY_DIAGNOSTICS_H
#define SYSQUERY_INVENTORY_DIAGNOSTICS_H

#include <cstddef>

// Room for the few lines one tty can give (each names a call and its
// error); what would not fit is cut off.
constexpr size_t diagnostics_capacity = 1024;
// A record's error text: a device's diagnostics and a line of the
// inventory's own after them ("no answer within 10 s").
constexpr size_t error_capacity = diagnostics_capacity + 64;

// Plain data, which its owner clears before use (empty_sink).
struct DiagnosticSink {
    char text[diagnostics_capacity];
    size_t length;
    // errno as it was at the first line caught or added with an error:
    // the failure the record names as its reason. 0 while there is none.
    int first_error;
};

inline void empty_sink(DiagnosticSink &sink)
{
    sink.length = 0;
    sink.first_error = 0;
}

// From now on this thread's diagnostics go to `sink` (null: to the
// streams again).
void catch_diagnostics(DiagnosticSink *sink);

// Adds one line of the program's own, as the tool would write it; a line
// feed ends it. `error`, the errno of the call that failed, becomes the
// sink's first error if it has none yet.
void add_diagnostic(DiagnosticSink &sink, const char *line, int error);

#endif
