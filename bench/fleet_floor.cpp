// fleet_floor: the least a program must do for sysquery-inventory's job,
// and so the floor the inventory is held against: one process, one thread
// per tty, each making the line floor's calls (the open, the same set-up,
// the same two exchanges with the same reads), and the replies handed to
// write(2) in the order of the ttys as each device's thread is joined. No
// stdio, no heap but the threads' stacks; no deadline, no records.
//
//   fleet_floor TTY...     exit 0: every tty opened and set up, else 2
#include "line.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>

namespace {

// More than the benchmark ever gives it.
constexpr int max_devices = 4096;
// Its two replies live in `Device`; the thread needs little of its own.
constexpr size_t device_stack_bytes = 64 * 1024;

struct Device {
    const char *tty;
    pthread_t thread;
    bool opened;
    size_t length[2];
    char reply[2][reply_capacity];
};

// Untouched pages of a device not given cost nothing.
Device devices[max_devices];

void *query(void *argument)
{
    Device &device = *static_cast<Device *>(argument);
    int fd = open(device.tty, O_RDWR | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    device.opened = set_up_line(fd);
    if (device.opened) {
        device.length[0] = exchange(fd, version_request, sizeof version_request - 1,
                                    device.reply[0]);
        device.length[1] = exchange(fd, hash_request, sizeof hash_request - 1,
                                    device.reply[1]);
    }
    close(fd);
    return nullptr;
}

// A silent device's empty reply costs no call.
bool put(const char *reply, size_t length)
{
    return length == 0 || write(STDOUT_FILENO, reply, length) == ssize_t(length);
}

// As the inventory does: a descriptor for every tty, where the hard limit
// allows it.
void raise_descriptor_limit()
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    int count = argc - 1;
    if (count < 1 || count > max_devices)
        return 1;
    raise_descriptor_limit();
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, device_stack_bytes);
    for (int i = 0; i < count; ++i) {
        devices[i].tty = argv[i + 1];
        if (pthread_create(&devices[i].thread, &attributes, query, &devices[i]) != 0)
            return 1;
    }
    int status = 0;
    for (int i = 0; i < count; ++i) {
        pthread_join(devices[i].thread, nullptr);
        if (!devices[i].opened)
            status = 2;
        else if (!put(devices[i].reply[0], devices[i].length[0])
                 || !put(devices[i].reply[1], devices[i].length[1]))
            return 1;
    }
    return status;
}
