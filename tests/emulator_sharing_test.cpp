// Two programs on one of the emulator's ttys: each sign of it hangs the
// tty up, and sysquery runs started together each either print their
// replies or fail where the user sees it, never a wrong output that
// passes for a right one.
#include "support/device.h"
#include "support/emulator.h"
#include "support/line_bytes.h"
#include "support/run_tool.h"
#include "support/timing.h"
#include "support/tty_client.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {


// What the first program has done on the tty when the second, which
// opened the same tty, shows itself, and how.
enum class First {
    HadItsVersion,  // set the tty up and had its version reply
    AwaitsItsHash,  // and sent its hash request, whose answer is still due
    LeftItsHashUnread, // and sent its hash request, whose answer has come
    RanItsRun,      // and had both replies
};

struct SharingCase {
    const char *name;
    bool second_sets_up_first; // the second flushes before the first does more
    First first;
    bool second_flushes;       // then the second flushes its input; else it asks
    const char *sign;
    friend std::ostream &operator<<(std::ostream &out, const SharingCase &c)
    {
        return out << c.name;
    }
};

class SecondProgram : public ::testing::TestWithParam<SharingCase> {};

TEST_P(SecondProgram, OnTheRunsTtyGetsItHungUpForBoth)
{
    const SharingCase c = GetParam();
    // A delay long enough that the hash answer is still due when the
    // second program shows itself, however busy the machine.
    std::vector<std::string> options{"--log-format=tsv"};
    if (c.first == First::AwaitsItsHash)
        options.insert(options.end(), {"--delay", "1500"});
    Emulator device(options);
    TtyClient first(device.tty());
    ASSERT_TRUE(first.flush_input());
    // The tty itself, not the path, which leads to a fresh one by now.
    const std::string tty = first.tty();
    TtyClient second(tty);
    ASSERT_TRUE(second.is_open()) << tty;
    if (c.second_sets_up_first) {
        // Apart from the first's: two flushes that come together reach
        // the device as one.
        ASSERT_FALSE(device.await_event("start").event.empty()) << device.log();
        ASSERT_TRUE(second.flush_input());
        ASSERT_FALSE(device.await_event("flush").event.empty()) << device.log();
    }
    ASSERT_TRUE(first.send(version_request));
    ASSERT_EQ(first.read_line(), default_version_reply);
    if (c.first != First::HadItsVersion) {
        // Read by the device before the second shows itself: a flush's
        // status reaches it ahead of data written before it.
        ASSERT_TRUE(first.send(hash_request));
        ASSERT_FALSE(device.await_event("recv", hash_request_text).event.empty())
            << device.log();
    }
    if (c.first == First::LeftItsHashUnread) {
        auto answered = [](const LogEvent &e) { return e.event == "sent" && e.bytes == "63"; };
        ASSERT_FALSE(device.await_event(answered).event.empty()) << device.log();
    }
    if (c.first == First::RanItsRun) {
        ASSERT_EQ(first.read_line(), default_hash_reply);
    }
    if (c.second_flushes) {
        ASSERT_TRUE(second.flush_input());
    } else {
        ASSERT_TRUE(second.send(version_request));
    }

    const std::string shared_text =
        std::string("two programs share this tty (") + c.sign + "): hanging it up";
    LogEvent shared = device.await_event("shared", shared_text);
    ASSERT_FALSE(shared.event.empty()) << device.log();
    EXPECT_EQ(shared.tty, tty);
    EXPECT_TRUE(first.hung_up()) << device.log();
    EXPECT_TRUE(second.hung_up()) << device.log();

    // The run the second began ends, and so does the first's, unless it
    // had had both replies.
    long ended_shared = 0;
    for (const LogEvent &e : device.events()) {
        if (e.event == "end" && e.tty == shared.tty
            && e.text.find(" ended (it shared its tty)") != std::string::npos)
            ++ended_shared;
        // A hash answer that was still due goes to nobody.
        if (e.event == "sent" && c.first == First::AwaitsItsHash) {
            EXPECT_EQ(e.bytes, "31") << device.log();
        }
    }
    bool first_answered = c.first == First::RanItsRun || c.first == First::LeftItsHashUnread;
    EXPECT_EQ(ended_shared, first_answered ? 1 : 2) << device.log();
    // The path leads to a fresh tty, which a run has to itself.
    TtyClient next(device.tty());
    EXPECT_EQ(next.run(), default_version_reply + default_hash_reply) << device.log();
}

