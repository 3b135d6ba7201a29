// find_duplicates: each path looked up with stat, which follows links and
// opens nothing, and the keys sorted so that equal ones sit together.
#include "duplicates.h"

#include <cstdlib>
#include <sys/stat.h>

namespace {

// What the kernel knows a tty by: its device number, which every node
// and link for it shares; any other file by its inode.
struct Key {
    unsigned kind; // S_IFCHR or S_IFBLK for a device, 0 for any other file
    unsigned long long major_part; // st_rdev for a device, else st_dev
    unsigned long long minor_part; // 0 for a device, else st_ino
    size_t index;
};

int by_key_then_index(const void *left, const void *right)
{
    const Key &a = *static_cast<const Key *>(left);
    const Key &b = *static_cast<const Key *>(right);
    if (a.kind != b.kind)
        return a.kind < b.kind ? -1 : 1;
    if (a.major_part != b.major_part)
        return a.major_part < b.major_part ? -1 : 1;
    if (a.minor_part != b.minor_part)
        return a.minor_part < b.minor_part ? -1 : 1;
    return a.index < b.index ? -1 : a.index > b.index ? 1 : 0;
}

bool same_file(const Key &a, const Key &b)
{
    return a.kind == b.kind && a.major_part == b.major_part
           && a.minor_part == b.minor_part;
}

} // namespace

bool find_duplicates(const char *const *ttys, size_t count, size_t *first_of)
{
    for (size_t i = 0; i < count; ++i)
        first_of[i] = i;
    Key *keys = static_cast<Key *>(calloc(count > 0 ? count : 1, sizeof(Key)));
    if (keys == nullptr)
        return false;
    size_t found = 0;
    for (size_t i = 0; i < count; ++i) {
        struct stat seen;
        if (stat(ttys[i], &seen) != 0)
            continue;
        unsigned kind = seen.st_mode & S_IFMT;
        keys[found++] = kind == S_IFCHR || kind == S_IFBLK
                            ? Key{kind, seen.st_rdev, 0, i}
                            : Key{0, seen.st_dev, seen.st_ino, i};
    }
    qsort(keys, found, sizeof(Key), by_key_then_index);
    // Within a group of one file the first argument sorts first.
    size_t group_first = 0;
    for (size_t at = 0; at < found; ++at) {
        if (at == 0 || !same_file(keys[at], keys[at - 1]))
            group_first = keys[at].index;
        else
            first_of[keys[at].index] = group_first;
    }
    free(keys);
    return true;
}
