// use_stable_names: the directory listed and each entry looked at once,
// then each tty matched against the entries in their order.
#include "stable_name.h"

#include <sys/stat.h>

namespace {

// The device that `path` leads to, following links; false for anything
// else (a link that leads nowhere, a file, a block device).
bool character_device(const char *path, dev_t &device)
{
    struct stat status;
    if (stat(path, &status) != 0 || !S_ISCHR(status.st_mode))
        return false;
    device = status.st_rdev;
    return true;
}

} // namespace

ListResult use_stable_names(const char *directory, const char **ttys, size_t count,
                            DeviceNames &names)
{
    ListResult listed = list_ttys(directory, names.entries);
    if (listed != ListResult::listed)
        return listed;
    for (size_t i = 0; i < names.entries.count; ++i)
        names.is_device[i] = character_device(names.entries.paths[i], names.devices[i]);
    for (size_t t = 0; t < count; ++t) {
        dev_t device;
        if (!character_device(ttys[t], device))
            continue;
        for (size_t i = 0; i < names.entries.count; ++i)
            if (names.is_device[i] && names.devices[i] == device) {
                ttys[t] = names.entries.paths[i];
                break;
            }
    }
    return ListResult::listed;
}
