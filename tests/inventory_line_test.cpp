// sysquery-inventory on ptys that the test plays: devices that stall the
// line, the deadline, the order of the records, the command line and its
// exit statuses, and two thousand ttys at once.
#include "support/device.h"
#include "support/emulator.h"
#include "support/inventory_fleet.h"
#include "support/inventory_record.h"
#include "support/line_bytes.h"
#include "support/pty.h"
#include "support/run_tool.h"
#include "support/scratch_file.h"
#include "support/timing.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr char xoff = 0x13;

// The far end sends XOFF with IXON left on, as the line came up: once the
// tty has taken it (a line sent behind it has arrived), output is stopped.
void stop_output(Pty &pty)
{
    std::string stop = {xoff, 'x', '\n'};
    ASSERT_EQ(write(pty.master, stop.data(), stop.size()), 3);
    ASSERT_TRUE(wait_for_input(pty.slave, time_bound_ms(5000)));
}

// The far end never reads: the test fills what the line holds for it.
// The kernel moves written bytes on to the far end's side in a worker of
// its own, which frees room after a write found none: the line is full
// once no room has come back for a while.
void fill_output(Pty &pty)
{
    int flags = fcntl(pty.slave, F_GETFL);
    fcntl(pty.slave, F_SETFL, flags | O_NONBLOCK);
    char bytes[4096] = {};
    bool full = poll_until(
        [&] {
            // Smaller writes after larger ones, down to a byte.
            for (size_t size = sizeof bytes; size > 0; size /= 2)
                while (write(pty.slave, bytes, size) > 0) {
                }
            pollfd room{pty.slave, POLLOUT, 0};
            return poll(&room, 1, 200) == 0;
        },
        10000);
    fcntl(pty.slave, F_SETFL, flags);
    ASSERT_TRUE(full);
}

