// The log's backlog, in-process: up to pending_log_limit bytes wait for a
// reader that is slow, a line past that is dropped and counted, and once
// standard error takes bytes again the "lost" event says how many.
#include "log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// How many bytes the next event of `text` adds to the backlog.
size_t line_size(event_log &log, const std::string &text)
{
    size_t before = log.pending.size();
    log_event(log, event_error, nullptr, "%s", text.c_str());
    size_t added = log.pending.size() - before;
    log.pending.resize(before);
    return added;
}

// Standard error on a pipe of the test's for the length of a test.
class StandardErrorOnAPipe {
public:
    StandardErrorOnAPipe()
    {
        EXPECT_EQ(pipe2(ends_, O_CLOEXEC | O_NONBLOCK), 0);
        saved_ = dup(STDERR_FILENO);
        dup2(ends_[1], STDERR_FILENO);
    }
    ~StandardErrorOnAPipe()
    {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        close(ends_[0]);
        close(ends_[1]);
    }
    std::string read_all()
    {
        std::string got;
        char bytes[1 << 16];
        for (ssize_t n; (n = read(ends_[0], bytes, sizeof bytes)) > 0;)
            got.append(bytes, size_t(n));
        return got;
    }

private:
    int ends_[2] = {-1, -1};
    int saved_ = -1;
};

TEST(LogBacklog, HoldsThePendingLimitToTheByteAndCountsEveryLineDroppedPastIt)
{
    event_log log;
    log.format = log_tsv;
    const std::string filler(1000, 'f');
    while (log.pending.size() + 2 * line_size(log, filler) <= pending_log_limit)
        log_event(log, event_error, nullptr, "%s", filler.c_str());
    // A line that fills the backlog exactly is kept.
    size_t room = pending_log_limit - log.pending.size();
    std::string exact(filler.size() + room - line_size(log, filler), 'e');
    ASSERT_EQ(line_size(log, exact), room);
    log_event(log, event_error, nullptr, "%s", exact.c_str());
    EXPECT_EQ(log.pending.size(), pending_log_limit);
    EXPECT_EQ(log.lines_lost, 0);
    // Every line past it is dropped, and counted.
    for (int i = 0; i < 3; ++i)
        log_event(log, event_error, nullptr, "x");
    EXPECT_EQ(log.pending.size(), pending_log_limit);
    EXPECT_EQ(log.lines_lost, 3);
}

TEST(LogBacklog, OnceStandardErrorTakesItAgainTheLostEventSaysHowManyLinesWereDropped)
{
    StandardErrorOnAPipe err;
    event_log log;
    log.format = log_tsv;
    const std::string filler(1000, 'f');
    long dropped = 0;
    while (log.lines_lost == 0 || dropped < 5) {
        log_event(log, event_error, nullptr, "%s", filler.c_str());
        dropped = log.lines_lost;
    }
    std::string written;
    for (int turn = 0; turn < 1000 && (!log.pending.empty() || written.empty()); ++turn) {
        log_flush(log);
        written += err.read_all();
    }
    log_flush(log);
    written += err.read_all();
    EXPECT_EQ(log.lines_lost, 0);
    const std::string said = "5 lines of the log were dropped: standard error took "
                             "nothing for a while";
    ASSERT_NE(written.find(said), std::string::npos) << written.substr(written.size() - 300);
    EXPECT_EQ(written.substr(written.size() - said.size() - 1), said + "\n");
}

} // namespace
