// The device emulator's options, and its runs beside other programs that
// open and close the tty, each shown through what sysquery makes of the
// device.
#include "support/emulator.h"
#include "support/run_tool.h"
#include "support/timing.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string version_reply = "{\"system\":{\"version\":\"2.4.1\"}}\n";
const std::string hash_reply =
    "{\"system\":{\"hash\":\"3ce56a02f02db38924bbfc966ed321c1bd327e73\"}}\n";
const std::string write_failure = "Failed write buffer. err=Input/output error\n";

std::string process_ticks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field, ticks;
    for (int i = 1; i <= 15 && stat >> field; ++i) {
        if (i >= 14)
            ticks += field + " ";
    }
    return ticks;
}

TEST(Emulator, AnswersBothRequestsWithItsDefaultRepliesAndEndsAfterItsRun)
{
    Emulator device({"--runs", "1"});
    ToolRun run = run_sysquery({device.tty()});
    EXPECT_EQ(run.out, version_reply + hash_reply);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(device.wait_for_exit(), 0);
    EXPECT_NE(device.log().find("recv {\"system\":{\"get\":\"version\"}}"), std::string::npos)
        << device.log();
}

TEST(Emulator, AnswerInThreePiecesArrivesWhole)
{
    Emulator device({"--runs", "1", "--pieces", "3", "--piece-gap", "100"});
    EXPECT_EQ(run_sysquery({device.tty()}).out, version_reply + hash_reply);
}

TEST(Emulator, SilentDevicePrintsNothingAndCostsAboutASecondAnExchange)
{
    Emulator device({"--runs", "1", "--silent"});
    ToolRun run = run_sysquery({device.tty()});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_GT(run.seconds, 1.8);
    EXPECT_LT(run.seconds, time_bound(4.0));
}

TEST(Emulator, HangUpOnTheFirstRequestFailsTheRestOfTheRun)
{
    Emulator device({"--hangup-after", "1"});
    ToolRun run = run_sysquery({device.tty()});
    // The emulator hangs up as soon as the request is in: a read of the
    // tool's that was already waiting fails, one that began after reads as
    // empty. Either way the hash request can't be written.
    EXPECT_TRUE(run.out == "failed read Input/output error\n{}{}" || run.out == "{}")
        << run.out;
    EXPECT_EQ(run.err, write_failure);
    EXPECT_EQ(run.status, 0);
}

TEST(Emulator, FloodFillsEachExchangeWith4096Bytes)
{
    Emulator device({"--runs", "2", "--flood", "10000"});
    ToolRun first = run_sysquery({device.tty()});
    EXPECT_EQ(first.out.size(), 8192u);
    EXPECT_EQ(first.out.find('\n'), std::string::npos);
    // What the first run left on the line is gone before the second.
    EXPECT_EQ(run_sysquery({device.tty()}).out, first.out);
}

