// Runs the sysquery executable as a user or a script would, and collects
// exactly what it wrote on each stream and how it ended.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct ToolRun {
    std::string out;
    std::string err;
    int status = -1;    // exit status; -1 if it did not exit normally
    double seconds = 0; // wall time of the run
    bool timed_out = false; // still running at its deadline: killed
};

// The path of the sysquery executable under test.
const char *sysquery_path();

// How a run gets one of its standard streams: as a script gives it (input
// from /dev/null, output and errors each captured), closed by the caller,
// or on /dev/full, where every write fails with ENOSPC as on a full disk.
enum class Stream { usual, closed, full };
// How a run is started.
struct Launch {
    Stream in = Stream::usual;
    Stream out = Stream::usual;
    Stream err = Stream::usual;
    // In a session of its own, without a controlling terminal, as setsid
    // or a service manager starts a program.
    bool own_session = false;
    // The working directory it starts in; empty: the test's own.
    std::string directory{};
    // A descriptor of the test's to be the run's standard error instead
    // of `err` (a pty's slave, a pipe's end that the test reads); the
    // run's `err` is then empty. -1: as `err` says.
    int err_fd = -1;
    // Stopped if it has not ended after this many milliseconds, scaled as
    // time_bound_ms scales them (SIGTERM, and SIGKILL a second later if
    // it is still there); -1: waited for however long.
    int deadline_ms = -1;
};

// Each runs with the usual streams unless told otherwise, and waits for
// the end.
// run_command: command[0] is the path of the program (not looked up on
// PATH) and the whole vector is its argument list.
ToolRun run_command(const std::vector<std::string> &command, Launch launch = {});
// sysquery with these arguments after its own path as its name.
ToolRun run_sysquery(const std::vector<std::string> &arguments);
// sysquery seeing `argv0` as its name.
ToolRun run_sysquery_named(const std::string &argv0,
                           const std::vector<std::string> &arguments);
// sysquery with an empty argument list, not even a name.
ToolRun run_sysquery_without_arguments();
// sysquery with these arguments, started as `launch` says.
ToolRun run_sysquery_as(const std::vector<std::string> &arguments, Launch launch);

// Whether the strace found at configure time is there to run. Tests that
// need it start with SKIP_WITHOUT_STRACE().
bool have_strace();
#define SKIP_WITHOUT_STRACE()                                   \
    do {                                                        \
        if (!have_strace())                                     \
            GTEST_SKIP() << "strace is not installed";          \
    } while (false)

// sysquery on `tty` under strace, with `strace_options` before the
// command (LeakSanitizer, which cannot work under ptrace, is off in it).
ToolRun run_sysquery_under_strace(const std::string &tty,
                                  const std::vector<std::string> &strace_options,
                                  Launch launch = {});
// The same with a fault injected into system calls on `tty` only, e.g.
// inject = "write:error=EIO:when=1". strace keeps its own record off the
// run's streams, so a stream closed here is closed in sysquery too.
ToolRun run_sysquery_with_fault(const std::string &tty, const std::string &inject,
                                Launch launch = {});

// Captures what a piece of code in this process writes to file
// descriptors 1 and 2 (stdio is flushed around it).
struct Captured {
    std::string out;
    std::string err;
};
template <class F> Captured capture_output(F &&code);

// Implementation detail of capture_output.
struct OutputCapture {
    OutputCapture();
    ~OutputCapture();
    Captured finish();

private:
    int saved_out_, saved_err_;
    FILE *file_out_, *file_err_;
};

template <class F> Captured capture_output(F &&code)
{
    OutputCapture capture;
    code();
    return capture.finish();
}
