// Watching the program at the other end of a pty through /proc.
#include "line_holder.h"

#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool is_the_line(const std::string &path, Line line)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && st.st_dev == line.filesystem
           && st.st_ino == line.inode;
}

bool all_digits(const char *name)
{
    if (*name == '\0')
        return false;
    for (; *name != '\0'; ++name) {
        if (!isdigit(static_cast<unsigned char>(*name)))
            return false;
    }
    return true;
}

bool holds_the_line(const std::string &process, Line line)
{
    std::string fds = process + "/fd";
    DIR *dir = opendir(fds.c_str());
    if (dir == nullptr)
        return false;
    bool holds = false;
    while (dirent *entry = readdir(dir)) {
        if (all_digits(entry->d_name) && is_the_line(fds + "/" + entry->d_name, line)) {
            holds = true;
            break;
        }
    }
    closedir(dir);
    return holds;
}

std::string first_line(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The state letter of /proc/PID/stat, after the command name, which may
// hold spaces and parentheses itself; 0 if the process is not there.
char process_state(const std::string &process)
{
    std::string stat = first_line(process + "/stat");
    size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= stat.size())
        return 0;
    return stat[name_end + 2];
}

bool read_counts(const std::string &process, HolderState &state)
{
    std::ifstream io(process + "/io");
    std::string key;
    unsigned long long value;
    bool seen_reads = false, seen_bytes = false;
    while (io >> key >> value) {
        if (key == "syscr:") {
            state.reads = value;
            seen_reads = true;
        } else if (key == "rchar:") {
            state.bytes = value;
            seen_bytes = true;
        }
    }
    return seen_reads && seen_bytes;
}

// The number by which the kernel reports a read in /proc/PID/syscall. It
// is the running kernel's, which is not this build's SYS_read where the
// programs run under qemu-user (an arm64 test on an x86-64 kernel): the
// kernel is asked, through a read of this thread's own entry, made while
// that very read is in progress.
long kernel_read_number()
{
    static const long number = [] {
        char text[64] = {};
        int fd = open("/proc/thread-self/syscall", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return long(SYS_read);
        ssize_t got = read(fd, text, sizeof text - 1);
        close(fd);
        char *end = nullptr;
        long reported = got > 0 ? strtol(text, &end, 10) : -1;
        return end != text && reported >= 0 ? reported : long(SYS_read);
    }();
    return number;
}

// "0 0x3 0x7ffd... 0x1000 ..." while it is in read(3, ...); "running" or
// "-1 ..." when it is in no system call.
bool in_read_of_the_line(const std::string &process, Line line)
{
    std::istringstream call(first_line(process + "/syscall"));
    long number;
    std::string fd;
    if (!(call >> number >> fd) || number != kernel_read_number())
        return false;
    char *end = nullptr;
    long descriptor = strtol(fd.c_str(), &end, 16);
    return end != fd.c_str() && *end == '\0' && descriptor >= 0
           && is_the_line(process + "/fd/" + std::to_string(descriptor), line);
}

// Asleep in the kernel: a process stopped at the entry of its read by a
// tracer, or still running towards it, is not in the read yet.
bool asleep(char state) { return state == 'S' || state == 'D'; }

} // namespace

Line line_of_descriptor(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return {};
    return {st.st_dev, st.st_ino};
}

pid_t find_line_holder(Line line)
{
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return -1;
    pid_t holder = -1;
    while (dirent *entry = readdir(proc)) {
        if (!all_digits(entry->d_name))
            continue;
        pid_t pid = pid_t(strtol(entry->d_name, nullptr, 10));
        if (pid != getpid() && holds_the_line(std::string("/proc/") + entry->d_name, line)) {
            holder = pid;
            break;
        }
    }
    closedir(proc);
    return holder;
}

HolderState holder_state(pid_t pid, Line line)
{
    std::string process = "/proc/" + std::to_string(pid);
    HolderState state;
    char before = process_state(process);
    if (before == 0 || before == 'Z' || before == 'X' || !read_counts(process, state))
        return state;
    state.gone = false;
    // Asleep on both sides of the look at its system call: it was inside
    // the read in between.
    state.asleep_in_read = asleep(before) && in_read_of_the_line(process, line)
                           && asleep(process_state(process));
    return state;
}
