// The sysquery executable end to end, with a scripted device on a real
// pseudo-terminal: exactly what lands on each stream, the exit status, the
// bytes on the line and the line mode left behind.
#include "support/device.h"
#include "support/line_bytes.h"
#include "support/pty.h"
#include "support/run_tool.h"
#include "support/scratch_file.h"
#include "support/timing.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string version_reply = "{\"system\":{\"version\":\"2.4.1-rc3+build.77\"}}\n";
const std::string hash_reply = "{\"system\":{\"hash\":\"9f86d0\"}}\n";
const std::string io_error = strerror(EIO);

class QueryRun : public ::testing::Test {
protected:
    void TearDown() override
    {
        device.finish();
        EXPECT_EQ(device.failures(), "");
    }
    Pty pty;
    Device device{pty};
};

TEST_F(QueryRun, DeviceAnswersBothRequests)
{
    device.expect(version_request).send(version_reply)
        .expect(hash_request).send(hash_reply).start();

    ToolRun run = run_sysquery({pty.path});

    EXPECT_EQ(run.out, version_reply + hash_reply);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    device.finish();
    EXPECT_EQ(device.received(), version_request + hash_request);
}

TEST_F(QueryRun, CookedLineKeepsItsOutputProcessing)
{
    // The set-up is not a raw mode: a line that maps \n to \r\n on output
    // still does so for the request lines.
    make_cooked(pty.slave);
    const std::string version_crlf = version_request.substr(0, 28) + "\r\n";
    const std::string hash_crlf = hash_request.substr(0, 25) + "\r\n";
    device.expect(version_crlf).send(version_reply).expect(hash_crlf).send(hash_reply).start();

    ToolRun run = run_sysquery({pty.path});

    EXPECT_EQ(run.out, version_reply + hash_reply);
    EXPECT_EQ(run.status, 0);
}

TEST_F(QueryRun, LineModeStaysAppliedAfterTheRun)
{
    device.expect(version_request).send(version_reply)
        .expect(hash_request).send(hash_reply).start();
    ASSERT_EQ(run_sysquery({pty.path}).status, 0);

    termios after = pty.attributes();
    EXPECT_EQ(cfgetospeed(&after), speed_t(B115200));
    EXPECT_EQ(cfgetispeed(&after), speed_t(B115200));
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(after.c_cc[VMIN], 0);
    EXPECT_EQ(after.c_cc[VTIME], 2);
}

