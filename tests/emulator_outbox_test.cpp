// The answer queue, in-process, on the test's own clock: each pause and
// bound the manual states, a microsecond before it and at it. The line is
// a pipe that the test reads: the queue writes a descriptor and nothing
// else.
#include "options.h"
#include "outbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int64_t start_us = 1000000000;
int64_t test_now = start_us;
int64_t test_clock() { return test_now; }

class Queue : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe2(line_, O_NONBLOCK | O_CLOEXEC), 0);
        test_now = start_us;
        box.clock = test_clock;
        box.tty = "/dev/pts/test";
        log.quiet = true;
    }
    void TearDown() override
    {
        close(line_[0]);
        close(line_[1]);
    }
    // Sends what is due at `at`; returns the runs that ended.
    long send_at(int64_t at)
    {
        test_now = at;
        bool failed = false;
        long ended = outbox_send(box, line_[1], at, log, failed);
        EXPECT_FALSE(failed);
        return ended;
    }
    // What the line has carried since the last look.
    std::string carried()
    {
        char bytes[1 << 16];
        ssize_t n = read(line_[0], bytes, sizeof bytes);
        return n > 0 ? std::string(bytes, size_t(n)) : std::string();
    }
    void fill_line()
    {
        std::string block(4096, 'x');
        while (write(line_[1], block.data(), block.size()) > 0) {
        }
    }

    int line_[2] = {-1, -1};
    outbox box{};
    event_log log{};
};

TEST_F(Queue, AnAnswerWaitsItsDelayToTheMicrosecond)
{
    const std::string reply = "{\"v\":1}\n";
    const int64_t delay_us = 250 * 1000;
    outbox_add(box, reply, 1, start_us + delay_us, true);
    EXPECT_EQ(send_at(start_us + delay_us - 1), 0);
    EXPECT_EQ(carried(), "");
    EXPECT_EQ(send_at(start_us + delay_us), 1);
    EXPECT_EQ(carried(), reply);
    EXPECT_TRUE(box.queue.empty());
}

TEST_F(Queue, PiecesComeTheirGapApartCountedFromTheLastPiecesLine)
{
    const std::string reply = "abcdef";
    box.piece_gap_us = 100 * 1000;
    outbox_add(box, reply, 3, start_us, true);
    EXPECT_EQ(send_at(start_us), 0);
    EXPECT_EQ(carried(), "ab");
    for (int64_t at : {start_us + box.piece_gap_us, start_us + 2 * box.piece_gap_us}) {
        EXPECT_EQ(send_at(at - 1), 0);
        EXPECT_EQ(carried(), "");
        send_at(at);
        EXPECT_EQ(carried().size(), 2u);
    }
    EXPECT_TRUE(box.queue.empty());
}

TEST_F(Queue, NeverMorePiecesThanBytesAndAnEmptyAnswerStillEndsItsRun)
{
    const std::string two = "ab";
    outbox_add(box, two, 5, start_us, false);
    EXPECT_EQ(box.queue.back().pieces, 2u);
    const std::string none;
    outbox_add(box, none, 3, start_us, true);
    EXPECT_EQ(box.queue.back().pieces, 1u);
    box.piece_gap_us = 0;
    EXPECT_EQ(send_at(start_us), 1);
    EXPECT_EQ(carried(), "ab");
}

TEST_F(Queue, AtALineRateNoByteLeavesBeforeTheLineWouldHaveCarriedIt)
{
    // 9600 baud, 8N1: 1041.67 µs a byte, rounded up; a millisecond's burst
    // is less than a byte, so each byte goes alone.
    box.line_rate = 9600;
    EXPECT_EQ(line_time_us(1, 9600), 1042);
    EXPECT_EQ(line_time_us(3, 9600), 3125);
    const std::string reply = "xyz";
    outbox_add(box, reply, 1, start_us, true);
    EXPECT_EQ(send_at(start_us), 0);
    EXPECT_EQ(carried(), "");
    EXPECT_EQ(send_at(start_us + 1041), 0);
    EXPECT_EQ(carried(), "");
    send_at(start_us + 1042);
    EXPECT_EQ(carried(), "x");
    send_at(start_us + 2083);
    EXPECT_EQ(carried(), "");
    send_at(start_us + 2084);
    EXPECT_EQ(carried(), "y");
    EXPECT_EQ(send_at(start_us + 3125), 1);
    EXPECT_EQ(carried(), "z");
}