INSTANTIATE_TEST_SUITE_P(
    Signs, SecondProgram,
    ::testing::Values(
        SharingCase{"SetsUpInTheMiddleOfARun", false, First::HadItsVersion, true,
                    "the input was flushed after the tty's first request"},
        SharingCase{"SetsUpOnceTheFirstHasRunItsRun", false, First::RanItsRun, true,
                    "the input was flushed after the tty's first request"},
        SharingCase{"AsksForTheVersionAgain", true, First::HadItsVersion, false,
                    "a second version request came in one run"},
        SharingCase{"AsksBeforeTheHashAnswerHasGoneOut", false, First::AwaitsItsHash, false,
                    "a run began before the last one's answer was read"},
        SharingCase{"AsksBeforeTheFirstHasReadItsHashAnswer", false, First::LeftItsHashUnread,
                    false, "a run began before the last one's answer was read"},
        SharingCase{"AsksOnceTheFirstHasRunItsRun", true, First::RanItsRun, false,
                    "a second run began on a tty set up twice"}),
    [](const auto &info) { return std::string(info.param.name); });

long long monotonic_us()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

// The first program has written its hash request and not yet begun to
// read when the second shows itself. A read begun after a hang-up returns
// nothing, which sysquery takes for a silent device; the device waits, so
// that the read it begins a moment later is waiting when the tty goes,
// and fails.
TEST(SecondProgram, FindsTheFirstBetweenItsWriteAndItsReadAndThatReadStillFails)
{
    Emulator device({"--log-format=tsv"});
    TtyClient first(device.tty());
    ASSERT_TRUE(first.flush_input());
    ASSERT_TRUE(first.send(version_request));
    ASSERT_EQ(first.read_line(), default_version_reply);
    TtyClient second(first.tty());
    ASSERT_TRUE(second.is_open());
    ASSERT_TRUE(second.send(version_request));
    LogEvent shared = device.await_event("shared");
    ASSERT_FALSE(shared.event.empty()) << device.log();
    ASSERT_TRUE(first.send(hash_request));

    long long read_begun_us = monotonic_us();
    char byte;
    ssize_t n = read(first.fd, &byte, 1);
    int error = errno;
    // Only a read begun well within the device's pause shows it: on a
    // machine too busy to get here in time, the tty may be gone already.
    if (read_begun_us - shared.us < 200000) {
        EXPECT_EQ(n, -1) << "the read found the tty hung up already\n" << device.log();
        EXPECT_EQ(error, EIO);
    }
}

// A program that keeps the tty, as a virtual machine's serial line or a
// bridge does, makes its runs on it one after another, each after the
// last one's answer, having set the tty up once or not at all: that is no
// sharing.
class OneProgramKeepingItsTty : public ::testing::TestWithParam<bool> {};

TEST_P(OneProgramKeepingItsTty, MakesRunAfterRunOnIt)
{
    Emulator device({"--runs", "6", "--log-format=tsv"});
    TtyClient program(device.tty());
    if (GetParam()) {
        ASSERT_TRUE(program.flush_input());
    }
    for (int run = 0; run < 6; ++run) {
        ASSERT_TRUE(program.send(version_request));
        EXPECT_EQ(program.read_line(), default_version_reply) << "run " << run << "\n" << device.log();
        ASSERT_TRUE(program.send(hash_request));
        EXPECT_EQ(program.read_line(), default_hash_reply) << "run " << run << "\n" << device.log();
    }
    EXPECT_EQ(device.wait_for_exit(), 0) << device.log();
    for (const LogEvent &e : device.events()) {
        EXPECT_NE(e.event, "shared") << device.log();
    }
}

INSTANTIATE_TEST_SUITE_P(SetUp, OneProgramKeepingItsTty, ::testing::Bool(),
                         [](const auto &info) {
                             return std::string(info.param ? "Once" : "Never");
                         });

// The path moves on when a program opens it, before that program does
// anything: one that opens it and waits keeps a tty of its own, and the
// run after it gets another.
TEST(OneProgram, ThatOpensThePathAndWaitsHasATtyToItself)
{
    Emulator device({"--log-format=tsv"});
    TtyClient waiting(device.tty());
    ASSERT_TRUE(waiting.is_open());
    const std::string its_tty = waiting.tty();
    auto path_leads_elsewhere = [&] {
        char target[256];
        ssize_t n = readlink(device.tty().c_str(), target, sizeof target - 1);
        return n > 0 && std::string(target, size_t(n)) != its_tty;
    };
    ASSERT_TRUE(poll_until(path_leads_elsewhere, 5000)) << device.log();

    EXPECT_EQ(run_sysquery({device.tty()}).out, default_version_reply + default_hash_reply) << device.log();
    EXPECT_EQ(waiting.run(), default_version_reply + default_hash_reply) << device.log();
    for (const LogEvent &e : device.events()) {
        EXPECT_NE(e.event, "shared") << device.log();
    }
}

