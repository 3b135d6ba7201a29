// Driving the device emulator from the tests.
#include "emulator.h"
#include "run_tool.h"
#include "scratch_file.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

const char *emulator_path() { return EMULATOR_EXECUTABLE; }

Emulator::Emulator(const std::vector<std::string> &options)
{
    char log_name[] = "/tmp/sysquery-emulator-log-XXXXXX";
    int log_fd = mkostemp(log_name, O_CLOEXEC);
    int out[2];
    if (log_fd < 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("could not make the emulator's streams");
    log_path_ = log_name;

    std::vector<std::string> argv{emulator_path()};
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<char *> args;
    for (auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
    int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(log_fd);
    out_ = out[0];
    if (spawned != 0)
        throw std::runtime_error("could not start the emulator");
    tty_ = read_line(5000);
    if (tty_.empty())
        throw std::runtime_error("the emulator printed no tty: " + log());
}

Emulator::~Emulator()
{
    if (pid_ > 0)
        stop(SIGKILL);
    close(out_);
    unlink(log_path_.c_str());
}

std::string Emulator::read_line(int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        pollfd p{out_, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, int(left)) != 1)
            return "";
        char chunk[256];
        ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0)
            return "";
        pending_.append(chunk, size_t(n));
    }
}

std::string Emulator::next_tty(int timeout_ms) { return read_line(timeout_ms); }

int Emulator::wait_for_exit(int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int wstatus = 0;
    while (waitpid(pid_, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            stop(SIGKILL);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

int Emulator::stop(int signal)
{
    kill(pid_, signal);
    int wstatus = 0;
    waitpid(pid_, &wstatus, 0);
    pid_ = -1;
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

std::string Emulator::log() const { return file_contents(log_path_); }

EmulatorExit run_emulator(const std::vector<std::string> &arguments)
{
    std::vector<std::string> command{emulator_path()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ToolRun run = run_command(command);
    return {run.status, run.out, run.err};
}
