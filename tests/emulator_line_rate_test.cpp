// The device at a line rate (--line-rate BAUD), as the far end of the tty
// sees it: no byte of any answer arrives sooner than a line at that rate,
// 8N1, would have carried it; pieces still arrive as pieces, their gap on
// top; and one tty's slow line holds no other tty up.
#include "support/device.h"
#include "support/emulator.h"
#include "support/timing.h"
#include "support/tty_client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string version_reply = default_version_reply;

// Slow enough that a byte's time (10 ms) stands well above the clocks'
// and the loop's own error, and none of the standard rates: any whole
// rate is a line rate.
constexpr long slow_baud = 1000;
constexpr double bits_per_byte = 10; // 8N1

double line_seconds(size_t bytes, long baud) { return double(bytes) * bits_per_byte / double(baud); }

// The two ends' clocks are read a few microseconds apart from the events
// they stamp.
constexpr double clock_slack_s = 0.001;

// A version request asked as a program asks it, and the first `count`
// bytes of what came back, with when each arrived, in seconds from the
// request; `asked` false if the request could not be sent.
struct TimedAnswer {
    bool asked = false;
    std::string bytes;
    std::vector<double> after_s;
};
TimedAnswer ask_for_version(Emulator &device, size_t count)
{
    TimedAnswer answer;
    TtyClient client(device.tty());
    if (!client.flush_input())
        return answer;
    double asked = steady_seconds();
    if (!client.send(version_request))
        return answer;
    answer.asked = true;
    answer.bytes = client.read_bytes_timed(count, answer.after_s);
    for (double &t : answer.after_s)
        t -= asked;
    return answer;
}

// The device's `sent` events once they account for `bytes` bytes (the log
// may still be on its way when the answer has arrived), or those there
// are after 5 s.
std::vector<LogEvent> sent_events(Emulator &device, size_t bytes)
{
    std::vector<LogEvent> sent;
    poll_until(
        [&] {
            sent.clear();
            size_t logged = 0;
            for (const LogEvent &e : device.events())
                if (e.event == "sent") {
                    sent.push_back(e);
                    logged += std::stoul(e.bytes);
                }
            return logged >= bytes;
        },
        5000);
    return sent;
}

struct SourceCase {
    const char *name;
    std::vector<std::string> options; // what makes the device answer so
    size_t bytes;                     // all it sends for a version request
    std::string answer;               // those bytes, where the test knows them
    friend std::ostream &operator<<(std::ostream &out, const SourceCase &c)
    {
        return out << c.name;
    }
};

class AnswerAtTheLineRate : public ::testing::TestWithParam<SourceCase> {};

TEST_P(AnswerAtTheLineRate, NoByteArrivesSoonerThanTheLineWouldCarryIt)
{
    const SourceCase c = GetParam();
    std::vector<std::string> options{"--line-rate", std::to_string(slow_baud)};
    options.insert(options.end(), c.options.begin(), c.options.end());
    Emulator device(options);
    TimedAnswer answer = ask_for_version(device, c.bytes);
    ASSERT_TRUE(answer.asked);
    const std::vector<double> &arrived = answer.after_s;
    if (!c.answer.empty()) {
        EXPECT_EQ(answer.bytes, c.answer) << device.log();
    }
    ASSERT_EQ(arrived.size(), c.bytes) << device.log();
    for (size_t k = 0; k < arrived.size(); ++k)
        ASSERT_GE(arrived[k], line_seconds(k + 1, slow_baud) - clock_slack_s)
            << "byte " << k << "\n" << device.log();
    // Paced, not held back: the line's time and the loop's wake-ups.
    EXPECT_LE(arrived.back(),
              line_seconds(c.bytes, slow_baud) + time_bound(0.5))
        << device.log();
}

