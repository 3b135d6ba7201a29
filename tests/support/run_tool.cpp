// Running the executable under test, and capturing this process's output.
#include "run_tool.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// Spawns `path` with `argv` (may be empty), standard input from /dev/null,
// standard output and standard error each into a temporary file, and waits.
ToolRun spawn_and_wait(const std::string &path, const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    FILE *out = tmpfile();
    FILE *err = tmpfile();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fileno(out), 1);
    posix_spawn_file_actions_adddup2(&actions, fileno(err), 2);

    ToolRun run;
    auto started = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), environ) != 0)
        throw std::runtime_error("could not start " + path);
    posix_spawn_file_actions_destroy(&actions);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now()
                                                - started).count();
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.out = rewind_and_read(out);
    run.err = rewind_and_read(err);
    fclose(out);
    fclose(err);
    return run;
}

} // namespace

ToolRun run_command(const std::vector<std::string> &command)
{
    return spawn_and_wait(command.at(0), command);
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

ToolRun run_sysquery_under_strace(const std::string &tty,
                                  const std::vector<std::string> &strace_options)
{
    // In a sanitizer build the leak check is left to the runs without strace.
    std::vector<std::string> command{STRACE_EXECUTABLE};
    command.insert(command.end(), strace_options.begin(), strace_options.end());
    command.insert(command.end(), {"-E", "ASAN_OPTIONS=detect_leaks=0", sysquery_path(), tty});
    return run_command(command);
}

ToolRun run_sysquery_with_fault(const std::string &tty, const std::string &inject)
{
    return run_sysquery_under_strace(
        tty, {"-qq", "-o", "/dev/null", "-P", tty, "-e", "inject=" + inject});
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
