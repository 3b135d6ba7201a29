// How much of one tty the device handles in a turn, in-process: a program
// that never stops sending, played at the read of the tty's master (the
// test binary wraps read), gets reads_per_turn reads and no more, and a
// tty with max_waiting_answers answers waiting is read no further.
#include "answers.h"
#include "fresh_path.h"
#include "tty_events.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <memory>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

extern "C" ssize_t __real_read(int fd, void *buffer, size_t size);
extern "C" ssize_t __real___read_chk(int fd, void *buffer, size_t size, size_t room);

namespace {

// The master whose reads are played, and how many were made.
int played_fd = -1;
long played_reads = 0;
// Three lines a read: more than one line is held at a time.
const char played_lines[] = "not a request\nnor this\nnor that\n";

} // namespace

// Each read of the played master returns request lines, as from a
// program that writes line after line and never stops.
extern "C" ssize_t __wrap_read(int fd, void *buffer, size_t size)
{
    if (fd != played_fd)
        return __real_read(fd, buffer, size);
    ++played_reads;
    const size_t lines = sizeof played_lines - 1;
    if (size < 1 + lines) {
        errno = EAGAIN;
        return -1;
    }
    auto *bytes = static_cast<char *>(buffer);
    bytes[0] = TIOCPKT_DATA;
    memcpy(bytes + 1, played_lines, lines);
    return ssize_t(1 + lines);
}

// A fortified build reads into a buffer of known size through this.
extern "C" ssize_t __wrap___read_chk(int fd, void *buffer, size_t size, size_t room)
{
    if (fd != played_fd)
        return __real___read_chk(fd, buffer, size, room);
    return __wrap_read(fd, buffer, size);
}

namespace {

class OneTurn : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/sysquery-turn.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        link_ = directory_ + "/tty";
        log_.quiet = true;
        played_reads = 0;
    }
    void TearDown() override
    {
        played_fd = -1;
        if (dev_) {
            while (!dev_->ttys.empty())
                close_tty(*dev_, dev_->ttys.front());
        }
        unlink(link_.c_str());
        rmdir(directory_.c_str());
    }
    // The device with its fresh tty, whose master the test plays.
    tty_state &fresh_tty()
    {
        answers_.reset(new configured_answers(options_));
        dev_.reset(new device{options_, link_, log_, linked_to_, *answers_});
        dev_->announced = true;
        EXPECT_TRUE(lead_path_to_fresh(*dev_));
        played_fd = dev_->fresh->pty.master;
        return *dev_->fresh;
    }

    emulator_options options_{};
    event_log log_{};
    std::string directory_, link_, linked_to_;
    std::unique_ptr<configured_answers> answers_;
    std::unique_ptr<device> dev_;
};

TEST_F(OneTurn, AProgramThatNeverStopsSendingGetsSixteenReadsAndTheOthersTheirTurn)
{
    tty_state &t = fresh_tty();
    EXPECT_EQ(handle_tty(*dev_, t, POLLIN), read_more);
    EXPECT_EQ(played_reads, reads_per_turn);
    EXPECT_EQ(handle_tty(*dev_, t, POLLIN), read_more);
    EXPECT_EQ(played_reads, 2 * reads_per_turn);
}

TEST_F(OneTurn, RequestsWaitInTheKernelOnceTheBoundsWorthOfAnswersWait)
{
    options_.echo = true; // every line queues one
    tty_state &t = fresh_tty();
    while (!t.paused && played_reads < 10 * long(max_waiting_answers))
        handle_tty(*dev_, t, POLLIN);
    ASSERT_TRUE(t.paused);
    EXPECT_EQ(t.box.queue.size(), max_waiting_answers);
    // Paused, the tty is not read at all.
    long before = played_reads;
    EXPECT_EQ(handle_tty(*dev_, t, POLLIN), read_more);
    EXPECT_EQ(played_reads, before);
    // One answer gone, and one more line is taken before it pauses again.
    t.box.queue.pop_front();
    t.paused = false;
    handle_tty(*dev_, t, POLLIN);
    EXPECT_TRUE(t.paused);
    EXPECT_EQ(t.box.queue.size(), max_waiting_answers);
}

} // namespace
