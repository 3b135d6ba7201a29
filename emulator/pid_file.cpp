// write_pid_file and remove_pid_file.
#include "pid_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string own_pid_line() { return std::to_string(getpid()) + "\n"; }

// The process that the pid file at `path` names, if that process is
// running and is not this one; 0 otherwise (nothing there, a link, a file
// that holds no pid, a process that has ended). Opened without following
// a link and without waiting on a FIFO planted there.
long running_owner(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[32];
    ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0)
        return 0;
    text[length] = '\0';
    char *end = nullptr;
    errno = 0;
    long pid = strtol(text, &end, 10);
    bool a_pid = errno == 0 && end != text && text[0] >= '0' && text[0] <= '9'
                 && (*end == '\0' || (*end == '\n' && end[1] == '\0'));
    if (!a_pid || pid <= 0 || pid != pid_t(pid) || pid == getpid())
        return 0;
    // EPERM: running, as another user.
    return kill(pid_t(pid), 0) == 0 || errno == EPERM ? pid : 0;
}

// Puts the written `temporary` (ours: made by mkostemp) at `path`: where
// nothing is, by link(), which fails rather than replace what another
// emulator put there in the meantime; over a stale file (or where the
// file system has no links) by rename(). A pid file that names a running
// process is left as it is.
bool put_in_place(const std::string &temporary, const std::string &path)
{
    if (link(temporary.c_str(), path.c_str()) == 0) {
        unlink(temporary.c_str());
        return true;
    }
    long owner = running_owner(path);
    if (owner != 0) {
        fprintf(stderr, "sysquery-emulator: pid file %s: already running as PID %ld; "
                        "not replacing it\n",
                path.c_str(), owner);
        unlink(temporary.c_str());
        return false;
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        fprintf(stderr, "sysquery-emulator: writing pid file %s: %m\n", path.c_str());
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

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
    if (!written || close(fd) != 0) {
        fprintf(stderr, "sysquery-emulator: writing pid file %s: %m\n",
                path.c_str());
        unlink(temporary.c_str()); // made by mkostemp above: ours
        return false;
    }
    return put_in_place(temporary, path);
}

void remove_pid_file(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    char text[32];
    ssize_t length = read(fd, text, sizeof text);
    close(fd);
    if (length > 0 && std::string(text, size_t(length)) == own_pid_line())
        unlink(path.c_str());
}
