// --by-id: each tty given is queried through, and recorded under, its
// stable name, the entry of a directory such as /dev/serial/by-id that
// leads to the same character device, so that a station's records name
// the board's adapter rather than the ttyACM number it happened to get.
#ifndef SYSQUERY_INVENTORY_STABLE_NAME_H
#define SYSQUERY_INVENTORY_STABLE_NAME_H

#include "tty_list.h"

#include <cstddef>
#include <sys/types.h>

// The entries of the directory, as list_ttys gives them (no names
// beginning with a dot, sorted byte by byte), and the device each leads
// to, in fixed storage.
struct DeviceNames {
    TtyList entries;
    dev_t devices[max_listed_ttys];
    bool is_device[max_listed_ttys];
};

// Puts in the place of each of ttys[0..count) that is a character device
// the first entry of `directory`, in byte order, that is the same device
// (its st_rdev); the others stay as given, and all of them do when the
// directory cannot be read. The paths put in point into `names`.
// `too_many` when the directory has more entries than the list holds.
ListResult use_stable_names(const char *directory, const char **ttys, size_t count,
                            DeviceNames &names);

#endif