TEST_F(QueryRun, ArgumentsAfterTheTtyPathAreIgnored)
{
    device.expect(version_request).send(version_reply)
        .expect(hash_request).send(hash_reply).start();
    ToolRun run = run_sysquery({pty.path, "--verbose", "/dev/ttyUSB9"});
    EXPECT_EQ(run.out, version_reply + hash_reply);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

TEST_F(QueryRun, SilentDevicePrintsNothingAndCostsAboutASecondAnExchange)
{
    device.expect(version_request).expect(hash_request).start();
    ToolRun run = run_sysquery({pty.path});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_GT(run.seconds, least_silent_seconds(2));
    EXPECT_LT(run.seconds, time_bound(4.0));
}

TEST_F(QueryRun, ShorterHashReplyHoldsNoByteOfTheVersionReply)
{
    device.expect(version_request).send(version_reply)
        .expect(hash_request).send("{}\n").start();
    EXPECT_EQ(run_sysquery({pty.path}).out, version_reply + "{}\n");
}

TEST_F(QueryRun, MissingHashReplyPrintsOnlyTheVersionReply)
{
    device.expect(version_request).send(version_reply).expect(hash_request).start();
    EXPECT_EQ(run_sysquery({pty.path}).out, version_reply);
}

TEST_F(QueryRun, ZeroByteEndsWhatIsPrintedOfAReply)
{
    device.expect(version_request).send(std::string("ab\0cd\n", 6))
        .expect(hash_request).send(hash_reply).start();
    EXPECT_EQ(run_sysquery({pty.path}).out, "ab" + hash_reply);
}

TEST_F(QueryRun, ReplyThatFillsTheBufferIsPrintedWholeAndItsRestStartsTheNext)
{
    const std::string full(reply_capacity_bytes, 'x');
    const std::string rest = std::string(100, 'y') + "\n";
    device.expect(version_request).send(full + rest).expect(hash_request).start();
    ToolRun run = run_sysquery({pty.path});
    EXPECT_EQ(run.out, full + rest);
    EXPECT_EQ(run.status, 0);
}

// Closing the master is a real hang-up: the tty then fails reads and
// writes with an I/O error. The device hangs up while the tool is blocked
// in its read: a read already waiting when the line hangs up fails, while
// one begun after it reads as empty.
TEST_F(QueryRun, DeviceHangsUpAfterTheFirstRequest)
{
    DeviceRun played = run_against_device(
        [](Device &device) { device.expect(version_request).hang_up_inside_a_read(); },
        [](const Pty &line) { return run_sysquery({line.path}); });
    EXPECT_EQ(played.failures, "");
    const ToolRun &run = played.run;
    EXPECT_EQ(run.out, "failed read " + io_error + "\n{}{}");
    EXPECT_EQ(run.err, "Failed write buffer. err=" + io_error + "\n");
    EXPECT_EQ(run.status, 0);
    // No silence budget is spent: before it hangs up the device waits at
    // most for one empty read to end.
    EXPECT_LT(run.seconds, time_bound(1.5));
}

TEST_F(QueryRun, SessionLeaderWithoutATerminalOutlivesTheHangUp)
{
    // Started as a service manager or setsid starts it: had the open made
    // the tty its controlling terminal, the hang-up would end it with
    // SIGHUP before it printed anything.
    Launch own_session;
    own_session.own_session = true;
    DeviceRun played = run_against_device(
        [](Device &device) { device.expect(version_request).hang_up_inside_a_read(); },
        [&](const Pty &line) { return run_sysquery_as({line.path}, own_session); });
    EXPECT_EQ(played.failures, "");
    const ToolRun &run = played.run;
    EXPECT_EQ(run.out, "failed read " + io_error + "\n{}{}");
    EXPECT_EQ(run.err, "Failed write buffer. err=" + io_error + "\n");
    EXPECT_EQ(run.status, 0);
}

TEST_F(QueryRun, DeviceHangsUpInsteadOfAnsweringTheHashRequest)
{
    DeviceRun played = run_against_device(
        [](Device &device) {
            device.expect(version_request).send(version_reply)
                .expect(hash_request).hang_up_inside_a_read();
        },
        [](const Pty &line) { return run_sysquery({line.path}); });
    EXPECT_EQ(played.failures, "");
    const ToolRun &run = played.run;
    EXPECT_EQ(run.out, version_reply + "failed read " + io_error + "\n{}");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

// Faults the kernel does not give on demand are injected with strace into
// the calls on the tty only.
TEST_F(QueryRun, FirstWriteFailsAndTheHashRequestIsStillAnswered)
{
    SKIP_WITHOUT_STRACE();
    device.expect(hash_request).send(hash_reply).start();
    ToolRun run = run_sysquery_with_fault(pty.path, "write:error=EIO:when=1");
    EXPECT_EQ(run.out, "{}" + hash_reply);
    EXPECT_EQ(run.err, "Failed write buffer. err=" + io_error + "\n");
    EXPECT_EQ(run.status, 0);
}

TEST_F(QueryRun, BothWritesFail)
{
    SKIP_WITHOUT_STRACE();
    ToolRun run = run_sysquery_with_fault(pty.path, "write:error=EIO");
    EXPECT_EQ(run.out, "{}{}");
    EXPECT_EQ(run.err, "Failed write buffer. err=" + io_error + "\n"
                       "Failed write buffer. err=" + io_error + "\n");
    EXPECT_EQ(run.status, 0);
}

TEST_F(QueryRun, FirstReadFailsAndTheReportStandsAheadOfItsPlaceholder)
{
    SKIP_WITHOUT_STRACE();
    device.expect(version_request).expect(hash_request).send(hash_reply).start();
    ToolRun run = run_sysquery_with_fault(pty.path, "read:error=EIO:when=1");
    EXPECT_EQ(run.out, "failed read " + io_error + "\n{}" + hash_reply);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

TEST_F(QueryRun, RefusedApplyStepSendsNoRequest)
{
    SKIP_WITHOUT_STRACE();
    // The first ioctl on the tty is tcgetattr; every later one fails, so
    // tcsetattr fails whatever else the C library asks of the tty inside it.
    ToolRun run = run_sysquery_with_fault(pty.path, "ioctl:error=EIO:when=2+");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tcsetattr failed. err=" + io_error + "\nFailed to config serial port\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(wait_for_input(pty.master, 100));
}

// Where the replies go when the caller's streams can't take them. What
// reached the device is what its script read plus what was still waiting
// on the line when the run ended.
const std::string output_lost = "Failed to write output. err=";

std::string everything_the_device_got(Device &device, const Pty &pty)
{
    device.finish();
    return device.received() + unread_output(pty);
}

// The device answers both requests; the caller's streams differ.
struct StreamsCase {
    const char *name;
    Launch launch;
    std::string out, err;
    int status;
    friend std::ostream &operator<<(std::ostream &out, const StreamsCase &c)
    {
        return out << c.name;
    }
};

class CallersStreams : public QueryRun, public ::testing::WithParamInterface<StreamsCase> {};

TEST_P(CallersStreams, DeviceReceivesTheTwoRequestsAndNothingElse)
{
    const StreamsCase &c = GetParam();
    device.expect(version_request).send(version_reply)
        .expect(hash_request).send(hash_reply).start();
    ToolRun run = run_sysquery_as({pty.path}, c.launch);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(everything_the_device_got(device, pty), version_request + hash_request);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, CallersStreams,
    ::testing::Values(
        // The file takes nothing: the replies are lost, and said to be.
        StreamsCase{"OutputOnAFullDisk", {Stream::usual, Stream::full}, "",
                    output_lost + strerror(ENOSPC) + "\n", 3},
        // The open would have returned descriptor 1, and printf would have
        // written the replies back into the tty.
        StreamsCase{"OutputClosed", {Stream::usual, Stream::closed}, "",
                    output_lost + strerror(EBADF) + "\n", 3},
        StreamsCase{"InputClosed", {Stream::closed}, version_reply + hash_reply, "", 0},
        // Nowhere to say it either: the status alone tells.
        StreamsCase{"EveryStreamClosed", {Stream::closed, Stream::closed, Stream::closed}, "",
                    "", 3}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(QueryRun, ClosedStandardErrorSendsNoDiagnosticToTheDevice)
{
    SKIP_WITHOUT_STRACE();
    // The failed first write is reported on standard error; with the tty at
    // descriptor 2 the report would have gone to the device.
    device.expect(hash_request).send(hash_reply).start();
    ToolRun run = run_sysquery_with_fault(pty.path, "write:error=EIO:when=1",
                                          {Stream::usual, Stream::usual, Stream::closed});
    EXPECT_EQ(run.out, "{}" + hash_reply);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(everything_the_device_got(device, pty), hash_request);
}

TEST(CommandLine, UsageLineOnAFullDiskKeepsStatusOne)
{
    ToolRun run = run_sysquery_as({}, {Stream::usual, Stream::full});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
}

// The command line and paths that are not a device.
TEST(CommandLine, WithoutATtyPathPrintsTheUsageLineOnStandardOutput)
{
    ToolRun run = run_sysquery_named("./sysquery", {});
    EXPECT_EQ(run.out, "Usage: ./sysquery <tty>\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
}

TEST(CommandLine, EmptyArgumentListIsAUsageError)
{
    ToolRun run = run_sysquery_without_arguments();
    EXPECT_EQ(run.out.rfind("Usage: ", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
}

struct UnopenablePath {
    const char *name;
    const char *path;
    friend std::ostream &operator<<(std::ostream &out, const UnopenablePath &p)
    {
        return out << '"' << p.path << '"';
    }
};

class Unopenable : public ::testing::TestWithParam<UnopenablePath> {};

TEST_P(Unopenable, FailsToOpenTheDevice)
{
    ToolRun run = run_sysquery({GetParam().path});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Failed to open device\n");
    EXPECT_EQ(run.status, 2);
}

INSTANTIATE_TEST_SUITE_P(Paths, Unopenable,
                         ::testing::Values(UnopenablePath{"Missing", "/dev/no-such-tty-here"},
                                           UnopenablePath{"Directory", "/tmp"},
                                           UnopenablePath{"Empty", ""}),
                         [](const auto &info) { return std::string(info.param.name); });

// Paths that open but are not a terminal: the attributes can't be read, so
// the line is not set up, nothing is written to it, and the run ends with 2.
struct NotATerminalCase {
    const char *name;
    // The path handed to the tool, given the scratch file of the test.
    std::string (*path)(const ScratchFile &);
    friend std::ostream &operator<<(std::ostream &out, const NotATerminalCase &c)
    {
        return out << c.name;
    }
};

class NotATerminal : public ::testing::TestWithParam<NotATerminalCase> {};

TEST_P(NotATerminal, IsRefusedAndLeftAsItWas)
{
    ScratchFile file("keep me");
    struct stat before = file.status();

    ToolRun run = run_sysquery({GetParam().path(file)});

    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("tcgetattr failed. err=") + strerror(ENOTTY)
                           + "\nFailed to config serial port\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(file.contents(), "keep me");
    EXPECT_TRUE(same_size_and_time(before, file.status()));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NotATerminal,
    ::testing::Values(
        NotATerminalCase{"RegularFile", [](const ScratchFile &f) { return f.path; }},
        NotATerminalCase{"NullDevice",
                         [](const ScratchFile &) { return std::string("/dev/null"); }}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
