// The shared records file of --append, in the inventory's own process:
// whatever tail a run before left (nothing, whole records, a line torn by
// a power cut), one record added leaves the whole records and then it.
#include "output.h"

#include "support/scratch_file.h"
#include "support/timing.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string record = "{\"tty\":\"/dev/ttyACM0\",\"status\":0}\n";

// A torn line longer than the pieces the tail is read back in.
std::string long_torn_line() { return "{\"tty\":\"" + std::string(10000, 'x'); }

struct TailCase {
    const char *what;
    std::string before;
    std::string whole; // what of `before` is kept
};

TEST(InventoryRecordsFile, ATornLastLineIsCutOffBeforeTheRecord)
{
    const std::string earlier = "{\"tty\":\"a\",\"status\":0}\n{\"tty\":\"b\",\"status\":2}\n";
    // Whole records of 4,096 bytes: the last line feed ends a piece.
    const std::string piece_sized = std::string(4095, ' ') + "\n";
    const TailCase cases[] = {
        {"an empty file", "", ""},
        {"whole records", earlier, earlier},
        {"whole records and a torn one", earlier + "{\"tty\":\"c\",\"sta", earlier},
        {"a torn line alone", "{\"tty\":\"c\",\"sta", ""},
        {"a torn line longer than a piece alone", long_torn_line(), ""},
        {"whole records and a torn line longer than a piece", earlier + long_torn_line(),
         earlier},
        {"a torn line just after a piece's end", piece_sized + "{\"t", piece_sized},
        {"a torn line of a piece's size", earlier + std::string(4096, 'x'), earlier},
        {"a blank line", "\n", "\n"},
    };
    for (const TailCase &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFile file(c.before);
        int fd = open_records_file(file.path.c_str());
        ASSERT_GE(fd, 0) << strerror(errno);
        EXPECT_TRUE(append_whole(fd, record.data(), record.size())) << strerror(errno);
        close(fd);
        EXPECT_EQ(file.contents(), c.whole + record);
    }
}

TEST(InventoryRecordsFile, AMissingFileIsCreatedWithTheUmasksMode)
{
    ScratchDirectory directory;
    std::string path = directory.at("records.jsonl");
    mode_t before = umask(027);
    int fd = open_records_file(path.c_str());
    umask(before);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_TRUE(append_whole(fd, record.data(), record.size()));
    close(fd);
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(file_contents(path), record);
}

// A run that held the file before this one took it: the record waits for
// the lock, and a line that was torn only while the other run wrote it is
// whole by the time the record is added.
TEST(InventoryRecordsFile, TheRecordWaitsForTheFilesLock)
{
    ScratchFile file("");
    int other = open(file.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    ASSERT_EQ(write(other, "{\"tty\":", 7), 7);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = open_records_file(file.path.c_str());
        _exit(fd >= 0 && append_whole(fd, record.data(), record.size()) ? 0 : 1);
    }
    // The child is blocked in its flock: the system call it is in, or,
    // where qemu-user runs the cross-built suite and the kernel sees the
    // host's call numbers, where the kernel has it wait.
    std::string proc = "/proc/" + std::to_string(child);
    std::string in_flock = std::to_string(SYS_flock) + " ";
    EXPECT_TRUE(poll_until(
        [&] {
            return file_contents(proc + "/syscall").rfind(in_flock, 0) == 0
                   || file_contents(proc + "/wchan").find("lock_inode_wait") != std::string::npos;
        },
        10000));
    ASSERT_EQ(write(other, "\"x\"}\n", 5), 5);
    ASSERT_EQ(flock(other, LOCK_UN), 0);
    close(other);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(file.contents(), "{\"tty\":\"x\"}\n" + record);
}

} // namespace
