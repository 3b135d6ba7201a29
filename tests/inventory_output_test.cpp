// Where sysquery-inventory's records go when standard output fails them:
// closed, full, a disk that fills in the middle of a record, a reader
// that has gone, and a stop signal while a record is on its way. Whatever
// the reader gets ends in a whole record, and no record reaches a tty.
#include "support/device.h"
#include "support/emulator.h"
#include "support/inventory_record.h"
#include "support/line_bytes.h"
#include "support/pty.h"
#include "support/run_tool.h"
#include "support/scratch_file.h"
#include "support/start_program.h"
#include "support/timing.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string write_failed(int error)
{
    return "Failed to write output. err=" + std::string(strerror(error)) + "\n";
}

// Whether `text` is whole records only: lines of JSON objects, each with
// its line feed.
bool whole_records(const std::string &text)
{
    for (const std::string &line : output_lines(text))
        if (line.empty() || line.front() != '{' || line.back() != '}')
            return false;
    return true;
}

TEST(InventoryOutput, AClosedStandardOutputIsStatus3AndNoRecordReachesTheTty)
{
    Pty pty;
    Device device(pty);
    device.expect(version_request).send("v1\n").expect(hash_request).send("h1\n");
    device.start();
    Launch closed;
    closed.out = Stream::closed;
    ToolRun run = run_inventory({pty.path}, closed);
    device.finish();
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, write_failed(EBADF));
    // The tty was not handed the descriptor of standard output.
    EXPECT_EQ(device.received(), version_request + hash_request);
    EXPECT_EQ(unread_output(pty), "");
}

TEST(InventoryOutput, AFullStandardOutputIsStatus3AndOneMessage)
{
    Emulator one({}), two({});
    Launch full;
    full.out = Stream::full;
    ToolRun run = run_inventory({one.tty(), two.tty()}, full);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, write_failed(ENOSPC));
}

// Two devices whose records are 8 KiB each: their replies fill the
// tool's whole buffer.
struct LargeRecords {
    Emulator first{{"--flood=4096"}};
    Emulator second{{"--flood=4096"}};
    // The first device's record, as a run of its own gives it.
    std::string first_record() const { return run_inventory({first.tty()}).out; }
};

TEST(InventoryOutput, AFileLimitReachedInARecordLeavesTheFileEndingInAWholeOne)
{
    LargeRecords devices;
    std::string whole = devices.first_record();
    ASSERT_GT(whole.size(), 8192u);
    ScratchDirectory directory;
    std::string file = directory.at("records.jsonl");
    // A limit of 10,240 bytes cuts the second record's write short, as a
    // full disk does; SIGXFSZ is ignored so that the write fails instead.
    ToolRun run = run_command({"/bin/sh", "-c",
                               "file=$1; shift; trap '' XFSZ; ulimit -f 20; "
                               "exec \"$0\" \"$@\" >\"$file\"",
                               inventory_path(), file, devices.first.tty(),
                               devices.second.tty()});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, write_failed(EFBIG));
    EXPECT_EQ(file_contents(file), whole);
}

TEST(InventoryOutput, ADiskThatFillsInARecordLeavesTheFileEndingInAWholeOne)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system takes root";
    LargeRecords devices;
    std::string whole = devices.first_record();
    // Three pages of tmpfs in a mount namespace of the run's own: the
    // first record fits, the second fills the disk in its middle.
    ScratchDirectory directory;
    ToolRun run = run_command(
        {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
         "dir=$1; shift; mount -t tmpfs -o size=12k sysquery-test \"$dir\" || exit 77; "
         "\"$0\" \"$@\" >\"$dir/records.jsonl\"; status=$?; "
         "cat \"$dir/records.jsonl\"; exit $status",
         inventory_path(), directory.path, devices.first.tty(), devices.second.tty()});
    if (run.status == 77 || run.status == 1)
        GTEST_SKIP() << "no mount namespace to be had: " << run.err;
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_EQ(run.err, write_failed(ENOSPC));
    EXPECT_EQ(run.out, whole);
}

// The inventory with its standard output on a pipe of one page, which
// `reader` (the pipe's other end) empties only when the test says.
struct SlowReader {
    int reader = -1;
    pid_t pid = -1;

