// A whole run of sysquery leaves no descriptor of its own open at its
// exit: strace records every system call of the run, and each descriptor
// the process made must have been closed again. (On the early exits,
// status 1 and 2, the end of the process releases the tty by design.)
#include "descriptor_trace.h"
#include "whole_runs.h"
#include "support/device.h"
#include "support/pty.h"
#include "support/run_tool.h"
#include "support/scratch_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// sysquery under strace, its record of the run in a scratch file.
ToolRun traced_run(const std::string &tty, std::string &record)
{
    ScratchFile record_file("");
    ToolRun run = run_sysquery_under_strace(
        tty, {"-q", "-e", "signal=none", "-o", record_file.path});
    record = record_file.contents();
    return run;
}

class WholeRun : public ::testing::TestWithParam<WholeRunCase> {};

TEST_P(WholeRun, ClosesEveryDescriptorItOpened)
{
    SKIP_WITHOUT_STRACE();
    std::string record, tty;
    DeviceRun played = run_against_device(GetParam().script, [&](const Pty &line) {
        tty = line.path;
        return traced_run(line.path, record);
    });
    const ToolRun &run = played.run;

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, GetParam().out);
    DescriptorTrace trace = trace_descriptors(record);
    ASSERT_TRUE(trace.exited) << "strace's record does not reach the exit:\n" << record;
    bool tty_opened = false;
    for (const std::string &call : trace.opened)
        tty_opened = tty_opened || call.find("\"" + tty + "\"") != std::string::npos;
    EXPECT_TRUE(tty_opened) << "the record shows no open of " << tty;
    std::string left;
    for (int fd : trace.left_open)
        left += " " + std::to_string(fd);
    EXPECT_EQ(left, "") << "descriptors left open at exit; what made descriptors:\n"
                        << [&] {
                               std::string all;
                               for (const std::string &call : trace.opened)
                                   all += call + "\n";
                               return all;
                           }();
    EXPECT_EQ(played.failures, "");
}

INSTANTIATE_TEST_SUITE_P(Devices, WholeRun, ::testing::ValuesIn(whole_run_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
