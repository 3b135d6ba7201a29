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

// Opens a records file shared with other runs (--append): to read its
// last line and write at its end, created where missing with mode 0666
// less the umask. A
// descriptor, or -1 with errno the open's.
int open_records_file(const char *path);

// Adds one record, bytes[0..length), to the records file `fd` as its own
// line: under an exclusive flock on the file, so that runs appending at
// once never mix their lines; a torn last line (no line feed at the end,
// as a power cut mid-write leaves it) is cut off first; the record is
// written whole and, on a regular file, on the disk (fdatasync) before
// the lock is let go. False with errno the failed call's; the file is
// then cut back to the whole records it had before.
bool append_whole(int fd, const char *bytes, size_t length);

#endif
