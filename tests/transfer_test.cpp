// Moving the bytes of an exchange over a real pseudo-terminal set up as the
// device line: how replies are framed and timed, and how the write loop
// copes with short and failed writes.
#include "serial/serial.h"
#include "support/device.h"
#include "support/line_bytes.h"
#include "support/pty.h"
#include "support/run_tool.h"
#include "support/syscall_script.h"
#include "support/timing.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

constexpr char untouched = '#';

// A tty set up as the device line, watched at the system-call boundary,
// with a reply buffer that shows every byte the reply did not write.
class LineTransfer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(config_serial_port(pty.slave, B115200), 0);
        watch_descriptor(pty.slave);
        memset(buffer, untouched, sizeof buffer);
    }
    void TearDown() override
    {
        device.finish();
        EXPECT_EQ(device.failures(), "");
        watch_descriptor(-1);
    }

    // read_reply with the given capacity; returns its result and the time
    // it took.
    int read_with_capacity(uint32_t capacity)
    {
        auto start = std::chrono::steady_clock::now();
        int result = read_reply(pty.slave, buffer, capacity);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return result;
    }
    int read_whole_reply() { return read_with_capacity(sizeof buffer - guard); }

    // The bytes of the buffer up to the first one the reply left untouched.
    std::string stored() const
    {
        return std::string(buffer, strchr(buffer, untouched) - buffer);
    }

    static constexpr uint32_t guard = 8;
    Pty pty;
    Device device{pty};
    char buffer[256 + guard + 1] = {};
    double seconds = 0;
};

TEST_F(LineTransfer, DeviceAnswersInOnePiece)
{
    device.send("{\"v\":\"1.0\"}\n").start();
    ASSERT_EQ(read_whole_reply(), 0);
    EXPECT_EQ(stored(), "{\"v\":\"1.0\"}\n");
    EXPECT_EQ(reads_seen().size(), 1u);
}

TEST_F(LineTransfer, DeviceAnswersInThreePieces)
{
    device.send("{\"v\"").pause_ms(50).send(":\"1.").pause_ms(50).send("0\"}\n").start();
    ASSERT_EQ(read_whole_reply(), 0);
    EXPECT_EQ(stored(), "{\"v\":\"1.0\"}\n");
    EXPECT_EQ(empty_reads_seen(), 0);
}

TEST_F(LineTransfer, LineFeedWithBytesBehindItInTheSameReadEndsNothing)
{
    device.send("ab\ncd").wait_until([] { return reads_seen().size() == 1; })
        .send("ef\n").start();
    ASSERT_EQ(read_whole_reply(), 0);
    EXPECT_EQ(stored(), "ab\ncdef\n");
    EXPECT_EQ(reads_seen().size(), 2u);
}

// How many bytes the reads on the line have delivered so far.
size_t bytes_read()
{
    size_t total = 0;
    for (const SeenCall &call : reads_seen())
        total += call.result > 0 ? size_t(call.result) : 0;
    return total;
}

// A carriage return that ends a read: the reply's end is the line's
// business, the tool's set-up keeps whatever ICRNL the tty had.
struct CarriageReturnCase {
    const char *name;
    bool icrnl; // the line maps a received carriage return to a line feed
    const char *stored;
    size_t reads;
    friend std::ostream &operator<<(std::ostream &out, const CarriageReturnCase &c)
    {
        return out << c.name;
    }
};

class CarriageReturn : public LineTransfer,
                       public ::testing::WithParamInterface<CarriageReturnCase> {};

