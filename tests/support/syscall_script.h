// A test-only seam at the system-call boundary. Test binaries that link
// this with -Wl,--wrap=read,--wrap=write,--wrap=tcsetattr have the line
// code's read, write and tcsetattr calls pass through here: every call on
// the watched descriptor is recorded, and the next calls on it can be
// given scripted results (a short write, a write that accepts nothing, a
// failure). Unscripted calls go to the real system call.
#pragma once

#include <cstddef>
#include <sys/types.h>
#include <vector>

struct Scripted {
    enum Kind { real, accept_at_most, accept_nothing, fail };
    Kind kind;
    int value; // the byte limit of accept_at_most, the errno of fail
};

inline Scripted real_call() { return {Scripted::real, 0}; }
inline Scripted accept_at_most(int bytes) { return {Scripted::accept_at_most, bytes}; }
inline Scripted accept_nothing() { return {Scripted::accept_nothing, 0}; }
inline Scripted fail_with(int error) { return {Scripted::fail, error}; }

struct SeenCall {
    const char *buffer; // where the call started
    size_t count;       // how many bytes it asked for
    ssize_t result;
};

// Starts watching `fd` with a clean record and no script.
void watch_descriptor(int fd);
// The next writes or reads on the watched descriptor take these results,
// in order; later ones are real.
void script_writes(std::vector<Scripted> results);
void script_reads(std::vector<Scripted> results);
// The next tcsetattr on the watched descriptor fails with `error`.
void fail_next_tcsetattr(int error);

std::vector<SeenCall> writes_seen();
std::vector<SeenCall> reads_seen();
// Reads on the watched descriptor that returned 0, so far; safe to poll
// from another thread.
int empty_reads_seen();
