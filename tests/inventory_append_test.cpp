// sysquery-inventory --append and --by-id as a provisioning station's unit
// runs them: each plugged board's record added to one shared file, whole,
// however many boards come at once, whatever the file's last run left, and
// nothing of a board touched when its record would have nowhere to go.
#include "support/emulator.h"
#include "support/inventory_record.h"
#include "support/line_bytes.h"
#include "support/pty.h"
#include "support/run_tool.h"
#include "support/scratch_file.h"
#include "support/start_program.h"
#include "support/timing.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string write_failed(int error)
{
    return "Failed to write output. err=" + std::string(strerror(error)) + "\n";
}

const std::string earlier_records = "{\"tty\":\"/dev/ttyACM0\",\"status\":0}\n"
                                    "{\"tty\":\"/dev/ttyACM1\",\"status\":124}\n";

TEST(InventoryAppend, TheRecordFollowsTheWholeRecordsAndNothingGoesToStandardOutput)
{
    Emulator device({});
    ScratchDirectory directory;
    for (const std::string &tail : {std::string(), std::string("{\"tty\":\"/dev/tty"),
                                    std::string(6000, 'x')}) {
        SCOPED_TRACE(tail.size());
        std::string file = directory.at("records.jsonl");
        ScratchFile earlier(earlier_records + tail);
        ASSERT_EQ(rename(earlier.path.c_str(), file.c_str()), 0);
        ToolRun run = run_inventory({"--append", file, device.tty()});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(file_contents(file),
                  earlier_records
                      + inventory_record(device.tty(), 0, default_version_reply,
                                         default_hash_reply)
                      + "\n");
    }
}

TEST(InventoryAppend, AFileThatCannotBeOpenedIsStatus3BeforeAnyTtyIsTouched)
{
    ScratchDirectory directory;
    const std::string paths[] = {directory.path, directory.at("missing/records.jsonl")};
    const int errors[] = {EISDIR, ENOENT};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(paths[i]);
        Pty pty; // a device that would hear any request
        ToolRun run = run_inventory({"--append=" + paths[i], pty.path});
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "sysquery-inventory: cannot append to " + paths[i] + ": "
                               + strerror(errors[i]) + "\n");
        EXPECT_EQ(unread_output(pty), "");
    }
    EXPECT_EQ(names_in(directory.path), std::vector<std::string>{});
}

// A record of 8 KiB where the file may grow by less: it does not fit, and
// the file keeps exactly the records it had.
struct NoRoomCase {
    const char *what;
    std::vector<std::string> prefix; // of the shell's command line
    const char *setup;               // shell commands before the run
    int error;
};

TEST(InventoryAppend, ARecordThatDoesNotFitLeavesTheFileByteForByte)
{
    const NoRoomCase cases[] = {
        // 16 blocks of 512 bytes; SIGXFSZ ignored, so that the write fails.
        {"the file size limit", {}, "trap '' XFSZ; ulimit -f 16", EFBIG},
        // Two pages of tmpfs in a mount namespace of the run's own.
        {"a full disk", {"/usr/bin/unshare", "-m"},
         "mount -t tmpfs -o size=8k sysquery-test \"$dir\" || exit 77", ENOSPC},
    };
    Emulator large({"--flood=4096"});
    for (const NoRoomCase &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.prefix.empty() && geteuid() != 0) {
            std::cout << "skipped " << c.what << ": mounting a file system takes root\n";
            continue;
        }
        ScratchDirectory directory;
        std::vector<std::string> command = c.prefix;
        command.insert(command.end(),
                       {"/bin/sh", "-c",
                        "dir=$1 tty=$2 earlier=$3; " + std::string(c.setup)
                            + "; printf %s \"$earlier\" >\"$dir/records.jsonl\"; "
                              "\"$0\" --append \"$dir/records.jsonl\" \"$tty\"; status=$?; "
                              "cat \"$dir/records.jsonl\"; exit $status",
                        inventory_path(), directory.path, large.tty(), earlier_records});
        ToolRun run = run_command(command);
        if (run.status == 77 || (run.status == 1 && run.err.rfind("unshare:", 0) == 0)) {
            std::cout << "skipped " << c.what << ": no mount namespace: " << run.err;
            continue;
        }
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.err, write_failed(c.error));
        EXPECT_EQ(run.out, earlier_records);
    }
}

TEST(InventoryAppend, ARecordThatCannotBeSyncedIsCutOffAgain)
{
    SKIP_WITHOUT_STRACE();
    Emulator device({});
    ScratchFile file(earlier_records);
    ToolRun run = run_command({STRACE_EXECUTABLE, "-f", "-qq", "-o", "/dev/null", "-e",
                               "inject=fdatasync:error=EIO", "-E", "ASAN_OPTIONS=detect_leaks=0",
                               inventory_path(), "--append", file.path, device.tty()});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, write_failed(EIO));
    EXPECT_EQ(file.contents(), earlier_records);
}

