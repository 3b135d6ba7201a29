// sysquery end to end against devices that misbehave: binary replies,
// a device that echoes the requests, one that streams without end and
// one that answers too late. Each case states exactly what the framing
// makes of it: a reply ends on a read whose last byte is a line feed, at
// the fifth empty read or at 4096 bytes, nothing is discarded between
// the exchanges, and a reply is printed up to its first zero byte.
#include "streaming_device.h"
#include "support/device.h"
#include "support/line_bytes.h"
#include "support/pty.h"
#include "support/run_tool.h"
#include "support/timing.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace std::string_literals;

const std::string version_reply = "{\"system\":{\"version\":\"3.0.2\"}}\n";
const std::string hash_reply = "{\"system\":{\"hash\":\"c0ffee\"}}\n";

// Every byte value from `first` to `last`, but those in `left_out`.
std::string byte_range(int first, int last, const std::string &left_out = "")
{
    std::string bytes;
    for (int b = first; b <= last; ++b) {
        if (left_out.find(char(b)) == std::string::npos)
            bytes.push_back(char(b));
    }
    return bytes;
}

// The line keeps the input processing it came up with: a carriage return
// arrives as a line feed, the flow-control bytes (^Q, ^S) and the signal
// bytes (^C, ^\, ^Z) never arrive as data.
const std::string interpreted_by_the_line = "\x03\x11\x13\x1a\x1c\r"s;

struct BinaryCase {
    const char *name;
    std::string version_reply, hash_reply;
    std::string printed;
    friend std::ostream &operator<<(std::ostream &out, const BinaryCase &c)
    {
        return out << c.name;
    }
};

class BinaryReply : public ::testing::TestWithParam<BinaryCase> {};

TEST_P(BinaryReply, IsPrintedByteForByteUpToItsFirstZeroByte)
{
    const BinaryCase &c = GetParam();
    Pty pty;
    Device device(pty);
    device.expect(version_request).send(c.version_reply)
        .expect(hash_request).send(c.hash_reply).start();

    ToolRun run = run_sysquery({pty.path});

    device.finish();
    EXPECT_EQ(run.out, c.printed);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(device.failures(), "");
}

const std::string high_bytes = byte_range(0x80, 0xff) + "\n";
const std::string control_bytes = byte_range(0x01, 0x1f, "\n" + interpreted_by_the_line)
                                  + "\x7f\n";

