// The records' way out: each record goes whole, or the run knows it did
// not, and a regular file is never left ending in part of one.
#ifndef SYSQUERY_INVENTORY_OUTPUT_H
#define SYSQUERY_INVENTORY_OUTPUT_H

#include <cstddef>

// Writes bytes[0..length) to `fd`, whatever takes them in pieces. False
// when they could not all go, with errno the failed write's; when they
// were going to a regular file (a full disk, the file size limit), the
// part that went is cut off again, so that the file ends in the whole
// records before it, which JSON Lines readers take.
bool write_whole(int fd, const char *bytes, size_t length);

#endif
