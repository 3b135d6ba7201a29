// The emulator in the background (--background --pid-file FILE), started
// the way a script starts it: `p=$(sysquery-emulator --background ...)`
// returns once the path leads to a ready tty, so the next command can use
// it at once, while the device serves on in a session of its own, holding
// none of its caller's streams. And what fails before that is the
// command's: a pid file of a running process, a path that cannot be
// printed.
#include "support/emulator.h"
#include "support/line_bytes.h"
#include "support/pty.h"
#include "support/recordings.h"
#include "support/run_tool.h"
#include "support/scratch_file.h"
#include "support/timing.h"

#include "support/start_program.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A pipe that takes no byte more: its write end non-blocking.
bool make_full_pipe(int ends[2])
{
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    static const char filler[4096] = {};
    while (write(ends[1], filler, sizeof filler) > 0) {
    }
    while (write(ends[1], filler, 1) > 0) {
    }
    return true;
}

const std::string replies = default_version_reply + default_hash_reply;

// $1: the command's standard error, $2: a tool to run on the path at
// once (or nothing), then the emulator's command. It prints the path, then
// what the tool prints.
const char script[] = "err=$1 tool=$2; shift 2\n"
                      "p=$(\"$@\" 2>\"$err\") || exit\n"
                      "printf '%s\\n' \"$p\"\n"
                      "[ -z \"$tool\" ] || exec \"$tool\" \"$p\"\n";
// The same arguments, the command's standard error captured with its
// output, and one more descriptor of the same pipe handed to it: the
// `$(...)` ends once every holder of the pipe has let go of it.
const char capturing_script[] = "err=$1 tool=$2; shift 2\n"
                                "p=$(\"$@\" 2>&1 7>&1) || exit\n"
                                "printf '%s\\n' \"$p\"\n"
                                "[ -z \"$tool\" ] || exec \"$tool\" \"$p\"\n";

// Field `number` (from 1) of /proc/PID/stat, or "" if there is no such
// process; the name in parentheses is skipped, whatever it holds.
std::string stat_field(pid_t pid, int number)
{
    std::string text = file_contents("/proc/" + std::to_string(pid) + "/stat");
    size_t name_end = text.rfind(')');
    if (name_end == std::string::npos || number < 3)
        return "";
    std::istringstream rest(text.substr(name_end + 1));
    std::string field;
    for (int i = 3; i <= number && rest >> field; ++i) {
    }
    return field;
}

// Gone, or ended and not yet reaped by whoever adopted it.
bool process_gone(pid_t pid)
{
    std::string state = stat_field(pid, 3);
    return state.empty() || state == "Z";
}

std::string link_of(const std::string &path)
{
    char target[PATH_MAX];
    ssize_t length = readlink(path.c_str(), target, sizeof target);
    return length > 0 ? std::string(target, size_t(length)) : "";
}

std::string emulator_itself()
{
    char path[PATH_MAX];
    return realpath(emulator_path(), path) ? path : emulator_path();
}

