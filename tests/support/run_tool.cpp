// Running the executable under test, and capturing this process's output.
#include "run_tool.h"

#include "timing.h"

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

const char *sysquery_path() { return SYSQUERY_EXECUTABLE; }

namespace {

std::string rewind_and_read(FILE *file)
{
    int fd = fileno(file);
    lseek(fd, 0, SEEK_SET);
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, size_t(n));
    return text;
}

// A temporary file for one of a run's streams, closed on every path out.
struct StreamFile {
    StreamFile() : file(tmpfile())
    {
        if (file == nullptr)
            throw std::runtime_error("could not make a file for a run's output");
    }
    ~StreamFile() { fclose(file); }
    StreamFile(const StreamFile &) = delete;
    StreamFile &operator=(const StreamFile &) = delete;
    FILE *file;
};

// The file actions of a spawn, destroyed on every path out.
struct SpawnActions {
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions &) = delete;
    SpawnActions &operator=(const SpawnActions &) = delete;
    posix_spawn_file_actions_t actions;
};

// Waits for the child `pid` alone; a wait that fails has no result to
// give, so it is not made to look like one.
int wait_for_child(pid_t pid, const std::string &path)
{
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) != pid) {
        if (errno != EINTR)
            throw std::runtime_error("could not wait for " + path + ": " + strerror(errno));
    }
    return wstatus;
}

// Waits for the child `pid` until `deadline_ms` (time_bound_ms), then
// stops it and waits for it to go. Sets `timed_out` if it was stopped.
int wait_for_child_until(pid_t pid, const std::string &path, int deadline_ms, bool &timed_out)
{
    int wstatus = 0;
    pid_t got = 0;
    poll_until(
        [&] {
            while ((got = waitpid(pid, &wstatus, WNOHANG)) < 0 && errno == EINTR) {
            }
            return got != 0;
        },
        deadline_ms);
    if (got < 0)
        throw std::runtime_error("could not wait for " + path + ": " + strerror(errno));
    if (got == pid)
        return wstatus;
    // Asked first, so that it can remove what it made; then killed.
    timed_out = true;
    kill(pid, SIGTERM);
    if (poll_until([&] { return waitpid(pid, &wstatus, WNOHANG) == pid; }, 1000))
        return wstatus;
    kill(pid, SIGKILL);
    return wait_for_child(pid, path);
}

// Gives the child descriptor `fd` as `how` says; `usual` is `usual_path`
// opened with `flags`, or, with no path, the captured file `captured`.
int add_stream(posix_spawn_file_actions_t *actions, int fd, Stream how, const char *usual_path,
               int flags, FILE *captured)
{
    switch (how) {
    case Stream::closed:
        return posix_spawn_file_actions_addclose(actions, fd);
    case Stream::full:
        return posix_spawn_file_actions_addopen(actions, fd, "/dev/full", O_WRONLY, 0);
    case Stream::usual:
        break;
    }
    if (usual_path != nullptr)
        return posix_spawn_file_actions_addopen(actions, fd, usual_path, flags, 0);
    return posix_spawn_file_actions_adddup2(actions, fileno(captured), fd);
}

// The attributes of a spawn, destroyed on every path out.
struct SpawnAttributes {
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes &) = delete;
    SpawnAttributes &operator=(const SpawnAttributes &) = delete;
    posix_spawnattr_t attributes;
};