    explicit SlowReader(const std::vector<std::string> &ttys)
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return;
        fcntl(ends[0], F_SETPIPE_SZ, 4096);
        reader = ends[0];
        std::vector<std::string> argv{inventory_path()};
        argv.insert(argv.end(), ttys.begin(), ttys.end());
        pid = start_program(argv, ends[1], -1);
        close(ends[1]);
    }
    ~SlowReader()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(reader);
    }
    // Whether the pipe is full: the inventory is blocked in a write.
    bool full() const
    {
        int waiting = 0;
        return ioctl(reader, FIONREAD, &waiting) == 0 && waiting >= 4096;
    }
    std::string read_to_end() const
    {
        std::string all;
        char chunk[4096];
        for (ssize_t got; (got = read(reader, chunk, sizeof chunk)) > 0;)
            all.append(chunk, static_cast<size_t>(got));
        return all;
    }
    // How the run ended: the signal that ended it, or -1.
    int end_signal()
    {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }
};

TEST(InventoryOutput, AStopSignalInTheMiddleOfARecordEndsTheRunAfterIt)
{
    for (int stop : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(stop));
        LargeRecords devices;
        std::string whole = devices.first_record();
        SlowReader run({devices.first.tty(), devices.second.tty()});
        ASSERT_GT(run.pid, 0);
        // Half of the first record is in the pipe, the rest waits.
        ASSERT_TRUE(poll_until([&] { return run.full(); }, 10000));
        ASSERT_EQ(kill(run.pid, stop), 0);
        std::string got = run.read_to_end();
        EXPECT_EQ(run.end_signal(), stop);
        EXPECT_TRUE(whole_records(got)) << got.size() << " bytes";
        EXPECT_EQ(got, whole);
    }
}

TEST(InventoryOutput, AStopSignalWhileNoRecordIsDueEndsTheRunAtOnce)
{
    Pty silent; // a device that never answers
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    pid_t pid = start_program({inventory_path(), "--timeout=20", silent.path}, out[1], -1);
    close(out[1]);
    ASSERT_GT(pid, 0);
    // The request has come: the run waits for the reply.
    EXPECT_EQ(read_far_end(silent.master, version_request.size()), version_request);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    bool ended = poll_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 1000);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    char byte;
    EXPECT_EQ(read(out[0], &byte, 1), 0) << "something was written";
    close(out[0]);
}

// How a program ended whose standard output is a pipe with no reader, with
// SIGPIPE at its default or ignored, as the caller leaves it.
struct PipeEnd {
    int signal = -1; // that ended it, or -1
    int status = -1; // its exit status, if it exited
    std::string err;
};

PipeEnd run_into_a_pipe_without_reader(const std::vector<std::string> &argv, bool ignored)
{
    int out[2], err[2];
    PipeEnd end;
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return end;
    close(out[0]);
    struct sigaction given = {}, before = {};
    given.sa_handler = ignored ? SIG_IGN : SIG_DFL;
    sigaction(SIGPIPE, &given, &before);
    pid_t pid = start_program(argv, out[1], err[1]);
    sigaction(SIGPIPE, &before, nullptr);
    close(out[1]);
    close(err[1]);
    char chunk[512];
    for (ssize_t got; (got = read(err[0], chunk, sizeof chunk)) > 0;)
        end.err.append(chunk, static_cast<size_t>(got));
    close(err[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
        end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
        end.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return end;
}

// What both manuals say: the default SIGPIPE ends the program, silently,
// as it ends any program in a pipeline whose reader is done; with SIGPIPE
// ignored the write fails and the status is 3.
TEST(InventoryOutput, APipeWhoseReaderHasGoneEndsTheRunBySigpipeOrWithStatus3)
{
    Emulator device({});
    for (const std::string &program : {std::string(inventory_path()),
                                       std::string(sysquery_path())}) {
        SCOPED_TRACE(program);
        PipeEnd by_default = run_into_a_pipe_without_reader({program, device.tty()}, false);
        EXPECT_EQ(by_default.signal, SIGPIPE);
        EXPECT_EQ(by_default.err, "");
        PipeEnd ignored = run_into_a_pipe_without_reader({program, device.tty()}, true);
        EXPECT_EQ(ignored.signal, -1);
        EXPECT_EQ(ignored.status, 3);
        EXPECT_EQ(ignored.err, write_failed(EPIPE));
    }
}

} // namespace
