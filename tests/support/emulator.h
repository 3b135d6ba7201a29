// The device emulator as the tests' device: started with options, it
// prints the path of its tty, which the tests hand to sysquery.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

const char *emulator_path();

// One event of the emulator's log in its form for programs
// (--log-format=tsv): the monotonic clock in microseconds, the event's
// code, the tty's path or "-", a byte count or "-", the text.
struct LogEvent {
    long long us = 0;
    std::string event, tty, bytes, text;
};

// The events of a text in that form (a log, or a recording of a device
// made with --record): the header and lines of another form are skipped.
std::vector<LogEvent> parse_log_events(const std::string &text);

class Emulator {
public:
    // Started in the working directory `directory` (empty: the test's).
    explicit Emulator(const std::vector<std::string> &options,
                      const std::string &directory = "");
    // The same with its standard error on `log_fd` (a pipe the test reads,
    // or does not) instead of a file of its own: log() is empty then.
    Emulator(const std::vector<std::string> &options, int log_fd,
             const std::string &directory = "");
    ~Emulator();
    Emulator(const Emulator &) = delete;
    Emulator &operator=(const Emulator &) = delete;

    // The path that the emulator printed first.
    const std::string &tty() const { return tty_; }
    // The next path it prints (after a hang-up); empty after `timeout_ms`.
    std::string next_tty(int timeout_ms = 5000);
    // Waits for the emulator to exit by itself; its exit status, or -1 if
    // it was still running after `timeout_ms` (it is then killed).
    int wait_for_exit(int timeout_ms = 5000);
    // Asks it to stop with `signal` and returns its exit status, -1 if a
    // signal ended it.
    int stop(int signal);
    // Sends it `signal` without waiting; false once it has been waited for.
    bool signal(int signal);
    // Once the emulator has been waited for, no signal is sent and no wait
    // made: stop and wait_for_exit return not_running. A wait that fails
    // returns it too, and the emulator counts as gone.
    static constexpr int not_running = -2;
    // Its process id while it may still run; -1 once it has been waited for.
    pid_t pid() const { return pid_; }
    std::string log() const;
    // The log's events, for an emulator started with --log-format=tsv.
    std::vector<LogEvent> events() const;
    // Waits until the log holds an event that is `wanted`, looking only at
    // the events from the `from`th on; the first such event, or an event
    // with an empty code after `timeout_ms`.
    LogEvent await_event(const std::function<bool(const LogEvent &)> &wanted,
                         int timeout_ms = 5000, size_t from = 0) const;
    // The same for an event `event` whose text is `text` (any if empty).
    LogEvent await_event(const std::string &event, const std::string &text = "",
                         int timeout_ms = 5000) const;

private:
    std::string read_line(int timeout_ms);
    static constexpr int still_running = -3;
    int reap(int options);
    void end_and_clean_up();

    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    std::string log_path_;
    std::string tty_;
};

// Whether a line of the log for people starts with its time of day, to
// the microsecond, and a space: "12:03:04.123456 ".
bool starts_with_time_of_day(const std::string &line);

// Runs the emulator to the end with these arguments, without a device:
// for command lines it refuses, and set-ups that fail before it serves.
// One that is still running after `deadline_ms` (scaled as time_bound_ms
// scales it), a command line taken that should not have been, is killed,
// and the test fails there saying so; its status is then -1.
struct EmulatorExit {
    int status;
    std::string out, err;
};
constexpr int run_emulator_deadline_ms = 10000;
EmulatorExit run_emulator(const std::vector<std::string> &arguments,
                          int deadline_ms = run_emulator_deadline_ms);
