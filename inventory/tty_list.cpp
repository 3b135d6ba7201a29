// list_ttys: the directory read with getdents64 into a buffer of its own,
// since opendir and glob would allocate.
#include "tty_list.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The kernel's record of one entry, as getdents64 fills the buffer.
struct KernelEntry {
    unsigned long long inode;
    long long offset;
    unsigned short length;
    unsigned char type;
    // The name runs on past this one element to its zero byte, inside the `length` bytes of the
    // record.
    char name[1];
};

int by_bytes(const void *left, const void *right)
{
    // qsort passes the addresses of two elements, so each is a pointer to a path pointer.
    return strcmp(*static_cast<const char *const *>(left),
                  *static_cast<const char *const *>(right));
}

bool add_path(TtyList &list, const char *directory, const char *name)
{
    // The slash and the final zero count too: "/dev/serial/by-id" and "a" take 17 + 1 + 1 + 1 = 20
    // bytes.
    size_t length = strlen(directory) + 1 + strlen(name) + 1;
    // `used` never passes the size of the storage, so the unsigned subtraction cannot wrap.
    if (list.count == max_listed_ttys || sizeof list.storage - list.used < length)
        return false;
    char *path = list.storage + list.used;
    strcpy(path, directory);
    strcat(path, "/");
    strcat(path, name);
    list.used += length;
    list.paths[list.count++] = path;
    return true;
}

} // namespace

ListResult list_ttys(const char *directory, TtyList &list)
{
    list.count = 0;
    list.used = 0;
    int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return ListResult::missing;
    // Aligned for the 64-bit fields read in place through KernelEntry.
    alignas(8) char entries[32768];
    for (;;) {
        long filled = syscall(SYS_getdents64, fd, entries, sizeof entries);
        if (filled < 0) {
            close(fd);
            return ListResult::missing;
        }
        if (filled == 0)
            break;
        for (long at = 0; at < filled;) {
            const KernelEntry *entry = reinterpret_cast<const KernelEntry *>(entries + at);
            // Stepping on before the dot test keeps `continue` from meeting the same entry
            // forever.
            at += entry->length;
            if (entry->name[0] == '.')
                continue;
            if (!add_path(list, directory, entry->name)) {
                close(fd);
                // The list is left partly filled and unsorted.
                return ListResult::too_many;
            }
        }
    }
    close(fd);
    // Only the pointers move; the texts stay where add_path put them.
    qsort(list.paths, list.count, sizeof list.paths[0], by_bytes);
    return ListResult::listed;
}