TEST_F(Queue, AtAFastLineRateBytesGoOutAMillisecondsWorthAtATime)
{
    box.line_rate = 115200; // 11 whole bytes a millisecond
    const std::string reply(100, 'r');
    outbox_add(box, reply, 1, start_us, true);
    const int64_t burst_us = line_time_us(11, 115200);
    send_at(start_us + burst_us - 1);
    EXPECT_EQ(carried(), "");
    send_at(start_us + burst_us);
    EXPECT_EQ(carried().size(), 11u);
    bool writable = false;
    int64_t wake_at = -1;
    outbox_wait(box, test_now, writable, wake_at);
    EXPECT_EQ(wake_at, start_us + line_time_us(22, 115200));
}

TEST_F(Queue, BelowTwentyThousandBaudBytesGoOneAtATimeAndFromThereTwoOrMore)
{
    struct {
        long baud;
        size_t burst;
    } rates[] = {{19999, 1}, {20000, 2}, {115200, 11}};
    for (const auto &rate : rates) {
        outbox box_at_rate;
        box_at_rate.clock = test_clock;
        box_at_rate.line_rate = rate.baud;
        const std::string reply(64, 'r');
        outbox_add(box_at_rate, reply, 1, start_us, true);
        const int64_t at = start_us + line_time_us(int64_t(rate.burst), rate.baud);
        test_now = at;
        bool failed = false;
        outbox_send(box_at_rate, line_[1], at, log, failed);
        EXPECT_EQ(carried().size(), rate.burst) << rate.baud << " baud";
    }
}

TEST_F(Queue, HoldsAtMostTheBoundsWorthOfAnswers)
{
    const std::string reply = "r";
    for (size_t i = 0; i + 1 < max_waiting_answers; ++i)
        outbox_add(box, reply, 1, start_us + 1, false);
    EXPECT_FALSE(outbox_full(box));
    outbox_add(box, reply, 1, start_us + 1, true);
    EXPECT_TRUE(outbox_full(box));
    EXPECT_EQ(outbox_runs_pending(box), 1);
}

TEST_F(Queue, AnAnswerTheLineTakesNothingOfIsGivenUpAfterTwoSeconds)
{
    fill_line();
    const std::string reply = "stuck";
    outbox_add(box, reply, 1, start_us, true);
    EXPECT_EQ(send_at(start_us), 0);
    bool writable = false;
    int64_t wake_at = -1;
    outbox_wait(box, start_us, writable, wake_at);
    EXPECT_TRUE(writable);
    EXPECT_EQ(wake_at, start_us + stuck_retry_us);
    EXPECT_EQ(outbox_drop_stale(box, start_us + stuck_limit_us - 1, log), 0);
    EXPECT_EQ(box.queue.size(), 1u);
    EXPECT_EQ(outbox_drop_stale(box, start_us + stuck_limit_us, log), 1);
    EXPECT_TRUE(box.queue.empty());
}

TEST_F(Queue, ARecordedAnswerPlaysItsPiecesAfterTheirPausesThenItsHangUp)
{
    const std::string bytes = "onetwo";
    const std::vector<size_t> cuts = {3, 6};
    const std::vector<int64_t> pauses = {5000, 7000};
    outbox_add_recorded(box, bytes, cuts, pauses, 9000, start_us, true);
    send_at(start_us + 4999);
    EXPECT_EQ(carried(), "");
    send_at(start_us + 5000);
    EXPECT_EQ(carried(), "one");
    send_at(start_us + 11999);
    EXPECT_EQ(carried(), "");
    send_at(start_us + 12000);
    EXPECT_EQ(carried(), "two");
    EXPECT_FALSE(box.hang_up_due);
    EXPECT_EQ(send_at(start_us + 20999), 0);
    EXPECT_FALSE(box.hang_up_due);
    EXPECT_EQ(send_at(start_us + 21000), 1);
    EXPECT_TRUE(box.hang_up_due);
}

TEST_F(Queue, AnEndWithoutAnAnswerPassesInTurnBehindWhatIsQueued)
{
    const std::string reply = "late";
    outbox_add(box, reply, 1, start_us + 10, false);
    outbox_add_end(box, start_us);
    EXPECT_EQ(send_at(start_us), 0);
    EXPECT_EQ(send_at(start_us + 10), 1);
    EXPECT_EQ(carried(), "late");
}

} // namespace