TEST(InventoryDeadline, ADeviceStoppedByXoffGetsStatus124AndTheRunEndsAtTheDeadline)
{
    Pty pty;
    stop_output(pty);
    ToolRun run = run_inventory({"--timeout=1", pty.path});
    EXPECT_EQ(run.out, inventory_record(pty.path, 124, std::nullopt, std::nullopt,
                                        "no answer within 1 s")
                           + "\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_GE(run.seconds, 1.0);
    EXPECT_LT(run.seconds, time_bound(2.0));
}

TEST(InventoryDeadline, AFarEndThatNeverReadsHoldsOnlyItsOwnRecord)
{
    Pty stuck;
    fill_output(stuck);
    Emulator answering({});
    ToolRun run = run_inventory({"--timeout", "1.5", stuck.path, answering.tty()});
    EXPECT_EQ(run.out,
              inventory_record(stuck.path, 124, std::nullopt, std::nullopt,
                               "no answer within 1.5 s")
                  + "\n" + inventory_record(answering.tty(), 0, default_version_reply, default_hash_reply)
                  + "\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_LT(run.seconds, time_bound(2.5));
}

TEST(InventoryDeadline, ADeviceThatStallsAfterItsVersionKeepsTheVersion)
{
    Pty pty;
    Device device(pty);
    device.expect(version_request).send(std::string("v1\n") + xoff);
    device.start();
    ToolRun run = run_inventory({"--timeout=1", pty.path});
    device.finish();
    EXPECT_EQ(device.failures(), "");
    EXPECT_EQ(run.out,
              inventory_record(pty.path, 124, "v1\n", std::nullopt, "no answer within 1 s")
                  + "\n");
    EXPECT_EQ(run.status, 2);
}

TEST(InventoryOrder, ASlowDeviceFirstDelaysTheRecordsBehindIt)
{
    Emulator slow({"--delay=700"});
    Emulator fast({});
    InventoryStream stream({slow.tty(), fast.tty()});
    // Two answers 0.7 s late each, and the fast device's record, ready
    // long before, comes only behind them.
    EXPECT_EQ(stream.next_line(5000),
              inventory_record(slow.tty(), 0, default_version_reply, default_hash_reply));
    EXPECT_EQ(stream.next_line(1000),
              inventory_record(fast.tty(), 0, default_version_reply, default_hash_reply));
    EXPECT_EQ(stream.wait(5000), 0);
}

TEST(InventoryOrder, ARecordIsWrittenWhileALaterDeviceIsStillStuck)
{
    Emulator fast({});
    Pty stuck;
    stop_output(stuck);
    InventoryStream stream({"--timeout=20", fast.tty(), stuck.path});
    EXPECT_EQ(stream.next_line(5000),
              inventory_record(fast.tty(), 0, default_version_reply, default_hash_reply));
    // The stuck device is still within its 20 s: the run is not over.
    EXPECT_EQ(stream.wait(500), -1);
}

TEST(InventoryTtys, PathsThatAreNoDeviceSayWhatSysquerySays)
{
    // A file of the test's own that is no tty: /dev/null would be locked
    // now and then by another program running the inventory on it.
    ScratchFile no_tty("");
    const std::pair<std::string, int> paths[] = {{no_tty.path, ENOTTY},
                                                 {"/nonexistent/tty", ENOENT}};
    for (const auto &[path, error] : paths) {
        ToolRun tool = run_sysquery({path});
        ToolRun run = run_inventory({path});
        std::string said = tool.err.substr(0, tool.err.size() - 1);
        EXPECT_EQ(run.out, inventory_record(path, tool.status, std::nullopt, std::nullopt, said,
                                            reason_for(error))
                               + "\n");
        EXPECT_EQ(tool.status, 2);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "");
    }
}

TEST(InventoryTtys, APathBeginningWithADashIsATtyAfterTheDoubleDash)
{
    ScratchDirectory directory;
    Emulator device({"--link", directory.at("-device")});
    Launch inside;
    inside.directory = directory.path;
    ToolRun run = run_inventory({"--", "-device"}, inside);
    EXPECT_EQ(run.out, inventory_record("-device", 0, default_version_reply, default_hash_reply) + "\n");
    EXPECT_EQ(run.status, 0);
    ToolRun without = run_inventory({"-device"}, inside);
    EXPECT_EQ(without.out, "");
    EXPECT_EQ(without.status, 1);
}

struct CommandCase {
    const char *what;
    std::vector<std::string> arguments;
    int status;
    std::string err_begins;
};

// The message for a --timeout that is refused.
std::string refused(const std::string &timeout)
{
    return "sysquery-inventory: not a number of seconds from 0 to 86400: " + timeout + "\n";
}

TEST(InventoryCommandLine, ExitStatusesAndMessages)
{
    const std::vector<CommandCase> cases = {
        {"an unknown option", {"--frobnicate", "/dev/null"}, 1, ""},
        {"a timeout of zero", {"--timeout=0", "/dev/null"}, 1, refused("0")},
        {"a timeout that is no number", {"--timeout", "soon", "/dev/null"}, 1, refused("soon")},
        {"a missing timeout", {"--timeout"}, 1, ""},
        {"a negative timeout", {"--timeout=-1", "/dev/null"}, 1, refused("-1")},
        {"a timeout past a day", {"--timeout=86400.5", "/dev/null"}, 1, refused("86400.5")},
        {"an endless timeout", {"--timeout=inf", "/dev/null"}, 1, refused("inf")},
        {"a timeout that is not a number", {"--timeout=nan", "/dev/null"}, 1, refused("nan")},
        {"a timeout with a unit", {"-t", "5s", "/dev/null"}, 1, refused("5s")},
        {"a timeout in hexadecimal", {"--timeout=0x10", "/dev/null"}, 1, refused("0x10")},
        {"a timeout with an exponent", {"--timeout=1e3", "/dev/null"}, 1, refused("1e3")},
        {"a timeout after a blank", {"--timeout= 5", "/dev/null"}, 1, refused(" 5")},
        {"a lone point", {"--timeout=.", "/dev/null"}, 1, refused(".")},
        {"an empty timeout", {"--timeout=", "/dev/null"}, 1, refused("")},
        {"a timeout of a whole day", {"--timeout=86400", "/nonexistent/tty"}, 2, ""},
        {"a timeout of a tenth", {"-t", "0.1", "/nonexistent/tty"}, 2, ""},
        {"a timeout without its leading zero", {"-t", ".5", "/nonexistent/tty"}, 2, ""},
        {"a timeout with a trailing point", {"--timeout=3.", "/nonexistent/tty"}, 2, ""},
        {"an option after the ttys", {"/nonexistent/tty", "--timeout=2"}, 2, ""},
        {"an unknown option after the ttys", {"/nonexistent/tty", "--frobnicate"}, 1, ""},
        {"an unknown short option", {"-x", "/nonexistent/tty"}, 1, ""},
        {"a tty that cannot be opened", {"/nonexistent/tty"}, 2, ""},
    };
    for (const CommandCase &c : cases) {
        ToolRun run = run_inventory(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.what;
        EXPECT_EQ(run.err.rfind(c.err_begins, 0), 0u) << c.what << ": " << run.err;
        if (c.status == 1) {
            EXPECT_EQ(run.out, "") << c.what;
        }
    }
    ToolRun help = run_inventory({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: sysquery-inventory [--timeout SECONDS] [--append FILE] "
                             "[--by-id] [--]\n                          [TTY...]\n",
                             0),
              0u);
    EXPECT_EQ(help.err, "");
    // The help names every record status.
    for (const char *status : {"0 it ran", "2 it could not", "75 another program holds its lock",
                               "124 past the deadline"})
        EXPECT_NE(help.out.find(status), std::string::npos) << status;
}

// The version is the project's, as the build's root names it.
TEST(InventoryCommandLine, VersionSaysTheProjectsVersion)
{
    ToolRun run = run_inventory({"--version"});
    EXPECT_EQ(run.out, std::string("sysquery-inventory ") + PROJECT_VERSION + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    Launch full;
    full.out = Stream::full;
    EXPECT_EQ(run_inventory({"--version"}, full).status, 1);
}

// The exclusive flag belongs to the tty: a device whose run is abandoned
// at its deadline, its thread stuck in a write, must not leave the tty
// closed to every other program (root aside) after the inventory.
TEST(InventoryExclusiveAccess, ADeviceStuckPastItsDeadlineLeavesItsTtyOpenToOthers)
{
    Pty stuck;
    stop_output(stuck);
    ToolRun run = run_inventory({"--timeout", "0.5", stuck.path});
    EXPECT_EQ(run.status, 2);
    int exclusive = -1;
    // qemu-user, which runs the cross-built suite, passes no TIOCGEXCL on.
    if (ioctl(stuck.slave, TIOCGEXCL, &exclusive) != 0)
        GTEST_SKIP() << "this system does not say whether a tty is exclusive: "
                     << strerror(errno);
    EXPECT_EQ(exclusive, 0);
}

TEST(InventoryCommandLine, OptionsGoAnywhereAndTheDoubleDashEndsThem)
{
    Pty stuck;
    stop_output(stuck);
    // The timeout after the tty is taken, as GNU tools take it.
    ToolRun after = run_inventory({stuck.path, "--timeout", "0.5"});
    EXPECT_EQ(after.out, inventory_record(stuck.path, 124, std::nullopt, std::nullopt,
                                          "no answer within 0.5 s")
                             + "\n");
    // After "--" it is a tty like any other.
    ToolRun ended = run_inventory({"-t", "0.5", stuck.path, "--", "--timeout"});
    EXPECT_EQ(ended.out,
              inventory_record(stuck.path, 124, std::nullopt, std::nullopt,
                               "no answer within 0.5 s")
                  + "\n"
                  + inventory_record("--timeout", 2, std::nullopt, std::nullopt,
                                     "Failed to open device", reason_for(ENOENT))
                  + "\n");
    EXPECT_EQ(ended.status, 2);
}

TEST(InventoryCommandLine, WithoutTtysItTakesSerialByIdOrSaysThereIsNone)
{
    struct stat seen;
    if (stat("/dev/serial/by-id", &seen) == 0)
        GTEST_SKIP() << "this machine has serial devices in /dev/serial/by-id";
    ToolRun run = run_inventory({});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "sysquery-inventory: no tty given and none in /dev/serial/by-id\n");
}

TEST(InventoryFleet, TwoThousandTtysAtOnceEachGetItsOwnRecord)
{
    raise_descriptor_limit();
    PlayedFleet fleet(2000);
    std::vector<std::string> ttys;
    for (size_t i = 0; i < fleet.size(); ++i)
        ttys.push_back(fleet.path(i));
    ToolRun run = run_inventory(ttys);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = output_lines(run.out);
    ASSERT_EQ(lines.size(), fleet.size());
    for (size_t i = 0; i < fleet.size(); ++i)
        ASSERT_EQ(lines[i], inventory_record(fleet.path(i), 0, "v" + std::to_string(i) + "\n",
                                             "h" + std::to_string(i) + "\n"));
    EXPECT_LT(run.seconds, time_bound(15.0));
}

TEST(InventoryFleet, TooFewDescriptorsForTheTtysMakesBatchesAndSaysSo)
{
    PlayedFleet fleet(40);
    std::vector<std::string> command{"/bin/sh", "-c", "ulimit -n 30 && exec \"$0\" \"$@\"",
                                      inventory_path()};
    for (size_t i = 0; i < fleet.size(); ++i)
        command.push_back(fleet.path(i));
    ToolRun run = run_command(command);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "sysquery-inventory: 40 ttys, but descriptors for 14 at once: "
                       "querying them in batches\n");
    std::vector<std::string> lines = output_lines(run.out);
    ASSERT_EQ(lines.size(), fleet.size());
    for (size_t i = 0; i < fleet.size(); ++i)
        EXPECT_EQ(lines[i], inventory_record(fleet.path(i), 0, "v" + std::to_string(i) + "\n",
                                             "h" + std::to_string(i) + "\n"));
}

TEST(InventoryFleet, ALowSoftLimitIsRaisedToTheHardOneWithoutBatches)
{
    PlayedFleet fleet(40);
    std::vector<std::string> command{"/bin/sh", "-c", "ulimit -Sn 30 && exec \"$0\" \"$@\"",
                                      inventory_path()};
    std::vector<std::string> paths = fleet.paths();
    command.insert(command.end(), paths.begin(), paths.end());
    ToolRun run = run_command(command);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(output_lines(run.out).size(), fleet.size());
}

// Each device's deadline runs from its own start: in batches of one, the
// third device starts long after the run did and still has its whole
// second.
TEST(InventoryFleet, InBatchesEachDeviceHasItsWholeDeadline)
{
    Emulator first({"--delay=300"}), second({"--delay=300"}), third({"--delay=300"});
    ToolRun run = run_command({"/bin/sh", "-c", "ulimit -n 17 && exec \"$0\" \"$@\"",
                               inventory_path(), "--timeout=1", first.tty(), second.tty(),
                               third.tty()});
    EXPECT_EQ(run.err, "sysquery-inventory: 3 ttys, but descriptors for 1 at once: "
                       "querying them in batches\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, inventory_record(first.tty(), 0, default_version_reply, default_hash_reply)
                           + "\n"
                           + inventory_record(second.tty(), 0, default_version_reply,
                                              default_hash_reply)
                           + "\n"
                           + inventory_record(third.tty(), 0, default_version_reply,
                                              default_hash_reply)
                           + "\n");
    EXPECT_GE(run.seconds, 1.8);
}

} // namespace