// Boards plugged at once: one run each, all appending to one file. The
// test plays every board and gives all of them their last reply together,
// so that the runs write their records at the same moment: one writing in
// pieces, or without the file's lock, mixes its line with another's or
// cuts another's half-written line off as torn.
TEST(InventoryAppend, RunsAtOnceEachAddOneWholeRecord)
{
    constexpr size_t runs = 12;
    const std::string version(2000, 'v'), hash(2000, 'h');
    std::vector<std::unique_ptr<Pty>> boards;
    ScratchDirectory directory;
    std::string file = directory.at("records.jsonl");
    std::vector<pid_t> pids;
    std::vector<std::string> expected;
    for (size_t i = 0; i < runs; ++i) {
        boards.push_back(std::make_unique<Pty>());
        const std::string &tty = boards.back()->path;
        pids.push_back(start_program({inventory_path(), "--append", file, tty}, -1, -1));
        expected.push_back(inventory_record(tty, 0, version + "\n", hash + "\n") + "\n");
    }
    for (const auto &board : boards) {
        EXPECT_EQ(read_far_end(board->master, version_request.size()), version_request);
        EXPECT_TRUE(write_far_end(board->master, version + "\n"));
    }
    for (const auto &board : boards)
        EXPECT_EQ(read_far_end(board->master, hash_request.size()), hash_request);
    for (const auto &board : boards)
        EXPECT_TRUE(write_far_end(board->master, hash + "\n"));
    for (pid_t pid : pids) {
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::string> got;
    for (const std::string &line : output_lines(file_contents(file)))
        got.push_back(line + "\n");
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got.size(), runs);
    EXPECT_TRUE(got == expected) << "lines mixed or missing";
}

// A tty with no name in /dev/serial/by-id (a pty has none) is queried and
// recorded as given; without a TTY, the listing is by-id already.
TEST(InventoryByID, ATtyWithoutAStableNameIsRecordedAsGiven)
{
    Emulator device({});
    ToolRun run = run_inventory({"--by-id", device.tty()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              inventory_record(device.tty(), 0, default_version_reply, default_hash_reply) + "\n");
}

// The binary's own /dev/serial/by-id, in a mount namespace of the run's
// where /dev is a tmpfs holding the ptys and the names of a station's
// adapters: the record names the first name of the device. The names
// lead to the emulator's own link, which follows it to each new pty it
// takes after a run.
TEST(InventoryByID, AGivenTtyIsQueriedAndRecordedUnderItsFirstStableName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a mount namespace takes root";
    Emulator device({});
    ScratchDirectory directory;
    const std::string by_id = "/dev/serial/by-id/";
    ToolRun run = run_command(
        {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
         "dir=$1 tty=$2; shift 2; "
         "mount --make-rprivate / && mkdir \"$dir/dev\" && mount --rbind /dev \"$dir/dev\" "
         "&& mount -t tmpfs sysquery-test /dev && mkdir -p /dev/pts /dev/serial/by-id "
         "&& mount --rbind \"$dir/dev/pts\" /dev/pts || exit 77; "
         "for name in .usb-hidden usb-Board_2-if00 usb-Board_1-if00; do "
         "ln -s \"$tty\" /dev/serial/by-id/$name; done; "
         "ln -s ../../nowhere /dev/serial/by-id/usb-A-pulled; "
         "\"$0\" --by-id \"$tty\" && \"$0\" --by-id",
         inventory_path(), directory.path, device.tty()});
    if (run.status == 77 || (run.status == 1 && run.err.rfind("unshare:", 0) == 0))
        GTEST_SKIP() << "no mount namespace to be had: " << run.err;
    EXPECT_EQ(run.status, 2) << run.err; // the pulled adapter's record
    std::string first = by_id + "usb-Board_1-if00";
    std::string record =
        inventory_record(first, 0, default_version_reply, default_hash_reply) + "\n";
    // The given tty's record, then the default listing, which --by-id
    // leaves as it is: a pulled adapter, and the board under each of its
    // names, the second a copy.
    EXPECT_EQ(run.out,
              record
                  + inventory_record(by_id + "usb-A-pulled", 2, std::nullopt, std::nullopt,
                                     "Failed to open device", reason_for(ENOENT))
                  + "\n" + record
                  + inventory_record(by_id + "usb-Board_2-if00", 0, default_version_reply,
                                     default_hash_reply, "", "", first)
                  + "\n");
}

} // namespace
