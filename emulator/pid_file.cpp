// write_pid_file and remove_pid_file.
#include "pid_file.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string own_pid_line() { return std::to_string(getpid()) + "\n"; }

} // namespace

bool write_pid_file(const std::string &path)
{
    std::string temporary = path + ".XXXXXX";
    int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "sysquery-emulator: making pid file %s: %m\n",
                path.c_str());
        return false;
    }
    // Readable by others, as pid files are; mkostemp makes it 0600.
    fchmod(fd, 0644);
    std::string line = own_pid_line();
    bool written = write(fd, line.data(), line.size()) == ssize_t(line.size());
    if (!written)
        close(fd);
    if (!written || close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        fprintf(stderr, "sysquery-emulator: writing pid file %s: %m\n",
                path.c_str());
        unlink(temporary.c_str()); // made by mkostemp above: ours
        return false;
    }
    return true;
}

void remove_pid_file(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    char text[32];
    ssize_t length = read(fd, text, sizeof text);
    close(fd);
    if (length > 0 && std::string(text, size_t(length)) == own_pid_line())
        unlink(path.c_str());
}
