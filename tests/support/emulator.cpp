// Driving the device emulator from the tests.
#include "emulator.h"
#include "run_tool.h"
#include "scratch_file.h"
#include "start_program.h"
#include "timing.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

const char *emulator_path() { return EMULATOR_EXECUTABLE; }

Emulator::Emulator(const std::vector<std::string> &options, const std::string &directory)
    : Emulator(options, -1, directory)
{
}

Emulator::Emulator(const std::vector<std::string> &options, int given_log_fd,
                   const std::string &directory)
{
    int log_fd = given_log_fd;
    if (log_fd < 0) {
        char log_name[] = "/tmp/sysquery-emulator-log-XXXXXX";
        log_fd = mkostemp(log_name, O_CLOEXEC);
        if (log_fd < 0)
            throw std::runtime_error("could not make the emulator's log");
        log_path_ = log_name;
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        if (log_fd != given_log_fd)
            close(log_fd);
        end_and_clean_up();
        throw std::runtime_error("could not make the emulator's output pipe");
    }
    out_ = out[0];

    std::vector<std::string> argv{emulator_path()};
    argv.insert(argv.end(), options.begin(), options.end());
    pid_t child = start_program(argv, out[1], log_fd, directory);
    close(out[1]);
    if (log_fd != given_log_fd)
        close(log_fd);
    if (child > 0)
        pid_ = child;
    // The destructor does not run for an object that was never made: an
    // emulator that came up wrong is ended here, and its files go too.
    try {
        if (child <= 0)
            throw std::runtime_error("could not start the emulator");
        tty_ = read_line(time_bound_ms(5000));
        if (tty_.empty())
            throw std::runtime_error("the emulator printed no tty: " + log());
    } catch (...) {
        end_and_clean_up();
        throw;
    }
}

Emulator::~Emulator() { end_and_clean_up(); }

void Emulator::end_and_clean_up()
{
    // Asked first, so that it removes its link and the directory it made
    // for it; killed if it does not go.
    if (signal(SIGTERM))
        wait_for_exit(2000);
    if (out_ >= 0)
        close(out_);
    out_ = -1;
    if (!log_path_.empty())
        unlink(log_path_.c_str());
    log_path_.clear();
}

std::string Emulator::read_line(int timeout_ms)
{
    return read_program_line(out_, pending_, timeout_ms).value_or("");
}

std::string Emulator::next_tty(int timeout_ms) { return read_line(time_bound_ms(timeout_ms)); }

// Waits for its own child only, again when a signal broke the wait off;
// any other child of the test is left to whoever started it. The exit
// status, -1 for a signal, still_running if WNOHANG found it running,
// not_running if there is no child of its own to wait for.
int Emulator::reap(int options)
{
    if (pid_ <= 0)
        return not_running;
    int wstatus = 0;
    pid_t got;
    while ((got = waitpid(pid_, &wstatus, options)) < 0 && errno == EINTR) {
    }
    if (got == 0)
        return still_running;
    pid_ = -1;
    if (got < 0)
        return not_running;
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

int Emulator::wait_for_exit(int timeout_ms)
{
    int status = still_running;
    if (!poll_until([&] { return (status = reap(WNOHANG)) != still_running; }, timeout_ms)) {
        stop(SIGKILL);
        return -1;
    }
    return status;
}

bool Emulator::signal(int signal) { return pid_ > 0 && kill(pid_, signal) == 0; }

int Emulator::stop(int signal)
{
    // An id of 0 or -1 would signal the whole process group or every
    // process the user has.
    if (pid_ <= 0)
        return not_running;
    kill(pid_, signal);
    return reap(0);
}

std::string Emulator::log() const { return file_contents(log_path_); }

std::vector<LogEvent> parse_log_events(const std::string &text)
{
    std::vector<LogEvent> events;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            break; // a line still being written
        std::vector<std::string> fields;
        for (size_t field = at; field <= end;) {
            size_t stop = text.find_first_of("\t\n", field);
            fields.push_back(text.substr(field, stop - field));
            field = stop + 1;
        }
        at = end + 1;
        if (fields.size() != 5 || fields[0].empty()
            || fields[0].find_first_not_of("0123456789") != std::string::npos)
            continue; // the header, or a line of another form
        events.push_back({std::stoll(fields[0]), fields[1], fields[2], fields[3], fields[4]});
    }
    return events;
}

std::vector<LogEvent> Emulator::events() const { return parse_log_events(log()); }

LogEvent Emulator::await_event(const std::function<bool(const LogEvent &)> &wanted,
                               int timeout_ms, size_t from) const
{
    LogEvent found;
    poll_until(
        [&] {
            std::vector<LogEvent> all = events();
            for (size_t i = from; i < all.size(); ++i) {
                if (wanted(all[i])) {
                    found = all[i];
                    return true;
                }
            }
            return false;
        },
        timeout_ms);
    return found;
}

LogEvent Emulator::await_event(const std::string &event, const std::string &text,
                               int timeout_ms) const
{
    return await_event(
        [&](const LogEvent &e) { return e.event == event && (text.empty() || e.text == text); },
        timeout_ms);
}

EmulatorExit run_emulator(const std::vector<std::string> &arguments, int deadline_ms)
{
    std::vector<std::string> command{emulator_path()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    Launch launch;
    launch.deadline_ms = deadline_ms;
    ToolRun run = run_command(command, launch);
    if (run.timed_out) {
        std::string shown;
        for (const std::string &a : arguments)
            shown += " " + a;
        ADD_FAILURE() << "the emulator was still running after " << time_bound_ms(deadline_ms)
                      << " ms with" << shown << ", as if it took the command line: killed\n"
                      << "its output: " << run.out << "\nits log: " << run.err;
    }
    return {run.status, run.out, run.err};
}

bool starts_with_time_of_day(const std::string &line)
{
    const char shape[] = "23:59:59.999999 ";
    const size_t length = sizeof shape - 1;
    if (line.size() < length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] >= '0' && shape[i] <= '9' ? !digit : line[i] != shape[i])
            return false;
    }
    int hours = (line[0] - '0') * 10 + (line[1] - '0');
    return hours < 24 && line[3] <= '5' && line[6] <= '5';
}
