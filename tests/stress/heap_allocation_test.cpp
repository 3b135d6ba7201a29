// sysquery makes no heap allocation of its own in a run: a counting
// library (alloc_counter.cpp) is preloaded into the run and reports every
// allocation made from the start of main to the exit, standard output's
// buffer alone left out.
#include "whole_runs.h"
#include "support/device.h"
#include "support/pty.h"
#include "support/run_tool.h"
#include "support/scratch_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

#ifndef SYSQUERY_SANITIZED
// The counter is preloaded only into the run: the variables are set in
// this process's environment, which the run inherits, for the length of
// one run.
class PreloadedCounter {
public:
    PreloadedCounter()
    {
        setenv("LD_PRELOAD", ALLOC_COUNTER_LIBRARY, 1);
        setenv("SYSQUERY_ALLOC_REPORT", report_.path.c_str(), 1);
    }
    ~PreloadedCounter()
    {
        unsetenv("LD_PRELOAD");
        unsetenv("SYSQUERY_ALLOC_REPORT");
    }
    std::string report() const { return report_.contents(); }

private:
    ScratchFile report_{""};
};
#endif

TEST(AllocationCounter, CountsAProgramsOwnAllocationAndLeavesOutTheOutputBuffer)
{
#ifdef SYSQUERY_SANITIZED
    GTEST_SKIP() << "the counting library is not built in a sanitizer build";
#else
    ToolRun run;
    std::string report;
    {
        PreloadedCounter counter;
        run = run_command({ALLOC_PROBE_EXECUTABLE});
        report = counter.report();
    }
    EXPECT_EQ(run.out, "probe\n");
    EXPECT_EQ(report, "malloc 100\ncounted 1\n");
#endif
}

class Run : public ::testing::TestWithParam<WholeRunCase> {};

TEST_P(Run, MakesNoHeapAllocation)
{
#ifdef SYSQUERY_SANITIZED
    GTEST_SKIP() << "a sanitizer build has its own allocator, which a preloaded "
                    "counting library would displace";
#else
    std::string report;
    DeviceRun played = run_against_device(GetParam().script, [&](const Pty &line) {
        PreloadedCounter counter;
        ToolRun run = run_sysquery({line.path});
        report = counter.report();
        return run;
    });
    const ToolRun &run = played.run;

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, GetParam().out);
    EXPECT_EQ(report, "counted 0\n") << "allocations after main started";
    EXPECT_EQ(played.failures, "");
#endif
}

INSTANTIATE_TEST_SUITE_P(Devices, Run, ::testing::ValuesIn(whole_run_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
