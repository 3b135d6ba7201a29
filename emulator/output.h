// Writing to a stream that nobody may be reading: the log on standard
// error, the path on standard output. The device must never wait for
// either, and the descriptors are shared with whoever started it, so
// they are not switched to non-blocking mode (that would change them for
// the shell too): a write is made only when poll says the descriptor
// takes it now, and in pieces small enough that a pipe takes each whole.
#ifndef SYSQUERY_EMULATOR_OUTPUT_H
#define SYSQUERY_EMULATOR_OUTPUT_H

#include <cstddef>

enum write_outcome {
    write_done,    // every byte went out
    write_later,   // the reader is not taking more now; `taken` bytes went
    write_failed,  // the stream is gone or broken (errno says why)
};

// Writes as much of data[0..length) as `fd` takes without blocking, and
// says in `taken` how much that was.
write_outcome write_without_waiting(int fd, const char *data, size_t length,
                                    size_t &taken);

#endif