INSTANTIATE_TEST_SUITE_P(
    Devices, BinaryReply,
    ::testing::Values(
        BinaryCase{"BytesAbove0x7FArriveUnchanged", high_bytes, hash_reply,
                   high_bytes + hash_reply},
        BinaryCase{"ControlBytesTheLineLeavesAloneArriveUnchanged", control_bytes,
                   hash_reply, control_bytes + hash_reply},
        BinaryCase{"ZeroByteAmongHighBytesCutsThePrintedReplyThere",
                   "\xff\xfe\x80\0\x81\x82\n"s, "\x90\0\n"s, "\xff\xfe\x80\x90"},
        BinaryCase{"ReplyStartingWithAZeroBytePrintsNothing", "\0"s + version_reply,
                   hash_reply, hash_reply},
        BinaryCase{"CarriageReturnArrivesAsALineFeedAndEndsTheReply",
                   "{\"v\":1}\r", "{\"h\":2}\r\n", "{\"v\":1}\n{\"h\":2}\n\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// A device with its own echo on sends each request back before it
// answers. Where the echo ends a read, its line feed ends the reply.
TEST(EchoingDevice, EchoAndAnswerInOneBurstAreOneReply)
{
    // The echo's line feed has the answer behind it in the same read, so
    // it ends nothing.
    Pty pty;
    Device device(pty);
    device.expect(version_request).send(version_request + version_reply)
        .expect(hash_request).send(hash_request + hash_reply).start();

    ToolRun run = run_sysquery({pty.path});

    device.finish();
    EXPECT_EQ(run.out, version_request + version_reply + hash_request + hash_reply);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(device.failures(), "");
}

TEST(EchoingDevice, EchoAloneIsTheFirstReplyAndTheAnswerSlipsIntoTheSecond)
{
    // The echo arrives alone and ends the version reply; the device's
    // answer comes only once the hash request is there, behind that
    // request's echo, and both are the hash reply. The answer to the
    // hash request is never read.
    Pty pty;
    Device device(pty);
    device.expect(version_request).send(version_request)
        .expect(hash_request).send(hash_request + version_reply).start();

    ToolRun run = run_sysquery({pty.path});

    device.finish();
    EXPECT_EQ(run.out, version_request + hash_request + version_reply);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(device.failures(), "");
}

TEST(EndlessStream, EachExchangeEndsAtTheFullBufferAndTheStreamIsPrintedInOrder)
{
    // No line feed ever comes and no silence either: each reply ends when
    // its 4096 bytes are full, long before any silence budget would run
    // out, and the second reply goes on where the first stopped.
    Pty pty;
    StreamingDevice device(pty);
    device.start(version_request);

    ToolRun run = run_sysquery({pty.path});

    device.stop_once_received(version_request + hash_request);
    EXPECT_EQ(run.out.size(), 2 * reply_capacity_bytes);
    EXPECT_TRUE(run.out == StreamingDevice::stream(2 * reply_capacity_bytes))
        << "the stream was not printed in order";
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    // Two exchanges' silence budgets, none of it spent.
    EXPECT_LT(run.seconds, time_bound(2.0));
    EXPECT_EQ(device.received(), version_request + hash_request);
    EXPECT_EQ(device.failures(), "");
}

TEST(EndlessStream, RepliesThatFillTheBufferAreReportedLostOnAFullDisk)
{
    // Each reply is as large as stdio's buffer, so it goes past the buffer
    // straight to the disk, which refuses it: by the end of the run nothing
    // is left to flush, and only the stream's error state tells.
    Pty pty;
    StreamingDevice device(pty);
    device.start(version_request);

    Launch full_disk;
    full_disk.out = Stream::full;
    ToolRun run = run_sysquery_as({pty.path}, full_disk);

    device.stop_once_received(version_request + hash_request);
    EXPECT_EQ(run.err, "Failed to write output. err=" + std::string(strerror(ENOSPC)) + "\n");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(device.received(), version_request + hash_request);
    EXPECT_EQ(device.failures(), "");
}

TEST(EndlessStream, ReplyRefusedByTheDiskIsReportedThoughTheLastFlushSucceeds)
{
    SKIP_WITHOUT_STRACE();
    // A disk that is full for a moment: the write of the first reply, the
    // run's second write after the version request, fails. The second
    // reply is written, and the flush at the end finds nothing left, so
    // only the stream's error state tells that a reply was lost.
    Pty pty;
    StreamingDevice device(pty);
    device.start(version_request);

    ToolRun run = run_sysquery_under_strace(
        pty.path, {"-qq", "-o", "/dev/null", "-e", "inject=write:error=ENOSPC:when=2"});

    device.stop_once_received(version_request + hash_request);
    EXPECT_TRUE(run.out == StreamingDevice::stream(2 * reply_capacity_bytes)
                               .substr(reply_capacity_bytes))
        << "not the second reply alone: " << run.out.substr(0, 80) << "...";
    EXPECT_EQ(run.err, "Failed to write output. err=" + std::string(strerror(ENOSPC)) + "\n");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(device.received(), version_request + hash_request);
    EXPECT_EQ(device.failures(), "");
}

struct LateCase {
    const char *name;
    std::string late_answer; // sent once the hash request has arrived
    std::string printed;
    friend std::ostream &operator<<(std::ostream &out, const LateCase &c)
    {
        return out << c.name;
    }
};

class LateDevice : public ::testing::TestWithParam<LateCase> {};

TEST_P(LateDevice, LateAnswerIsReadAsTheStartOfTheHashReply)
{
    // The version exchange spends its five empty reads and prints
    // nothing; the hash request follows at once, and what the device
    // sends then is the hash reply, whatever it meant it to be. The hash
    // answer comes only once the tool has read the late one.
    const LateCase &c = GetParam();
    Pty pty;
    Device device(pty);
    device.expect(version_request).expect(hash_request).deliver(c.late_answer)
        .send(hash_reply).start();

    ToolRun run = run_sysquery({pty.path});

    device.finish();
    EXPECT_EQ(run.out, c.printed);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_GT(run.seconds, least_silent_seconds(1));
    EXPECT_LT(run.seconds, time_bound(3.0));
    EXPECT_EQ(device.failures(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Devices, LateDevice,
    ::testing::Values(
        // Its line feed ends the hash reply; the hash answer stays unread.
        LateCase{"WholeVersionAnswer", version_reply, version_reply},
        // No line feed: the hash answer behind it completes the reply.
        LateCase{"VersionAnswerCutBeforeItsLineFeed", "{\"v\":\"late\"}",
                 "{\"v\":\"late\"}" + hash_reply}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
