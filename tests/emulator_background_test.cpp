// The emulator in the background (--background --pid-file FILE), started
// the way a script starts it: `p=$(sysquery-emulator --background ...)`
// returns once the path leads to a ready tty, so the next command can use
// it at once, while the device serves on in a session of its own.
#include "support/emulator.h"
#include "support/line_bytes.h"
#include "support/pty.h"
#include "support/run_tool.h"
#include "support/scratch_file.h"
#include "support/timing.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace {

const std::string replies = default_version_reply + default_hash_reply;

// $1: the log, $2: a tool to run on the path at once (or nothing), then
// the emulator's command. It prints the path, then what the tool prints.
const char script[] = "log=$1 tool=$2; shift 2\n"
                      "p=$(\"$@\" 2>\"$log\") || exit\n"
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

// An emulator started in the background by the script, with its log and
// pid file in `dir`; stopped at the end of the test if it still serves.
class BackgroundDevice {
public:
    BackgroundDevice(const ScratchDirectory &dir, const std::vector<std::string> &options,
                     const std::string &tool = "")
        : log_path(dir.at("log")), pid_file(dir.at("pid"))
    {
        char limit[32];
        snprintf(limit, sizeof limit, "%.0f", time_bound(20));
        std::vector<std::string> command{"/usr/bin/env", "timeout", limit, "sh", "-c",
                                         script, "sh", log_path, tool, emulator_path(),
                                         "--background", "--pid-file", pid_file};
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

    std::string log_path, pid_file;
    ToolRun start;    // the script: the path, then the tool's output
    std::string path; // the path it printed
    pid_t pid = -1;   // from the pid file, once the script is done
};

TEST(EmulatorInTheBackground, PathIsReadyTheMomentTheCommandReturnsEveryTime)
{
    ScratchDirectory dir;
    for (int round = 0; round < 50; ++round) {
        BackgroundDevice device(dir, {"--runs", "1"}, sysquery_path());
        ASSERT_EQ(device.start.status, 0) << "round " << round << "\n" << device.start.err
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
    ASSERT_EQ(device.start.status, 0) << device.start.err << device.log();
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
    ASSERT_EQ(device.start.status, 0) << device.start.err << device.log();
    ASSERT_TRUE(device.serving()) << device.pid;
    EXPECT_EQ(stat_field(device.pid, 6), std::to_string(device.pid)); // a session leader
    EXPECT_EQ(stat_field(device.pid, 7), "0");                         // no terminal
}

TEST(EmulatorInTheBackground, TerminateSignalToItsPidEndsItCleanly)
{
    ScratchDirectory dir;
    BackgroundDevice device(dir, {"--link", dir.at("device"), "--log-format=tsv"});
    ASSERT_EQ(device.start.status, 0) << device.start.err << device.log();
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
    EXPECT_NE(device.log().find("sysquery-emulator: " + dir.at("device")
                                + " exists and is not a symbolic link; not replacing it\n"),
              std::string::npos)
        << device.log();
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
    ASSERT_EQ(device.start.status, 0) << device.start.err << device.log();
    EXPECT_EQ(what_is_at(dir.at("victim")), "file of precious\n");
    EXPECT_EQ(what_is_at(device.pid_file), "file of " + std::to_string(device.pid) + "\n");
    EXPECT_TRUE(device.serving());
}

TEST(EmulatorInTheBackground, PidFileThatAnotherProcessRewroteIsLeftAtExit)
{
    ScratchDirectory dir;
    BackgroundDevice device(dir, {"--quiet"});
    ASSERT_EQ(device.start.status, 0) << device.start.err << device.log();
    ASSERT_TRUE(device.serving());
    std::ofstream(dir.at("theirs")) << "1\n";
    ASSERT_EQ(rename(dir.at("theirs").c_str(), device.pid_file.c_str()), 0);
    ASSERT_EQ(kill(device.pid, SIGTERM), 0);
    ASSERT_TRUE(poll_until([&] { return process_gone(device.pid); }, 5000));
    EXPECT_EQ(what_is_at(device.pid_file), "file of 1\n");
}

} // namespace
