// The device emulator as the tests' device: started with options, it
// prints the path of its tty, which the tests hand to sysquery.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

const char *emulator_path();

class Emulator {
public:
    explicit Emulator(const std::vector<std::string> &options);
    ~Emulator();
    Emulator(const Emulator &) = delete;
    Emulator &operator=(const Emulator &) = delete;

    // The tty that the emulator printed first.
    const std::string &tty() const { return tty_; }
    // The next tty it prints (after a hang-up); empty after `timeout_ms`.
    std::string next_tty(int timeout_ms = 5000);
    // Waits for the emulator to exit by itself; its exit status, or -1 if
    // it was still running after `timeout_ms` (it is then killed).
    int wait_for_exit(int timeout_ms = 5000);
    // Asks it to stop with `signal` and returns its exit status.
    int stop(int signal);
    pid_t pid() const { return pid_; }
    std::string log() const;

private:
    std::string read_line(int timeout_ms);

    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    std::string log_path_;
    std::string tty_;
};

// Runs the emulator to the end with these arguments, without a device.
struct EmulatorExit {
    int status;
    std::string out, err;
};
EmulatorExit run_emulator(const std::vector<std::string> &arguments);
