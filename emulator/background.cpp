// start_in_background and hand_over_announcement.
#include "background.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Writes all of data[0..length), waiting as long as it takes; false if
// the stream fails.
bool write_all(int fd, const char *data, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, data, length);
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
    if (pipe_read != STDOUT_FILENO)
        close(pipe_read);
    if (pipe_write != STDOUT_FILENO) {
        dup2(pipe_write, STDOUT_FILENO);
        close(pipe_write);
    }
    setsid();
    int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing >= 0 && nothing != STDIN_FILENO) {
        dup2(nothing, STDIN_FILENO);
        close(nothing);
    }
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

// The exit status of the serving process that ended before it was ready:
// its own, 1 if a signal ended it.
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
    // Nobody has the path if it cannot be given: the device is stopped.
    if (!write_all(STDOUT_FILENO, line.data(), line.size())) {
        perror("sysquery-emulator: writing the path");
        kill(server, SIGTERM);
        status = 1;
        return background_done;
    }
    status = 0;
    return background_done;
}

void hand_over_announcement(const std::string &line)
{
    // The command reads until it has the line: this write does not wait
    // for long, and fails at once if the command is gone.
    write_all(STDOUT_FILENO, line.data(), line.size());
    int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere < 0) {
        close(STDOUT_FILENO); // nothing is written there again
        return;
    }
    dup2(nowhere, STDOUT_FILENO);
    close(nowhere);
}
