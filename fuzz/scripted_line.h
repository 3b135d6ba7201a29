// The line the fuzz target plays at the system-call boundary. Linked with
// -Wl,--wrap=read, every read() of the code under test comes here: a read
// on the line's descriptor gets the next result of the script, and reads
// on any other descriptor go to the real system call.
#pragma once

#include "read_script.h"

#include <cstddef>
#include <vector>

// A descriptor number nothing in the process has open, so a read that
// misses the line fails for real instead of reading something else.
constexpr int line_fd = 1017;

struct ReadCall {
    const char *buffer; // where the read was asked to store
    size_t count;       // how many bytes it asked for
};

// From now on reads on line_fd play `script` from its first event.
void play_script(const ReadScript &script);
// The next reply may take at most `reads` reads; one more is a fault. Also
// clears the record of reads made.
void allow_reads(size_t reads);
const std::vector<ReadCall> &reads_made();