// Waits until the device's log holds `text`; false after two seconds.
bool log_shows(const Emulator &device, const std::string &text)
{
    auto deadline = std::chrono::steady_clock::now()
                    + std::chrono::milliseconds(time_bound_ms(2000));
    while (device.log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(Emulator, LogShowsTheLineSettingsEachProgramLeftBeforeItsRequests)
{
    // A program sets the line to 9600 baud and two stop bits and sends a
    // line; then the tool runs, which sets the speed and leaves the stop
    // bits alone. (A pty keeps 8 bits and no parity whatever it is told.)
    Emulator device({"--runs", "2"});
    int fd = open(device.tty().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios tio;
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    cfsetospeed(&tio, B9600);
    cfsetispeed(&tio, B9600);
    tio.c_cflag |= CSTOPB;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
    ASSERT_EQ(write(fd, "hello\n", 6), 6);
    ASSERT_TRUE(log_shows(device, "recv hello")) << device.log();
    close(fd);

    EXPECT_EQ(run_sysquery({device.tty()}).status, 0);
    EXPECT_EQ(device.wait_for_exit(), 0);
    std::string log = device.log();
    size_t odd = log.find(" line 9600 8N2\n");
    size_t hello = log.find(" recv hello ");
    size_t tool = log.find(" line 115200 8N2\n");
    size_t request = log.find(" recv {\"system\":{\"get\":\"version\"}}\n");
    ASSERT_NE(request, std::string::npos) << log;
    EXPECT_LT(odd, hello) << log;
    EXPECT_LT(hello, tool) << log;
    EXPECT_LT(tool, request) << log;
}

TEST(Emulator, HearingLateOfAnotherProgramsOpenAndCloseCostsTheNextRunNothing)
{
    // Before each run another program opens and closes the tty while the
    // device is held still, and the run starts; the device goes on up to
    // 10 ms later, a little later each round, so that it finds the other
    // program's close before, during or after the run's set-up and first
    // request.
    Emulator device({"--quiet"});
    for (int round = 0; round < 60; ++round) {
        device.signal(SIGSTOP);
        close(open(device.tty().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        std::thread resume([&device, round] {
            std::this_thread::sleep_for(std::chrono::microseconds(round % 20 * 500));
            device.signal(SIGCONT);
        });
        ToolRun run = run_sysquery({device.tty()});
        resume.join();
        ASSERT_EQ(run.out, version_reply + hash_reply) << "round " << round;
    }
}

TEST(Emulator, AnotherProgramClosingTheTtyDuringARunLeavesTheRunAlone)
{
    Emulator device({"--runs", "1", "--delay", "300"});
    int other = open(device.tty().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // Its open is heard before the tool's, and its close while the tool's
    // version answer is still due.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::thread closer([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        close(other);
    });
    ToolRun run = run_sysquery({device.tty()});
    closer.join();
    EXPECT_EQ(run.out, version_reply + hash_reply);
    EXPECT_EQ(device.wait_for_exit(), 0);
}

TEST(Emulator, DelayPastTheSilenceBudgetMakesTheVersionReplyTheHashReply)
{
    Emulator device({"--runs", "1", "--delay", "1500"});
    EXPECT_EQ(run_sysquery({device.tty()}).out, version_reply);
}

TEST(Emulator, AnswersOnlyTheFirstRequest)
{
    Emulator device({"--runs", "1", "--answer-first"});
    EXPECT_EQ(run_sysquery({device.tty()}).out, version_reply);
}

TEST(Emulator, EchoingDeviceHasItsEchoTakenForTheReply)
{
    // A device that only echoes: each echo ends in a line feed, so it is
    // the whole reply to its own request.
    Emulator device({"--runs", "1", "--echo", "--silent"});
    EXPECT_EQ(run_sysquery({device.tty()}).out,
              "{\"system\":{\"get\":\"version\"}}\n{\"system\":{\"get\":\"hash\"}}\n");
}

TEST(Emulator, RepliesGivenWithEscapesCarryAnyByte)
{
    Emulator device({"--runs", "1", "--version-reply", "v\\x00hidden",
                     "--hash-reply", "\\xff\\r\\t\\\\"});
    // What is printed of a reply stops at its first zero byte.
    EXPECT_EQ(run_sysquery({device.tty()}).out, "v\xff\r\t\\\n");
}

TEST(Emulator, ReplyWithoutALineFeedEndsAtTheSilenceBudget)
{
    Emulator device({"--runs", "1", "--no-newline", "--version-reply", "ab"});
    ToolRun run = run_sysquery({device.tty()});
    EXPECT_EQ(run.out, "ab{\"system\":{\"hash\":\"3ce56a02f02db38924bbfc966ed321c1bd327e73\"}}");
    EXPECT_GT(run.seconds, 1.8);
}

TEST(Emulator, LinkFollowsTheTtyAcrossAHangUpAndIsRemovedAtTheEnd)
{
    std::string link = "/tmp/sysquery-emulator-link-" + std::to_string(getpid());
    Emulator device({"--runs", "2", "--hangup-after", "1", "--link", link});
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(device.tty(), target);

    EXPECT_EQ(run_sysquery({link}).err, write_failure);
    std::string fresh = device.next_tty();
    ASSERT_FALSE(fresh.empty());
    char new_target[256] = {};
    ASSERT_GT(readlink(link.c_str(), new_target, sizeof new_target - 1), 0);
    EXPECT_EQ(fresh, new_target);

    run_sysquery({link});
    EXPECT_EQ(device.wait_for_exit(), 0);
    struct stat st {};
    EXPECT_NE(lstat(link.c_str(), &st), 0);
}

TEST(Emulator, IdleDeviceUsesNoProcessorTime)
{
    Emulator device({"--quiet"});
    run_sysquery({device.tty()});
    std::string before = process_ticks(device.pid());
    usleep(500 * 1000);
    EXPECT_EQ(process_ticks(device.pid()), before);
}

class EmulatorStops : public ::testing::TestWithParam<int> {};

TEST_P(EmulatorStops, OnASignalCleanlyAndRemovesItsLink)
{
    std::string link = "/tmp/sysquery-emulator-stop-" + std::to_string(getpid());
    Emulator device({"--link", link});
    EXPECT_EQ(device.stop(GetParam()), 0);
    struct stat st {};
    EXPECT_NE(lstat(link.c_str(), &st), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, EmulatorStops, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto &info) {
                             return std::string(info.param == SIGINT ? "Interrupt" : "Terminate");
                         });

TEST(EmulatorCommandLine, HelpGoesToStandardOutput)
{
    EmulatorExit help = run_emulator({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: sysquery-emulator", 0), 0u);
}

class BadCommandLine : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(BadCommandLine, IsRefusedWithAMessageAndStatusTwo)
{
    EmulatorExit bad = run_emulator(GetParam());
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err, "");
    EXPECT_EQ(bad.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Options, BadCommandLine,
    ::testing::Values(std::vector<std::string>{"--bogus"}, std::vector<std::string>{"--delay"},
                      std::vector<std::string>{"--delay", "abc"},
                      std::vector<std::string>{"--delay", "-1"},
                      std::vector<std::string>{"--pieces", "0"},
                      std::vector<std::string>{"--runs", "1000001"},
                      std::vector<std::string>{"--flood=x"},
                      std::vector<std::string>{"--version-reply", "\\q"},
                      std::vector<std::string>{"--silent=1"},
                      std::vector<std::string>{"--tty="},
                      std::vector<std::string>{"--tty", "/dev/tty", "--hangup-after", "1"},
                      std::vector<std::string>{"extra"}));

} // namespace
