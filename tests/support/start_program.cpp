// Starting a program of the build for a test.
#include "start_program.h"

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

// Spawns a program with its output on the caller's descriptors, then takes that output apart into
// lines under a deadline.
extern char **environ;

pid_t start_program(const std::vector<std::string> &argv, int out_fd, int err_fd,
                    const std::string &directory)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    // posix_spawn needs the list to end in a null pointer. The pointers lead into `argv`, which
    // outlives the call.
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    if (err_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The actions run in order in the child, after its streams are set up.
    if (!directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    pid_t child = -1;
    int spawned = posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : -1;
}

// The caller keeps one `pending` per descriptor and passes it each time; one read may bring
// several lines.
std::optional<std::string> read_program_line(int fd, std::string &pending, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Looked at before the clock, so a line already held is returned even with a timeout of 0.
        size_t end = pending.find('\n');
        if (end != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            return std::nullopt;
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, int(left)) <= 0)
            continue; // the time is up, or a signal: the deadline decides
        char bytes[4096];
        ssize_t got = read(fd, bytes, sizeof bytes);
        // An unfinished last line stays in `pending` when the pipe ends.
        if (got <= 0)
            return std::nullopt;
        pending.append(bytes, size_t(got));
    }
}