INSTANTIATE_TEST_SUITE_P(
    Sources, AnswerAtTheLineRate,
    ::testing::Values(
        SourceCase{"DefaultReply", {}, version_reply.size(), version_reply},
        // A flood's bytes are a pattern of the emulator's own: only their
        // count is the test's.
        SourceCase{"Flood", {"--flood", "40"}, 40, ""},
        SourceCase{"EchoThenReply", {"--echo"}, version_request.size() + version_reply.size(),
                   version_request + version_reply}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AnswerAtTheLineRate, ItsDelayComesOnTopOfTheLinesTime)
{
    Emulator device({"--line-rate", std::to_string(slow_baud), "--delay", "200"});
    TimedAnswer answer = ask_for_version(device, version_reply.size());
    ASSERT_TRUE(answer.asked);
    const std::vector<double> &arrived = answer.after_s;
    EXPECT_EQ(answer.bytes, version_reply);
    ASSERT_FALSE(arrived.empty());
    EXPECT_GE(arrived.front(), 0.2 + line_seconds(1, slow_baud) - clock_slack_s);
    EXPECT_GE(arrived.back(),
              0.2 + line_seconds(version_reply.size(), slow_baud) - clock_slack_s);
}

TEST(AnswerAtTheLineRate, PiecesStillArriveAsPiecesWithTheirGapOnTop)
{
    const double gap_s = 0.3;
    Emulator device({"--line-rate", std::to_string(slow_baud), "--pieces", "2",
                     "--piece-gap", "300", "--log-format=tsv"});
    TimedAnswer answer = ask_for_version(device, version_reply.size());
    ASSERT_TRUE(answer.asked);
    const std::vector<double> &arrived = answer.after_s;
    EXPECT_EQ(answer.bytes, version_reply);
    ASSERT_EQ(arrived.size(), version_reply.size());

    // The first piece is the reply's first half, rounded down.
    const size_t second_piece = version_reply.size() / 2;
    size_t widest = 1;
    for (size_t k = 1; k < arrived.size(); ++k)
        if (arrived[k] - arrived[k - 1] > arrived[widest] - arrived[widest - 1])
            widest = k;
    EXPECT_EQ(widest, second_piece) << device.log();
    // Half the gap: the test itself may read the first piece's end late.
    EXPECT_GE(arrived[second_piece] - arrived[second_piece - 1], gap_s / 2) << device.log();
    EXPECT_GE(arrived.back(),
              line_seconds(version_reply.size(), slow_baud) + gap_s - clock_slack_s);

    // In the device's own log: the second piece's first byte leaves a gap
    // after the first piece's last.
    const std::vector<LogEvent> sent = sent_events(device, version_reply.size());
    size_t bytes = 0;
    long long first_piece_end_us = -1, second_piece_start_us = -1;
    for (const LogEvent &e : sent) {
        if (bytes < second_piece)
            first_piece_end_us = e.us;
        else if (second_piece_start_us < 0)
            second_piece_start_us = e.us;
        bytes += std::stoul(e.bytes);
    }
    EXPECT_EQ(bytes, version_reply.size()) << device.log();
    EXPECT_GE(second_piece_start_us - first_piece_end_us, (long long)(gap_s * 1e6))
        << device.log();
}

TEST(AnswerAtTheLineRate, GoesOutInBurstsOfAMillisecondsWorth)
{
    // 11 bytes a millisecond at 115200: the reply's 31 in three writes.
    Emulator device({"--line-rate", "115200", "--log-format=tsv"});
    TtyClient client(device.tty());
    ASSERT_TRUE(client.flush_input());
    ASSERT_TRUE(client.send(version_request));
    EXPECT_EQ(client.read_bytes(version_reply.size()), version_reply);
    std::vector<size_t> writes;
    size_t bytes = 0;
    for (const LogEvent &e : sent_events(device, version_reply.size())) {
        writes.push_back(std::stoul(e.bytes));
        bytes += writes.back();
    }
    ASSERT_EQ(bytes, version_reply.size()) << device.log();
    // Late wake-ups make fewer, larger writes, never smaller ones.
    EXPECT_LE(writes.size(), 3u) << device.log();
    for (size_t k = 0; k + 1 < writes.size(); ++k)
        EXPECT_GE(writes[k], 11u) << "write " << k << "\n" << device.log();
}

// Reads both ttys at once until each has `count` bytes, stamping when
// each byte arrived; false if either falls quiet for `timeout_ms`.
bool read_both(TtyClient &a, TtyClient &b, size_t count, std::vector<double> (&arrived)[2],
               int timeout_ms = 5000)
{
    int fds[2] = {a.fd, b.fd};
    for (;;) {
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        for (int i = 0; i < 2; ++i)
            if (arrived[i].size() >= count)
                p[i].fd = -1;
        if (p[0].fd < 0 && p[1].fd < 0)
            return true;
        if (poll(p, 2, time_bound_ms(timeout_ms)) <= 0)
            return false;
        for (int i = 0; i < 2; ++i) {
            char byte;
            if ((p[i].revents & POLLIN) && read(fds[i], &byte, 1) == 1)
                arrived[i].push_back(steady_seconds());
            else if (p[i].revents & (POLLERR | POLLHUP))
                return false;
        }
    }
}

TEST(AnswerAtTheLineRate, OneTtysSlowLineHoldsNoOtherUp)
{
    // 33 ms a byte: the first answer is on its line for a second.
    const long baud = 300;
    Emulator device({"--line-rate", std::to_string(baud)});
    TtyClient first(device.tty());
    ASSERT_TRUE(first.flush_input());
    const std::string first_tty = first.tty();
    // The path moves on to a fresh tty once the first client has it.
    ASSERT_TRUE(poll_until(
        [&] {
            char target[256] = {};
            ssize_t n = readlink(device.tty().c_str(), target, sizeof target - 1);
            return n > 0 && first_tty != target;
        },
        5000));
    TtyClient second(device.tty());
    ASSERT_TRUE(second.flush_input());
    ASSERT_NE(second.tty(), first_tty);

    ASSERT_TRUE(first.send(version_request));
    ASSERT_TRUE(second.send(version_request));
    std::vector<double> arrived[2];
    ASSERT_TRUE(read_both(first, second, version_reply.size(), arrived)) << device.log();
    // Had the pacing of one line waited in the loop, the second answer
    // would begin only after the whole first one had gone.
    EXPECT_LT(arrived[1].front(), arrived[0].back()) << device.log();
    EXPECT_LT(arrived[0].front(), arrived[1].back()) << device.log();
}

} // namespace