// Spawns `path` with `argv` (may be empty), started as `launch` says, and
// waits.
ToolRun spawn_and_wait(const std::string &path, const std::vector<std::string> &argv,
                       Launch launch = {})
{
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    StreamFile out, err;
    SpawnActions spawn;
    if (add_stream(&spawn.actions, 0, launch.in, "/dev/null", O_RDONLY, nullptr) != 0
        || add_stream(&spawn.actions, 1, launch.out, nullptr, 0, out.file) != 0
        || (launch.err_fd >= 0
                ? posix_spawn_file_actions_adddup2(&spawn.actions, launch.err_fd, 2)
                : add_stream(&spawn.actions, 2, launch.err, nullptr, 0, err.file))
               != 0)
        throw std::runtime_error("could not set up the streams of " + path);
    if (!launch.directory.empty()
        && posix_spawn_file_actions_addchdir_np(&spawn.actions, launch.directory.c_str()) != 0)
        throw std::runtime_error("could not start " + path + " in " + launch.directory);
    SpawnAttributes start;
    if (launch.own_session && posix_spawnattr_setflags(&start.attributes, POSIX_SPAWN_SETSID) != 0)
        throw std::runtime_error("could not ask for a session of its own for " + path);

    ToolRun run;
    auto started = std::chrono::steady_clock::now();
    pid_t pid;
    int spawned = posix_spawn(&pid, path.c_str(), &spawn.actions, &start.attributes,
                              args.data(), environ);
    if (spawned != 0)
        throw std::runtime_error("could not start " + path + ": " + strerror(spawned));
    int wstatus = launch.deadline_ms < 0
                      ? wait_for_child(pid, path)
                      : wait_for_child_until(pid, path, launch.deadline_ms, run.timed_out);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now()
                                                - started).count();
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.out = rewind_and_read(out.file);
    run.err = rewind_and_read(err.file);
    return run;
}

} // namespace

ToolRun run_command(const std::vector<std::string> &command, Launch launch)
{
    return spawn_and_wait(command.at(0), command, launch);
}

ToolRun run_sysquery(const std::vector<std::string> &arguments)
{
    return run_sysquery_named(sysquery_path(), arguments);
}

ToolRun run_sysquery_named(const std::string &argv0,
                           const std::vector<std::string> &arguments)
{
    std::vector<std::string> argv{argv0};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return spawn_and_wait(sysquery_path(), argv);
}

ToolRun run_sysquery_without_arguments()
{
    return spawn_and_wait(sysquery_path(), {});
}

ToolRun run_sysquery_as(const std::vector<std::string> &arguments, Launch launch)
{
    std::vector<std::string> argv{sysquery_path()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return spawn_and_wait(sysquery_path(), argv, launch);
}

bool have_strace()
{
    const std::string path = STRACE_EXECUTABLE;
    return !path.empty() && access(path.c_str(), X_OK) == 0;
}

ToolRun run_sysquery_under_strace(const std::string &tty,
                                  const std::vector<std::string> &strace_options,
                                  Launch launch)
{
    if (!have_strace())
        throw std::runtime_error("strace is not installed");
    // In a sanitizer build the leak check is left to the runs without strace.
    std::vector<std::string> command{STRACE_EXECUTABLE};
    command.insert(command.end(), strace_options.begin(), strace_options.end());
    command.insert(command.end(), {"-E", "ASAN_OPTIONS=detect_leaks=0", sysquery_path(), tty});
    return run_command(command, launch);
}

ToolRun run_sysquery_with_fault(const std::string &tty, const std::string &inject,
                                Launch launch)
{
    return run_sysquery_under_strace(
        tty, {"-qq", "-o", "/dev/null", "-P", tty, "-e", "inject=" + inject}, launch);
}

OutputCapture::OutputCapture()
{
    fflush(stdout);
    fflush(stderr);
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    file_out_ = tmpfile();
    file_err_ = tmpfile();
    dup2(fileno(file_out_), 1);
    dup2(fileno(file_err_), 2);
}

OutputCapture::~OutputCapture()
{
    if (saved_out_ >= 0)
        finish();
}

Captured OutputCapture::finish()
{
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    close(saved_out_);
    close(saved_err_);
    saved_out_ = saved_err_ = -1;
    Captured captured;
    captured.out = rewind_and_read(file_out_);
    captured.err = rewind_and_read(file_err_);
    fclose(file_out_);
    fclose(file_err_);
    return captured;
}
