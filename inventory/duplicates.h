// Which arguments lead to one tty: the same path twice, a link and its
// target, a /dev/serial/by-id name and the ttyUSB it names. The tty is
// queried once, for its first argument; each later one gets a copy of
// that record naming the argument it duplicates.
#ifndef SYSQUERY_INVENTORY_DUPLICATES_H
#define SYSQUERY_INVENTORY_DUPLICATES_H

#include <cstddef>

// first_of[i] becomes the index of the first of ttys[0..count) that leads
// to the same device or file as ttys[i] (i itself when none before it
// does). A path that cannot be looked up leads to nothing else. False when
// there was no memory for the look-up: every tty is then its own.
bool find_duplicates(const char *const *ttys, size_t count, size_t *first_of);

#endif
