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
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool write_all(int fd, const std::string &bytes)
{
    for (size_t sent = 0; sent < bytes.size();) {
        ssize_t written = write(fd, bytes.data() + sent, bytes.size() - sent);
        if (written < 0 && errno != EINTR)
            return false;
        if (written > 0)
            sent += static_cast<size_t>(written);
    }
    return true;
}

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

// Runs the inventory on `tty` appending to `file` through /bin/sh, after
// `setup` (shell commands: limits, signals).
ToolRun append_through_shell(const std::string &setup, const std::string &file,
                             const std::string &tty)
{
    return run_command({"/bin/sh", "-c", setup + "; exec \"$0\" --append \"$1\" \"$2\"",
                        inventory_path(), file, tty});
}

// A record of 8 KiB where the file may grow by less: a disk that fills.
TEST(InventoryAppend, ARecordThatDoesNotFitLeavesTheFileByteForByte)
{
    Emulator large({"--flood=4096"});
    ScratchFile file(earlier_records);
    // 16 blocks of 512 bytes; SIGXFSZ ignored, so that the write fails.
    ToolRun run = append_through_shell("trap '' XFSZ; ulimit -f 16", file.path, large.tty());
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, write_failed(EFBIG));
    EXPECT_EQ(file.contents(), earlier_records);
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
        EXPECT_TRUE(write_all(board->master, version + "\n"));
    }
    for (const auto &board : boards)
        EXPECT_EQ(read_far_end(board->master, hash_request.size()), hash_request);
    for (const auto &board : boards)
        EXPECT_TRUE(write_all(board->master, hash + "\n"));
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

} // namespace