// The process runs the emulator: its executable, or, where the kernel hands
// the emulator to an interpreter (qemu-user running an arm64 build), one
// of the interpreter's arguments.
bool runs_the_emulator(pid_t pid)
{
    std::string process = "/proc/" + std::to_string(pid);
    if (link_of(process + "/exe") == emulator_itself())
        return true;
    std::string command = file_contents(process + "/cmdline");
    for (size_t start = 0; start < command.size();) {
        size_t end = command.find('\0', start);
        if (end == std::string::npos)
            end = command.size();
        if (command.compare(start, end - start, emulator_itself()) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// The processes whose command line holds `argument` as one argument.
std::vector<pid_t> processes_with_argument(const std::string &argument)
{
    std::vector<pid_t> found;
    for (const std::string &name : names_in("/proc")) {
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string command = file_contents("/proc/" + name + "/cmdline");
        if (command.find('\0' + argument + '\0') != std::string::npos)
            found.push_back(pid_t(std::stol(name)));
    }
    return found;
}

// How the script calls the command: its standard error apart and the
// log in a file of its own (--log), or both streams captured together,
// with the log in a file or nowhere.
enum class Caller { errors_apart, captures_both, captures_both_without_log };
std::ostream &operator<<(std::ostream &out, Caller caller)
{
    return out << (caller == Caller::errors_apart    ? "errors apart"
                   : caller == Caller::captures_both ? "both captured, --log"
                                                     : "both captured, no log");
}

// An emulator started in the background by the script, with its log
// (--log), its pid file and the command's standard error in `dir`;
// stopped at the end of the test if it still serves.
class BackgroundDevice {
public:
    BackgroundDevice(const ScratchDirectory &dir, const std::vector<std::string> &options,
                     const std::string &tool = "", Caller caller = Caller::errors_apart)
        : log_path(dir.at("log")), err_path(dir.at("err")), pid_file(dir.at("pid"))
    {
        // A caller that captures both streams waits while the device
        // holds either: it is given less time.
        char limit[32];
        snprintf(limit, sizeof limit, "%.0f",
                 time_bound(caller == Caller::errors_apart ? 20 : 5));
        std::vector<std::string> command{
            "/usr/bin/env", "timeout", limit, "sh", "-c",
            caller == Caller::errors_apart ? script : capturing_script, "sh", err_path, tool,
            emulator_path(), "--background", "--pid-file", pid_file};
        if (caller != Caller::captures_both_without_log)
            command.insert(command.end(), {"--log", log_path});
        command.insert(command.end(), options.begin(), options.end());
        start = run_command(command);
        path = start.out.substr(0, start.out.find('\n'));
        std::string pid_text = file_contents(pid_file);
        if (!pid_text.empty())
            pid = pid_t(std::stol(pid_text));
    }
    ~BackgroundDevice()
    {
        if (!serving())
            return;
        kill(pid, SIGTERM);
        if (!poll_until([&] { return process_gone(pid); }, 2000))
            kill(pid, SIGKILL);
    }
    BackgroundDevice(const BackgroundDevice &) = delete;
    BackgroundDevice &operator=(const BackgroundDevice &) = delete;

    // The process the pid file named at the start is still the emulator.
    bool serving() const
    {
        return pid > 0 && !process_gone(pid) && runs_the_emulator(pid);
    }
    std::string log() const { return file_contents(log_path); }
    // What the command wrote on its standard error.
    std::string errors() const { return file_contents(err_path); }

    std::string log_path, err_path, pid_file;
    ToolRun start;    // the script: the path, then the tool's output
    std::string path; // the path it printed
    pid_t pid = -1;   // from the pid file, once the script is done
};

TEST(EmulatorInTheBackground, PathIsReadyTheMomentTheCommandReturnsEveryTime)
{
    ScratchDirectory dir;
    for (int round = 0; round < 50; ++round) {
        BackgroundDevice device(dir, {"--runs", "1"}, sysquery_path());
        ASSERT_EQ(device.start.status, 0) << "round " << round << "\n" << device.errors()
                                          << device.log();
        ASSERT_EQ(device.start.out, device.path + "\n" + replies)
            << "round " << round << "\n" << device.log();
        // After its one run it exits, and takes its link and pid file.
        ASSERT_TRUE(poll_until(
            [&] {
                return what_is_at(device.path) == "nothing"
                       && what_is_at(device.pid_file) == "nothing";
            },
            5000))
            << "round " << round << "\n" << device.log();
    }
}

TEST(EmulatorInTheBackground, CommandReturnsWhileTheDeviceServesOnInASessionOfItsOwn)
{
    ScratchDirectory dir;
    BackgroundDevice device(dir, {"--log-format=tsv"});
    ASSERT_EQ(device.start.status, 0) << device.errors() << device.log();
    EXPECT_EQ(device.start.out, device.path + "\n");
    EXPECT_EQ(file_contents(device.pid_file), std::to_string(device.pid) + "\n");
    ASSERT_TRUE(device.serving()) << device.pid;
    // Out of the script's session and process group: a hang-up of its
    // terminal, or its job control, does not reach the device.
    EXPECT_EQ(stat_field(device.pid, 6), std::to_string(device.pid));
    EXPECT_EQ(stat_field(device.pid, 5), std::to_string(device.pid));
    EXPECT_NE(getsid(0), device.pid);
    // It holds no pipe that a `$(...)` around the command could wait on.
    EXPECT_EQ(link_of("/proc/" + std::to_string(device.pid) + "/fd/1"), "/dev/null");
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(run_sysquery({device.path}).out, replies) << "run " << run;
}

TEST(EmulatorInTheBackground, RecorderOpensTheDevicesTtyWithoutMakingItItsTerminal)
{
    // In a session of its own and without a terminal, the recorder would
    // take the first tty it opens as its controlling terminal, and the
    // device's hang-up would reach it as a signal, unless it opens the
    // device as the tool does (O_NOCTTY).
    ScratchDirectory dir;
    Pty line;
    BackgroundDevice device(dir, {"--record", dir.at("device.tsv"), "--through", line.path});
    ASSERT_EQ(device.start.status, 0) << device.errors() << device.log();
    ASSERT_TRUE(device.serving()) << device.pid;
    EXPECT_EQ(stat_field(device.pid, 6), std::to_string(device.pid)); // a session leader
    EXPECT_EQ(stat_field(device.pid, 7), "0");                         // no terminal
}

TEST(EmulatorInTheBackground, TerminateSignalToItsPidEndsItCleanly)
{
    ScratchDirectory dir;
    BackgroundDevice device(dir, {"--link", dir.at("device"), "--log-format=tsv"});
    ASSERT_EQ(device.start.status, 0) << device.errors() << device.log();
    EXPECT_EQ(device.path, dir.at("device"));
    ASSERT_TRUE(device.serving()) << device.pid;
    ASSERT_EQ(kill(device.pid, SIGTERM), 0);
    ASSERT_TRUE(poll_until([&] { return process_gone(device.pid); }, 5000)) << device.log();
    EXPECT_EQ(what_is_at(dir.at("device")), "nothing");
    EXPECT_EQ(what_is_at(device.pid_file), "nothing");
    std::string log = device.log();
    EXPECT_NE(log.find("\tsignal\t-\t-\tTerminated: exiting\n"), std::string::npos) << log;
    EXPECT_EQ(log.substr(log.rfind('\t', log.size() - 1) + 1), "exit 0\n") << log;
}

TEST(EmulatorInTheBackground, FailureBeforeTheTtyIsReadyIsTheCommandsAndLeavesNoProcess)
{
    ScratchDirectory dir;
    std::ofstream(dir.at("device")) << "a user's notes\n";
    BackgroundDevice device(dir, {"--link", dir.at("device")});
    EXPECT_EQ(device.start.status, 1);
    EXPECT_EQ(device.start.out, "");
    // On the caller's standard error, --log or not.
    EXPECT_NE(device.errors().find("sysquery-emulator: " + dir.at("device")
                                   + " exists and is not a symbolic link; not replacing it\n"),
              std::string::npos)
        << device.errors();
    EXPECT_EQ(what_is_at(dir.at("device")), "file of a user's notes\n");
    EXPECT_EQ(what_is_at(device.pid_file), "nothing");
    EXPECT_EQ(processes_with_argument(device.pid_file), std::vector<pid_t>{});
}

TEST(EmulatorInTheBackground, PidFileIsWrittenInPlaceOfALinkPlantedThereNotThroughIt)
{
    ScratchDirectory dir;
    std::ofstream(dir.at("victim")) << "precious\n";
    ASSERT_EQ(symlink(dir.at("victim").c_str(), dir.at("pid").c_str()), 0);
    BackgroundDevice device(dir, {"--quiet"});
    ASSERT_EQ(device.start.status, 0) << device.errors() << device.log();
    EXPECT_EQ(what_is_at(dir.at("victim")), "file of precious\n");
    EXPECT_EQ(what_is_at(device.pid_file), "file of " + std::to_string(device.pid) + "\n");
    EXPECT_TRUE(device.serving());
}

TEST(EmulatorInTheBackground, PidFileThatAnotherProcessRewroteIsLeftAtExit)
{
    ScratchDirectory dir;
    BackgroundDevice device(dir, {"--quiet"});
    ASSERT_EQ(device.start.status, 0) << device.errors() << device.log();
    ASSERT_TRUE(device.serving());
    std::ofstream(dir.at("theirs")) << "1\n";
    ASSERT_EQ(rename(dir.at("theirs").c_str(), device.pid_file.c_str()), 0);
    ASSERT_EQ(kill(device.pid, SIGTERM), 0);
    ASSERT_TRUE(poll_until([&] { return process_gone(device.pid); }, 5000));
    EXPECT_EQ(what_is_at(device.pid_file), "file of 1\n");
}

// What the descriptors of process `pid` lead to, by number.
std::vector<std::pair<int, std::string>> descriptors_of(pid_t pid)
{
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::vector<std::pair<int, std::string>> found;
    for (const std::string &name : names_in(fds))
        found.emplace_back(std::stoi(name), link_of(fds + "/" + name));
    return found;
}

class CallerThatCapturesBothStreams : public ::testing::TestWithParam<Caller> {};

TEST_P(CallerThatCapturesBothStreams, GetsThemBackTheMomentThePathIsPrinted)
{
    // As subprocess.run(capture_output=True) or $(... 2>&1) would: the
    // command's return is not enough, the pipe must be let go of too.
    ScratchDirectory dir;
    bool logged = GetParam() == Caller::captures_both;
    BackgroundDevice device(dir, {"--log-format=tsv"}, "", GetParam());
    ASSERT_EQ(device.start.status, 0) << device.start.out << device.log();
    EXPECT_EQ(device.start.out, device.path + "\n");
    EXPECT_LT(device.start.seconds, time_bound(5));
    ASSERT_TRUE(device.serving()) << device.pid;
    // None of what it was given: input and output are /dev/null, and its
    // log goes to the file or nowhere.
    for (const auto &[fd, target] : descriptors_of(device.pid)) {
        EXPECT_EQ(target.rfind("pipe:", 0), std::string::npos) << fd << " " << target;
        if (fd <= 1) {
            EXPECT_EQ(target, "/dev/null") << fd;
        } else if (fd == 2) {
            EXPECT_EQ(target, logged ? device.log_path : "/dev/null");
        }
    }
    EXPECT_EQ(run_sysquery({device.path}).out, replies);
    ASSERT_EQ(kill(device.pid, SIGTERM), 0);
    ASSERT_TRUE(poll_until([&] { return process_gone(device.pid); }, 5000));
    std::string log = device.log();
    if (logged) {
        EXPECT_NE(log.find("\tready\t"), std::string::npos) << log;
        EXPECT_NE(log.find("\trecv\t"), std::string::npos) << log;
        EXPECT_EQ(log.substr(log.rfind('\t', log.size() - 1) + 1), "exit 0\n") << log;
    } else {
        EXPECT_EQ(what_is_at(device.log_path), "nothing");
    }
}

INSTANTIATE_TEST_SUITE_P(Logs, CallerThatCapturesBothStreams,
                         ::testing::Values(Caller::captures_both,
                                           Caller::captures_both_without_log),
                         [](const auto &info) {
                             return std::string(info.param == Caller::captures_both
                                                    ? "LogInAFile"
                                                    : "NoLog");
                         });

TEST(EmulatorInTheBackground, FileGivenAsAnInheritedDescriptorIsReadBeforeItIsLetGo)
{
    // As --replay <(...) gives it: the descriptor is let go of only once
    // the path is printed, so what it leads to can be opened before.
    ScratchDirectory dir;
    std::ofstream(dir.at("device.tsv")) << recording_of({run_answering("v", "h")});
    int given = open(dir.at("device.tsv").c_str(), O_RDONLY); // inherited: no O_CLOEXEC
    ASSERT_GE(given, 0);
    BackgroundDevice device(dir, {"--replay", "/dev/fd/" + std::to_string(given)});
    close(given);
    ASSERT_EQ(device.start.status, 0) << device.errors() << device.log();
    ASSERT_TRUE(device.serving());
    for (const auto &[fd, target] : descriptors_of(device.pid))
        EXPECT_NE(target, dir.at("device.tsv")) << fd;
    EXPECT_EQ(run_sysquery({device.path}).out, "v\nh\n");
}

TEST(EmulatorInTheBackground, FailureAfterThePathIsPrintedIsLoggedInTheLogFile)
{
    ScratchDirectory dir;
    std::string path = dir.at("device");
    BackgroundDevice device(dir, {"--link", path});
    ASSERT_EQ(device.start.status, 0) << device.errors() << device.log();
    std::string tty = what_is_at(path).substr(sizeof "link to " - 1);
    std::ofstream(dir.at("notes")) << "a user's notes\n";
    ASSERT_EQ(rename(dir.at("notes").c_str(), path.c_str()), 0);

    // A run on the tty, found by its own name, would move the path on.
    int program = open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(program, 0) << tty;
    tcflush(program, TCIFLUSH);
    EXPECT_TRUE(poll_until([&] { return process_gone(device.pid); }, 5000)) << device.log();
    close(program);
    std::string log = device.log();
    EXPECT_NE(log.find("sysquery-emulator: " + path
                       + " exists and is not a symbolic link; not replacing it\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.substr(log.size() - sizeof " exit 1\n" + 1), " exit 1\n") << log;
    EXPECT_EQ(device.errors(), "");
    EXPECT_EQ(what_is_at(device.pid_file), "nothing");
}

// How standard output fails to take the path.
enum class Unprintable { closed, full, reader_gone };

struct UnprintableCase {
    const char *name;
    Unprintable how;
    bool background;
    friend std::ostream &operator<<(std::ostream &out, const UnprintableCase &c)
    {
        return out << c.name;
    }
};

// The emulator run to its end with `arguments`, its standard output as
// `how` says, its standard error in `err`.
ToolRun run_unprintable(Unprintable how, const std::vector<std::string> &arguments,
                        const std::string &err)
{
    std::vector<std::string> argv{emulator_path()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (how != Unprintable::reader_gone) {
        Launch launch;
        launch.out = how == Unprintable::closed ? Stream::closed : Stream::full;
        launch.deadline_ms = 10000;
        ToolRun run = run_command(argv, launch);
        std::ofstream(err) << run.err;
        return run;
    }
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0)
        return {};
    close(pipe_ends[0]);
    int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_t child = start_program(argv, pipe_ends[1], err_fd);
    close(pipe_ends[1]);
    close(err_fd);
    ToolRun run;
    int wstatus = 0;
    if (child > 0 && poll_until([&] { return waitpid(child, &wstatus, WNOHANG) == child; },
                                10000))
        run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    else if (child > 0)
        kill(child, SIGKILL), waitpid(child, &wstatus, 0);
    return run;
}

class PathThatCannotBePrinted : public ::testing::TestWithParam<UnprintableCase> {};

TEST_P(PathThatCannotBePrinted, EndsTheCommandWithStatusOneAndLeavesNothingBehind)
{
    const UnprintableCase c = GetParam();
    ScratchDirectory dir;
    std::vector<std::string> arguments{"--pid-file", dir.at("pid"), "--link", dir.at("device")};
    if (c.background)
        arguments.push_back("--background");
    ToolRun run = run_unprintable(c.how, arguments, dir.at("err"));
    EXPECT_EQ(run.status, 1);
    int error = c.how == Unprintable::closed ? EBADF
                : c.how == Unprintable::full ? ENOSPC
                                             : EPIPE;
    EXPECT_EQ(file_contents(dir.at("err")),
              std::string("sysquery-emulator: the path cannot be printed: standard output: ")
                  + strerror(error) + "\n");
    EXPECT_EQ(what_is_at(dir.at("pid")), "nothing");
    EXPECT_EQ(what_is_at(dir.at("device")), "nothing");
    EXPECT_EQ(processes_with_argument(dir.at("pid")), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(
    Streams, PathThatCannotBePrinted,
    ::testing::Values(UnprintableCase{"Closed", Unprintable::closed, false},
                      UnprintableCase{"Full", Unprintable::full, false},
                      UnprintableCase{"PipeWhoseReaderHasGone", Unprintable::reader_gone, false},
                      UnprintableCase{"ClosedInTheBackground", Unprintable::closed, true},
                      UnprintableCase{"FullInTheBackground", Unprintable::full, true},
                      UnprintableCase{"PipeWhoseReaderHasGoneInTheBackground",
                                      Unprintable::reader_gone, true}),
    [](const auto &info) { return std::string(info.param.name); });

// Whether the caller made its pipe non-blocking, as some runtimes do.
class FullPipeThatNeverTakesThePath : public ::testing::TestWithParam<bool> {};

TEST_P(FullPipeThatNeverTakesThePath, StopsTheDeviceBeforeTheCommandEnds)
{
    // The command waits for room in the pipe while the device already
    // serves; when the pipe's reader leaves, the device is stopped and
    // gone, with its link and pid file, before the command exits. This
    // test adopts what its children leave: a device the command had not
    // waited for would be the test's to reap.
    // qemu-user, which runs the cross-built suite, lets no process adopt.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        GTEST_SKIP() << "this system lets no process adopt its children's: " << strerror(errno);
    ScratchDirectory dir;
    int pipe_ends[2];
    ASSERT_TRUE(make_full_pipe(pipe_ends));
    if (!GetParam()) {
        ASSERT_EQ(fcntl(pipe_ends[1], F_SETFL, 0), 0);
    }
    int err_fd = open(dir.at("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    pid_t command = start_program({emulator_path(), "--background", "--pid-file", dir.at("pid"),
                                   "--link", dir.at("device"), "--quiet"},
                                  pipe_ends[1], err_fd);
    close(pipe_ends[1]);
    close(err_fd);
    ASSERT_GT(command, 0);
    // The link is made after the pid file, just before the path is handed
    // over.
    ASSERT_TRUE(poll_until([&] { return what_is_at(dir.at("device")) != "nothing"; }, 5000));
    std::string pid_text = file_contents(dir.at("pid"));
    ASSERT_FALSE(pid_text.empty());
    pid_t server = pid_t(std::stol(pid_text));
    close(pipe_ends[0]);
    int wstatus = 0;
    ASSERT_TRUE(
        poll_until([&] { return waitpid(command, &wstatus, WNOHANG) == command; }, 5000));
    // The moment the command has ended:
    EXPECT_EQ(WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, 1);
    EXPECT_EQ(what_is_at(dir.at("pid")), "nothing");
    EXPECT_EQ(what_is_at(dir.at("device")), "nothing");
    EXPECT_TRUE(process_gone(server));
    errno = 0;
    EXPECT_EQ(waitpid(server, nullptr, WNOHANG), -1) << "the command left the device running";
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(file_contents(dir.at("err")),
              std::string("sysquery-emulator: writing the path: ") + strerror(EPIPE) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Pipes, FullPipeThatNeverTakesThePath, ::testing::Bool(),
                         [](const auto &info) {
                             return std::string(info.param ? "NonBlocking" : "Blocking");
                         });

// Whether the pid file's emulator is started in the background.
class PidFileOfARunningProcess : public ::testing::TestWithParam<bool> {};

TEST_P(PidFileOfARunningProcess, IsRefusedWithStatusOneAndLeftAsItWas)
{
    ScratchDirectory dir;
    std::string running = std::to_string(getpid()) + "\n"; // this test's own
    std::ofstream(dir.at("pid")) << running;
    std::string refusal = "sysquery-emulator: pid file " + dir.at("pid")
                          + ": already running as PID " + std::to_string(getpid())
                          + "; not replacing it\n";
    std::vector<std::string> arguments{"--link", dir.at("device"), "--runs", "1"};
    if (GetParam()) {
        BackgroundDevice device(dir, arguments);
        EXPECT_EQ(device.start.status, 1);
        EXPECT_EQ(device.start.out, "");
        EXPECT_EQ(device.errors(), refusal);
    } else {
        arguments.insert(arguments.end(), {"--pid-file", dir.at("pid")});
        EmulatorExit refused = run_emulator(arguments);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, refusal);
    }
    EXPECT_EQ(what_is_at(dir.at("pid")), "file of " + running);
    EXPECT_EQ(what_is_at(dir.at("device")), "nothing");
    EXPECT_EQ(processes_with_argument(dir.at("pid")), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Modes, PidFileOfARunningProcess, ::testing::Bool(),
                         [](const auto &info) {
                             return std::string(info.param ? "Background" : "Foreground");
                         });

TEST(EmulatorInTheBackground, StalePidFileOfAProcessThatHasEndedIsTakenAndRemovedAtExit)
{
    ScratchDirectory dir;
    pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    std::ofstream(dir.at("pid")) << ended << "\n";
    BackgroundDevice device(dir, {"--quiet"});
    ASSERT_EQ(device.start.status, 0) << device.errors();
    EXPECT_NE(device.pid, ended);
    ASSERT_TRUE(device.serving());
    ASSERT_EQ(kill(device.pid, SIGTERM), 0);
    ASSERT_TRUE(poll_until([&] { return process_gone(device.pid); }, 5000));
    EXPECT_EQ(what_is_at(device.pid_file), "nothing");
}


TEST(EmulatorInTheForeground, PathThatAFullPipeCannotTakeEndsItWithStatusOneAndLeavesNothing)
{
    // The device never waits for its standard output: a first path that
    // does not go out whole at once reaches nobody.
    ScratchDirectory dir;
    int pipe_ends[2];
    ASSERT_TRUE(make_full_pipe(pipe_ends));
    ASSERT_EQ(fcntl(pipe_ends[1], F_SETFL, 0), 0);
    int err_fd = open(dir.at("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    pid_t emulator = start_program({emulator_path(), "--pid-file", dir.at("pid"), "--link",
                                    dir.at("device"), "--quiet"},
                                   pipe_ends[1], err_fd);
    close(pipe_ends[1]);
    close(err_fd);
    ASSERT_GT(emulator, 0);
    int wstatus = 0;
    bool ended = poll_until([&] { return waitpid(emulator, &wstatus, WNOHANG) == emulator; },
                            5000);
    close(pipe_ends[0]);
    if (!ended) {
        kill(emulator, SIGKILL);
        waitpid(emulator, &wstatus, 0);
    }
    ASSERT_TRUE(ended) << "the emulator served a path that nobody was given";
    EXPECT_EQ(WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, 1);
    EXPECT_EQ(file_contents(dir.at("err")),
              std::string("sysquery-emulator: the path cannot be printed: standard output: ")
                  + strerror(EAGAIN) + "\n");
    EXPECT_EQ(what_is_at(dir.at("pid")), "nothing");
    EXPECT_EQ(what_is_at(dir.at("device")), "nothing");
}

} // namespace
