// Two programs on one of the emulator's ttys: each sign of it hangs the
// tty up, and sysquery runs started together each either print their
// replies or fail where the user sees it, never a wrong output that
// passes for a right one.
#include "support/device.h"
#include "support/emulator.h"
#include "support/run_tool.h"
#include "support/tty_client.h"

#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string version_reply = "{\"system\":{\"version\":\"2.4.1\"}}\n";
const std::string hash_reply =
    "{\"system\":{\"hash\":\"3ce56a02f02db38924bbfc966ed321c1bd327e73\"}}\n";

// What the first program has done on the tty when the second, which
// opened the same tty, shows itself, and how.
struct SharingCase {
    const char *name;
    bool first_run_over; // the first program has had both replies
    bool second_flushes; // the second flushes its input; else it asks
    const char *sign;
    long runs_ended_shared; // runs that end "(it shared its tty)"
    friend std::ostream &operator<<(std::ostream &out, const SharingCase &c)
    {
        return out << c.name;
    }
};

class SecondProgram : public ::testing::TestWithParam<SharingCase> {};

TEST_P(SecondProgram, OnTheRunsTtyGetsItHungUpForBoth)
{
    const SharingCase c = GetParam();
    Emulator device({"--log-format=tsv"});
    TtyClient first(device.tty());
    ASSERT_TRUE(first.flush_input());
    ASSERT_TRUE(first.send(version_request));
    ASSERT_EQ(first.read_line(), version_reply);
    if (c.first_run_over) {
        ASSERT_TRUE(first.send(hash_request));
        ASSERT_EQ(first.read_line(), hash_reply);
    }
    // The tty itself, not the path, which leads to a fresh one by now.
    const std::string tty = first.tty();
    TtyClient second(tty);
    ASSERT_TRUE(second.is_open()) << tty;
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

    long ended_shared = 0;
    for (const LogEvent &e : device.events())
        if (e.event == "end" && e.tty == shared.tty
            && e.text.find(" ended (it shared its tty)") != std::string::npos)
            ++ended_shared;
    EXPECT_EQ(ended_shared, c.runs_ended_shared) << device.log();
    // The path leads to a fresh tty, which a run has to itself.
    EXPECT_EQ(run_sysquery({device.tty()}).out, version_reply + hash_reply) << device.log();
}

INSTANTIATE_TEST_SUITE_P(
    Signs, SecondProgram,
    ::testing::Values(
        SharingCase{"FlushesAfterTheFirstRequest", false, true,
                    "the input was flushed after the run's first request", 2},
        SharingCase{"FlushesAfterTheHashRequest", true, true,
                    "the input was flushed after the run's hash request", 1},
        SharingCase{"AsksForTheVersionAgain", false, false,
                    "a second version request came in one run", 2},
        SharingCase{"AsksAfterTheHashRequest", true, false,
                    "a request came after the run's hash request", 1}),
    [](const auto &info) { return std::string(info.param.name); });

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
        if (run.out == version_reply + hash_reply && run.status == 0) {
            ++succeeded;
            continue;
        }
        ++failed;
        EXPECT_TRUE(run.status != 0 || run.out.find("{}") != std::string::npos)
            << "a wrong output that passes for a right one: [" << run.out << "] status "
            << run.status << "\n" << run.err << "\nttys found shared:\n" << shared_lives;
    }
    // A tty found shared carries the runs that failed; every other tty
    // that had a run carried one whole run, which succeeded.
    size_t clean = 0, shared = 0;
    for (const TtyLife &life : lives) {
        if (life.has("shared")) {
            ++shared;
            continue;
        }
        if (!life.has("start"))
            continue;
        ++clean;
        EXPECT_EQ(life.exchange(), "recv {\"system\":{\"get\":\"version\"}}\nsent 31\n"
                                   "recv {\"system\":{\"get\":\"hash\"}}\nsent 63\n")
            << life.tty << "\n" << device.log();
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