TEST_P(CarriageReturn, EndsTheReplyOnlyAsALineFeed)
{
    const CarriageReturnCase &c = GetParam();
    termios tio = pty.attributes();
    if (c.icrnl)
        tio.c_iflag |= ICRNL;
    else
        tio.c_iflag &= ~ICRNL;
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &tio), 0);
    ASSERT_EQ(config_serial_port(pty.slave, B115200), 0);
    watch_descriptor(pty.slave);

    // The device's carriage return is the last byte of the first read.
    device.send("ab\r").wait_until([] { return bytes_read() >= 3; }).send("cd\n").start();
    ASSERT_EQ(read_whole_reply(), 0);
    EXPECT_EQ(stored(), c.stored);
    EXPECT_EQ(reads_seen().size(), c.reads);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CarriageReturn,
    ::testing::Values(
        CarriageReturnCase{"WithoutTranslationIsInsideTheReply", false, "ab\rcd\n", 2},
        CarriageReturnCase{"TranslatedByTheLineIsALineFeed", true, "ab\n", 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LineTransfer, SilentDeviceIsGivenUpAfterFiveEmptyReadsAndAboutOneSecond)
{
    ASSERT_EQ(read_whole_reply(), 0);
    EXPECT_EQ(stored(), "");
    EXPECT_EQ(reads_seen().size(), size_t(silence_budget_reads));
    EXPECT_GT(seconds, least_silent_seconds(1));
    EXPECT_LT(seconds, time_bound(2.5));
}

TEST_F(LineTransfer, DeviceThatStartsAfterFourEmptyReadsIsReadInFull)
{
    device.wait_until([] { return empty_reads_seen() == 4; })
        .send("{\"v\":\"1.0\"}\n")
        .start();
    ASSERT_EQ(read_whole_reply(), 0);
    EXPECT_EQ(stored(), "{\"v\":\"1.0\"}\n");
}

TEST_F(LineTransfer, SilenceBeforeAndInsideAReplySpendsOneBudget)
{
    // Two empty reads before the first byte and three inside the reply: the
    // fifth ends it, cut short, although bytes arrived in between.
    device.wait_until([] { return empty_reads_seen() == 2; })
        .send("{\"v\":")
        .wait_until([] { return empty_reads_seen() == 4; })
        .send("\"1.0")
        .start();
    ASSERT_EQ(read_whole_reply(), 0);
    EXPECT_EQ(stored(), "{\"v\":\"1.0");
    EXPECT_EQ(empty_reads_seen(), silence_budget_reads);
    EXPECT_GT(seconds, least_silent_seconds(1));
    EXPECT_LT(seconds, time_bound(2.5));
}

TEST_F(LineTransfer, ReplyOfExactlyTheCapacityEndingInALineFeedEndsThere)
{
    device.send("1234567\n").start();
    ASSERT_EQ(read_with_capacity(8), 0);
    EXPECT_EQ(stored(), "1234567\n");
    EXPECT_EQ(reads_seen().size(), 1u);
}

TEST_F(LineTransfer, FullBufferEndsTheReplyAndTheRestWaitsForTheNextOne)
{
    device.send("123456789abc\n").start();
    ASSERT_TRUE(wait_for_input(pty.slave, 2000));
    ASSERT_EQ(read_with_capacity(8), 0);
    EXPECT_EQ(stored(), "12345678");
    EXPECT_EQ(reads_seen().size(), 1u);

    memset(buffer, untouched, sizeof buffer);
    ASSERT_EQ(read_whole_reply(), 0);
    EXPECT_EQ(stored(), "9abc\n");
}

TEST_F(LineTransfer, LateBytesOfAGivenUpReplyStartTheNextReply)
{
    device.wait_until([] { return empty_reads_seen() == 5; }).send("late\n").start();
    ASSERT_EQ(read_whole_reply(), 0);
    EXPECT_EQ(stored(), "");

    ASSERT_EQ(read_whole_reply(), 0);
    EXPECT_EQ(stored(), "late\n");
}

// A failed read ends the reply at once, whatever the error: the bytes
// that arrived before stay, and nothing more is read.
struct FailedReadCase {
    const char *name;
    std::vector<Scripted> reads;
    int error;
    const char *stored;
    friend std::ostream &operator<<(std::ostream &out, const FailedReadCase &c)
    {
        return out << c.name;
    }
};

class FailedRead : public LineTransfer,
                   public ::testing::WithParamInterface<FailedReadCase> {};

TEST_P(FailedRead, KeepsWhatArrivedAndReportsOnStandardOutput)
{
    const FailedReadCase &c = GetParam();
    script_reads(c.reads);
    device.send("{\"v\":").start();
    ASSERT_TRUE(wait_for_input(pty.slave, 2000));
    int result = 0;
    Captured output = capture_output([&] { result = read_whole_reply(); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(output.out, std::string("failed read ") + strerror(c.error) + "\n");
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(stored(), c.stored);
    EXPECT_EQ(reads_seen().size(), c.reads.size());
}

INSTANTIATE_TEST_SUITE_P(
    Reads, FailedRead,
    ::testing::Values(
        FailedReadCase{"AfterSomeBytes", {real_call(), fail_with(EIO)}, EIO, "{\"v\":"},
        // A signal that breaks the read off fails it like any other error:
        // the read is not tried again, though the reply waits on the line.
        FailedReadCase{"InterruptedBeforeTheFirstByte", {fail_with(EINTR)}, EINTR, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// The write loop, seen at the system-call boundary: where each call
// starts, how much it asks for, and the result.
struct WriteCase {
    const char *name;
    std::vector<Scripted> results;
    // Expected calls, as (offset into the line, bytes asked for).
    std::vector<std::pair<size_t, size_t>> calls;
    int result;
    int error = 0; // what the failed call set, for the diagnostic
    friend std::ostream &operator<<(std::ostream &out, const WriteCase &c)
    {
        return out << c.name;
    }
};

class WriteLoop : public LineTransfer, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteLoop, AsksForTheRestAfterEachCall)
{
    const WriteCase &c = GetParam();
    const char line[] = "0123456789";
    script_writes(c.results);

    int result = 0;
    Captured output = capture_output([&] { result = write_buffer(pty.slave, line, 10); });

    EXPECT_EQ(result, c.result);
    std::vector<SeenCall> seen = writes_seen();
    ASSERT_EQ(seen.size(), c.calls.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(size_t(seen[i].buffer - line), c.calls[i].first) << "call " << i;
        EXPECT_EQ(seen[i].count, c.calls[i].second) << "call " << i;
    }
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, c.result == 0 ? ""
                                        : std::string("Failed write buffer. err=")
                                              + strerror(c.error) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Writes, WriteLoop,
    ::testing::Values(
        WriteCase{"AcceptedAtOnce", {}, {{0, 10}}, 0},
        WriteCase{"AcceptedAsThreeThreeAndFour",
                  {accept_at_most(3), accept_at_most(3)}, {{0, 10}, {3, 7}, {6, 4}}, 0},
        WriteCase{"NothingAcceptedThenEverything", {accept_nothing()}, {{0, 10}, {0, 10}}, 0},
        WriteCase{"FailureAfterPartWasAccepted",
                  {accept_at_most(4), fail_with(EIO)}, {{0, 10}, {4, 6}}, -1, EIO},
        // A signal that breaks the write off fails it like any other error:
        // the request is not tried again.
        WriteCase{"InterruptedWriteIsAFailure", {fail_with(EINTR)}, {{0, 10}}, -1, EINTR}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LineTransfer, WriteLoopSendsTheBytesTheDeviceExpects)
{
    device.expect("0123456789").start();
    script_writes({accept_at_most(3), accept_nothing(), accept_at_most(3)});
    EXPECT_EQ(write_buffer(pty.slave, "0123456789", 10), 0);
}

TEST_F(LineTransfer, EmptyLineStillMakesOneWriteOfNothing)
{
    EXPECT_EQ(write_buffer(pty.slave, "", 0), 0);
    std::vector<SeenCall> seen = writes_seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].count, 0u);
}

TEST_F(LineTransfer, PartAcceptedBeforeAFailedWriteStaysSent)
{
    device.expect("0123").start();
    script_writes({accept_at_most(4), fail_with(EIO)});
    Captured output = capture_output([&] { EXPECT_EQ(write_buffer(pty.slave, "0123456789", 10), -1); });
    EXPECT_EQ(output.err, std::string("Failed write buffer. err=") + strerror(EIO) + "\n");
}

} // namespace