// The events of one tty's life: from the event that made it the fresh
// one ("ready") on. Pseudo-terminal numbers come back once a tty is
// closed, so a path alone does not name one tty.
struct TtyLife {
    std::string tty;
    std::vector<LogEvent> events;

    bool has(const std::string &event) const
    {
        for (const LogEvent &e : events)
            if (e.event == event)
                return true;
        return false;
    }
    // Its requests and answers, "recv TEXT" and "sent BYTES".
    std::string exchange() const
    {
        std::string shown;
        for (const LogEvent &e : events) {
            if (e.event == "recv")
                shown += "recv " + e.text + "\n";
            if (e.event == "sent")
                shown += "sent " + e.bytes + "\n";
        }
        return shown;
    }
};

std::vector<TtyLife> lives_of_ttys(const std::vector<LogEvent> &events)
{
    std::vector<TtyLife> lives;
    std::map<std::string, size_t> current;
    for (const LogEvent &e : events) {
        if (e.tty == "-")
            continue;
        auto at = current.find(e.tty);
        if (e.event == "ready" || at == current.end()) {
            lives.push_back({e.tty, {}});
            at = current.insert_or_assign(e.tty, lives.size() - 1).first;
        }
        lives[at->second].events.push_back(e);
    }
    return lives;
}

class RunsStartedTogether : public ::testing::TestWithParam<int> {};

TEST_P(RunsStartedTogether, EachPrintItsRepliesOrFailVisiblyOnATtyFoundShared)
{
    const int at_once = GetParam();
    const int rounds = 12;
    Emulator device({"--log-format=tsv"});
    std::vector<ToolRun> runs;
    for (int round = 0; round < rounds; ++round) {
        std::vector<ToolRun> these(static_cast<size_t>(at_once));
        std::vector<std::thread> threads;
        for (ToolRun &run : these)
            threads.emplace_back([&run, &device] { run = run_sysquery({device.tty()}); });
        for (std::thread &t : threads)
            t.join();
        runs.insert(runs.end(), these.begin(), these.end());
    }
    EXPECT_EQ(device.stop(SIGTERM), 0);
    std::vector<TtyLife> lives = lives_of_ttys(device.events());
    std::string shared_lives; // what went on on the ttys found shared
    for (const TtyLife &life : lives) {
        if (!life.has("shared"))
            continue;
        shared_lives += life.tty + ":\n";
        for (const LogEvent &e : life.events)
            shared_lives += std::to_string(e.us) + " " + e.event + " " + e.text + "\n";
        shared_lives += "\n";
    }

    size_t succeeded = 0, failed = 0;
    for (const ToolRun &run : runs) {
        if (run.out == default_version_reply + default_hash_reply && run.status == 0) {
            ++succeeded;
            continue;
        }
        ++failed;
        EXPECT_TRUE(run.status != 0 || run.out.find("{}") != std::string::npos)
            << "a wrong output that passes for a right one: [" << run.out << "] status "
            << run.status << "\n" << run.err << "\nttys found shared:\n" << shared_lives;
    }
    // A tty found shared carries the runs that failed; every other tty
    // that had a run carried whole runs, which succeeded: mostly one, and
    // two when a second program set it up in the same instant as the
    // first (the kernel reports the two flushes as one) and asked only
    // once the first had read its last answer.
    const std::string whole_run =
        "recv " + version_request_text + "\nsent " + std::to_string(default_version_reply.size())
        + "\nrecv " + hash_request_text + "\nsent " + std::to_string(default_hash_reply.size())
        + "\n";
    size_t clean = 0, shared = 0;
    for (const TtyLife &life : lives) {
        if (life.has("shared")) {
            ++shared;
            continue;
        }
        if (!life.has("start"))
            continue;
        const std::string exchange = life.exchange();
        size_t whole_runs = exchange.size() / whole_run.size();
        std::string expected;
        for (size_t i = 0; i < whole_runs; ++i)
            expected += whole_run;
        EXPECT_TRUE(whole_runs > 0 && exchange == expected) << life.tty << "\n" << device.log();
        clean += whole_runs;
    }
    EXPECT_GE(succeeded, clean) << "a run failed on a tty that was not found shared\n"
                                << device.log();
    if (failed > 0) {
        EXPECT_GT(shared, 0u) << device.log();
    }
}

INSTANTIATE_TEST_SUITE_P(AtOnce, RunsStartedTogether, ::testing::Values(2, 4, 8),
                         [](const auto &info) { return std::to_string(info.param) + "Runs"; });

} // namespace
