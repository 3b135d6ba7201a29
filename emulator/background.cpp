// check_standard_streams, note_inherited_descriptors, send_log_to,
// start_in_background, hand_over_announcement and print_announcement.
#include "background.h"

#include "output.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// With --log: the stream on standard error, the log's, and the one on the
// caller's standard error that stdio's stderr points at meanwhile.
FILE *log_stream = nullptr;
FILE *caller_stream = nullptr;
// The descriptors above standard error that the emulator was given, to
// be closed once the path is handed over.
std::vector<int> inherited;

// Makes `fd` read or write /dev/null; false if it cannot be opened.
bool point_at_nothing(int fd, int flags)
{
    int nothing = open("/dev/null", flags | O_CLOEXEC);
    if (nothing < 0)
        return false;
    if (nothing != fd) {
        dup2(nothing, fd);
        close(nothing);
    }
    return true;
}

bool is_open(int fd) { return fcntl(fd, F_GETFD) >= 0; }

// Writes all of data[0..length), waiting as long as it takes, also on a
// stream that its caller made non-blocking; false if the stream fails.
bool write_all(int fd, const char *data, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EAGAIN) {
            struct pollfd room = {fd, POLLOUT, 0};
            poll(&room, 1, -1);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}

// The serving process's side: the pipe as standard output, a session of
// its own, nothing to read.
void become_server(int pipe_read, int pipe_write)
{
    close(pipe_read);
    dup2(pipe_write, STDOUT_FILENO); // the standard streams are open: not 1
    close(pipe_write);
    setsid();
    point_at_nothing(STDIN_FILENO, O_RDONLY);
}

// The first line the serving process writes, or less if it ended first.
std::string read_announcement(int fd)
{
    std::string line;
    char chunk[512];
    while (line.empty() || line.back() != '\n') {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        line.append(chunk, size_t(n));
    }
    return line;
}

// The exit status of the serving process once it has ended: its own, 1
// if a signal ended it.
int wait_for_server(pid_t server)
{
    int wstatus = 0;
    while (waitpid(server, &wstatus, 0) < 0) {
        if (errno != EINTR)
            return 1;
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1;
}

} // namespace

bool check_standard_streams()
{
    for (int fd : {STDIN_FILENO, STDERR_FILENO})
        if (!is_open(fd))
            point_at_nothing(fd, fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    int error = 0;
    struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
    if (write(STDOUT_FILENO, "", 0) < 0)
        error = errno;
    else if (poll(&out, 1, 0) > 0 && (out.revents & POLLERR))
        error = EPIPE; // a pipe whose reader has gone
    if (error == 0)
        return true;
    fprintf(stderr, "sysquery-emulator: the path cannot be printed: standard output: %s\n",
            strerror(error));
    return false;
}

void note_inherited_descriptors()
{
    DIR *listing = opendir("/proc/self/fd");
    if (listing == nullptr) {
        // Without /proc they are closed now, before anything is opened:
        // the promise holds, and a path such as /dev/fd/N cannot be used.
        close_range(STDERR_FILENO + 1, ~0U, 0);
        return;
    }
    while (const struct dirent *entry = readdir(listing)) {
        int fd = atoi(entry->d_name);
        if (fd > STDERR_FILENO && fd != dirfd(listing))
            inherited.push_back(fd);
    }
    closedir(listing);
}

bool send_log_to(const std::string &path)
{
    int log = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0644);
    if (log < 0) {
        fprintf(stderr, "sysquery-emulator: opening the log %s: %m\n", path.c_str());
        return false;
    }
    int caller = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    FILE *to_caller = caller >= 0 ? fdopen(caller, "w") : nullptr;
    if (to_caller == nullptr) {
        fprintf(stderr, "sysquery-emulator: opening the log %s: %m\n", path.c_str());
        if (caller >= 0)
            close(caller);
        close(log);
        return false;
    }
    setvbuf(to_caller, nullptr, _IONBF, 0); // as stderr itself
    dup2(log, STDERR_FILENO);
    close(log);
    log_stream = stderr;
    caller_stream = to_caller;
    stderr = caller_stream;
    return true;
}

background_role start_in_background(int &status)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        perror("sysquery-emulator: pipe");
        status = 1;
        return background_done;
    }
    pid_t server = fork();
    if (server < 0) {
        perror("sysquery-emulator: fork");
        close(fds[0]);
        close(fds[1]);
        status = 1;
        return background_done;
    }
    if (server == 0) {
        become_server(fds[0], fds[1]);
        return background_serve;
    }
    close(fds[1]);
    std::string line = read_announcement(fds[0]);
    close(fds[0]);
    if (line.empty() || line.back() != '\n') {
        status = wait_for_server(server);
        return background_done;
    }
    // Nobody has the path if it cannot be given: the device is stopped,
    // and gone, with its link and pid file, before the command ends.
    if (!write_all(STDOUT_FILENO, line.data(), line.size())) {
        perror("sysquery-emulator: writing the path");
        kill(server, SIGTERM);
        wait_for_server(server);
        status = 1;
        return background_done;
    }
    status = 0;
    return background_done;
}

bool hand_over_announcement(const std::string &line)
{
    // The command reads until it has the line: this write does not wait
    // for long, and fails at once if the command is gone.
    bool taken = write_all(STDOUT_FILENO, line.data(), line.size());
    for (int fd : inherited)
        close(fd);
    inherited.clear();
    if (!point_at_nothing(STDOUT_FILENO, O_WRONLY))
        close(STDOUT_FILENO); // nothing is written there again
    if (caller_stream == nullptr) {
        if (!point_at_nothing(STDERR_FILENO, O_WRONLY))
            close(STDERR_FILENO);
        return taken;
    }
    stderr = log_stream;
    fclose(caller_stream);
    caller_stream = nullptr;
    return taken;
}

bool print_announcement(const std::string &line, bool background, bool first)
{
    if (background)
        return !first || hand_over_announcement(line);
    size_t taken = 0;
    write_outcome outcome = write_without_waiting(STDOUT_FILENO, line.data(), line.size(), taken);
    if (!first || outcome == write_done)
        return true;
    // A path cut short, or not there at all, leads nobody to the device.
    int error = outcome == write_failed ? errno : EAGAIN;
    fprintf(stderr, "sysquery-emulator: the path cannot be printed: standard output: %s\n",
            strerror(error));
    return false;
}
