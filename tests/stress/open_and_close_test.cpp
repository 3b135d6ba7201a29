// Programs that open the emulator's path and close it again, with nothing
// set up and nothing sent, before and beside sysquery's runs: no run may
// fail for them. Such a program leaves its tty as good as new, and a tty
// is closed as abandoned only once the kernel says that no program holds
// it, so a run on its way to that tty finds it there.
#include "support/emulator.h"
#include "support/line_bytes.h"
#include "support/run_tool.h"
#include "support/timing.h"

#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int openers_beside = 4;

// A thousand runs; under valgrind (SYSQUERY_TEST_TIME_SCALE), where each
// run takes as many times as long to start, as many times fewer.
int runs()
{
    return int(1000 / time_bound(1));
}

void open_and_close(const std::string &path)
{
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
        close(fd);
}

// Each run's failures, so that one bad run shows what it printed.
void expect_exact(const ToolRun &run, int number)
{
    EXPECT_EQ(run.status, 0) << "run " << number << ": " << run.err;
    EXPECT_EQ(run.out, default_version_reply + default_hash_reply) << "run " << number;
}

TEST(ProgramThatOpensAndClosesThePath, RightBeforeEachRunLetsEveryRunThrough)
{
    Emulator emulator({"--quiet"});
    for (int i = 0; i < runs() && !testing::Test::HasFailure(); ++i) {
        open_and_close(emulator.tty());
        expect_exact(run_sysquery({emulator.tty()}), i);
    }
}

TEST(ProgramsThatOpenAndCloseThePathInALoop, BesideTheRunsLetEveryRunThrough)
{
    Emulator emulator({"--quiet"});
    std::atomic<bool> done{false};
    std::vector<std::thread> openers;
    for (int k = 0; k < openers_beside; ++k)
        openers.emplace_back([&] {
            while (!done)
                open_and_close(emulator.tty());
        });
    for (int i = 0; i < runs() && !testing::Test::HasFailure(); ++i)
        expect_exact(run_sysquery({emulator.tty()}), i);
    done = true;
    for (std::thread &opener : openers)
        opener.join();
}

} // namespace
