// The ttys to query when none are given: every entry of a directory such
// as /dev/serial/by-id, as the shell's `dir/*` would give them (no names
// beginning with a dot, sorted byte by byte), kept in fixed storage.
#ifndef SYSQUERY_INVENTORY_TTY_LIST_H
#define SYSQUERY_INVENTORY_TTY_LIST_H

#include <cstddef>

constexpr char default_tty_directory[] = "/dev/serial/by-id";

// How many paths and how many bytes of them a listing holds at most.
constexpr size_t max_listed_ttys = 16384;
constexpr size_t listed_path_bytes = 4 << 20;

struct TtyList {
    const char *paths[max_listed_ttys];
    size_t count = 0;
    char storage[listed_path_bytes];
    size_t used = 0;
};

enum class ListResult { listed, missing, too_many };

// Fills `list` with "directory/name" for each entry; `missing` when the
// directory cannot be read, `too_many` when the entries do not fit.
ListResult list_ttys(const char *directory, TtyList &list);

#endif
