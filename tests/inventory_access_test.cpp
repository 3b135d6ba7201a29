// sysquery-inventory and the other programs on a station's ttys: a tty
// locked by another program is left alone, one being queried cannot be
// opened by a program that takes no lock, and arguments that lead to one
// tty query it once. And the reason beside every failure, with the errno
// the kernel or an injected fault gave.
#include "support/device.h"
#include "support/emulator.h"
#include "support/inventory_record.h"
#include "support/line_bytes.h"
#include "support/pty.h"
#include "support/run_tool.h"
#include "support/scratch_file.h"
#include "support/timing.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string locked_message = "Device locked by another program";

// Another program that holds the tty's lock, as a terminal program or a
// serial library in exclusive mode does: a child process with the tty
// open and flock'ed until the test ends it.
class LockHolder {
public:
    explicit LockHolder(const std::string &tty)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            char said = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            if (write(ready[1], &said, 1) != 1)
                _exit(1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char said = 'n';
        holds_ = pid_ > 0 && read(ready[0], &said, 1) == 1 && said == 'y';
        close(ready[0]);
    }
    ~LockHolder()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool holds() const { return holds_; }

private:
    pid_t pid_ = -1;
    bool holds_ = false;
};

TEST(InventoryExclusiveAccess, ATtyLockedByAnotherProgramIsLeftAloneWithAStatusOfItsOwn)
{
    Pty pty;
    // Without echo, so that what the device says comes back to it only
    // if the inventory sends something.
    termios quiet = pty.attributes();
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &quiet), 0);
    termios before = pty.attributes();
    // The device has said something that the other program has yet to
    // read: it must still be there for it afterwards.
    ASSERT_EQ(write(pty.master, "hello\n", 6), 6);
    ASSERT_TRUE(wait_for_input(pty.slave, time_bound_ms(5000)));
    LockHolder other(pty.path);
    ASSERT_TRUE(other.holds());
    Emulator answering({});

    ToolRun run = run_inventory({pty.path, answering.tty()});
    EXPECT_EQ(run.out, inventory_record(pty.path, 75, std::nullopt, std::nullopt, locked_message,
                                        reason_for(EWOULDBLOCK))
                           + "\n"
                           + inventory_record(answering.tty(), 0, default_version_reply,
                                              default_hash_reply)
                           + "\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "");
    // Not a byte sent, none taken, and the line as it was.
    EXPECT_EQ(unread_output(pty), "");
    char waiting[16] = {};
    EXPECT_EQ(read(pty.slave, waiting, sizeof waiting), 6);
    EXPECT_STREQ(waiting, "hello\n");
    termios after = pty.attributes();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
}

// Whether a tty's exclusive flag keeps this process out: it does unless
// the process may administer the system (root, and not root of a user
// namespace of its own, as a package build's may be).
bool exclusive_flag_stops_us()
{
    Pty pty;
    if (ioctl(pty.slave, TIOCEXCL) != 0)
        return false;
    int fd = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    bool stopped = fd < 0 && errno == EBUSY;
    if (fd >= 0)
        close(fd);
    ioctl(pty.slave, TIOCNXCL);
    return stopped;
}

// The inventory on `pty`, whose device answers "v1" and "h1"; `meanwhile`
// runs while the inventory waits for the version. The run must be whole.
void query_with_a_visitor(Pty &pty, const std::function<void()> &meanwhile)
{
    Device device(pty);
    device.expect(version_request)
        .wait_until([&] {
            meanwhile();
            return true;
        })
        .send("v1\n")
        .expect(hash_request)
        .send("h1\n");
    device.start();
    ToolRun run = run_inventory({pty.path});
    device.finish();
    EXPECT_EQ(device.failures(), "");
    EXPECT_EQ(run.out, inventory_record(pty.path, 0, "v1\n", "h1\n") + "\n");
}

TEST(InventoryExclusiveAccess, TheLockIsHeldForTheWholeQueryAndLetGoAfter)
{
    Pty pty;
    // A second inventory on the same tty, while the first waits for its
    // reply, finds the tty locked.
    std::string tried_during;
    query_with_a_visitor(pty, [&] { tried_during = run_inventory({pty.path}).out; });
    // Root opens it in spite of the exclusive flag, and meets the lock.
    EXPECT_EQ(tried_during,
              (!exclusive_flag_stops_us()
                   ? inventory_record(pty.path, 75, std::nullopt, std::nullopt, locked_message,
                                      reason_for(EWOULDBLOCK))
                   : inventory_record(pty.path, 2, std::nullopt, std::nullopt,
                                      "Failed to open device", reason_for(EBUSY)))
                  + "\n");
    // Once it has ended, the lock is free again.
    int fd = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
}

// What a program that takes no lock gets when it opens `tty`: 0 or the
// errno. As root it would get in anyway (the exclusive flag does not stop
// a process with CAP_SYS_ADMIN), so it runs as nobody then; a process the
// flag stops already opens it as it is. The child
// says it on a pipe and ends in an exec of true(1): a memory checker
// running the test would otherwise check, and fault, the copy of the
// test's memory that the child is, a device thread's stack and all.
int open_as_a_plain_user(const std::string &tty)
{
    const bool privileged = !exclusive_flag_stops_us();
    int said[2];
    if (pipe(said) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        int error = 0;
        if (privileged && (setgroups(0, nullptr) != 0 || setgid(65534) != 0
                               || setuid(65534) != 0))
            error = -2;
        else if (open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) < 0)
            error = errno;
        if (write(said[1], &error, sizeof error) != sizeof error)
            _exit(1);
        execl("/bin/true", "true", static_cast<char *>(nullptr));
        _exit(0);
    }
    close(said[1]);
    int error = -1;
    if (child < 0 || read(said[0], &error, sizeof error) != sizeof error)
        error = -1;
    close(said[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return error;
}

TEST(InventoryExclusiveAccess, AProgramThatOpensTheTtyDuringTheQueryIsRefused)
{
    Pty pty;
    // Anyone may open it, but for the flag.
    ASSERT_EQ(chmod(pty.path.c_str(), 0666), 0);
    ASSERT_EQ(open_as_a_plain_user(pty.path), 0);
    int during = -1;
    query_with_a_visitor(pty, [&] { during = open_as_a_plain_user(pty.path); });
    EXPECT_EQ(during, EBUSY);
    // The test's own descriptor kept the tty: the flag went with the
    // inventory's close, and the tty is open to all again.
    EXPECT_EQ(open_as_a_plain_user(pty.path), 0);
}

struct DuplicateCase {
    const char *what;
    // The arguments, "TTY" standing for the device's path and "LINK" for a
    // link to it, "BYID" for a relative one in a by-id-like directory.
    std::vector<std::string> arguments;
};

TEST(InventoryExclusiveAccess, ArgumentsThatLeadToOneTtyQueryItOnceAndSaySo)
{
    const std::vector<DuplicateCase> cases = {
        {"one path three times", {"TTY", "TTY", "TTY"}},
        {"a link, then its target", {"LINK", "TTY"}},
        {"the tty, then a by-id name for it", {"TTY", "BYID"}},
        {"a by-id name, another tty, then the tty", {"BYID", "OTHER", "TTY"}},
    };
    for (const DuplicateCase &c : cases) {
        SCOPED_TRACE(c.what);
        Pty pty;
        Emulator other({});
        ScratchDirectory directory;
        ASSERT_EQ(symlink(pty.path.c_str(), directory.at("link").c_str()), 0);
        ASSERT_EQ(mkdir(directory.at("by-id").c_str(), 0755), 0);
        // As udev makes them, relative; ".." past the root stays there.
        std::string relative = "../../../../../../../../../.." + pty.path;
        ASSERT_EQ(symlink(relative.c_str(), directory.at("by-id/usb-Board_0001-if00").c_str()), 0);
        std::vector<std::string> arguments;
        for (const std::string &argument : c.arguments)
            arguments.push_back(argument == "TTY"     ? pty.path
                                : argument == "LINK"  ? directory.at("link")
                                : argument == "BYID"  ? directory.at("by-id/usb-Board_0001-if00")
                                                      : other.tty());
        // One query, and a device that would take a second one for a
        // fault.
        Device device(pty);
        device.expect(version_request).send("v1\n").expect(hash_request).send("h1\n");
        device.start();
        ToolRun run = run_inventory(arguments);
        device.finish();
        EXPECT_EQ(device.failures(), "");
        EXPECT_EQ(device.received(), version_request + hash_request);
        EXPECT_EQ(run.status, 0) << run.err;
        std::string expected, first;
        for (const std::string &argument : arguments) {
            if (argument == other.tty()) {
                expected += inventory_record(argument, 0, default_version_reply,
                                             default_hash_reply)
                            + "\n";
                continue;
            }
            expected += inventory_record(argument, 0, "v1\n", "h1\n", "", "", first) + "\n";
            if (first.empty())
                first = argument;
        }
        EXPECT_EQ(run.out, expected);
    }
}

TEST(InventoryExclusiveAccess, ACopyOfAFailedRecordKeepsItsStatusAndReason)
{
    // A file of the test's own that is no tty: /dev/null would be locked
    // now and then by another program running the inventory on it.
    ScratchFile no_tty("");
    const std::string &path = no_tty.path;
    ToolRun run = run_inventory({"/nonexistent/tty", path, path});
    std::string null_error = "tcgetattr failed. err=" + std::string(strerror(ENOTTY))
                             + "\nFailed to config serial port";
    EXPECT_EQ(run.out,
              inventory_record("/nonexistent/tty", 2, std::nullopt, std::nullopt,
                               "Failed to open device", reason_for(ENOENT))
                  + "\n"
                  + inventory_record(path, 2, std::nullopt, std::nullopt, null_error,
                                     reason_for(ENOTTY))
                  + "\n"
                  + inventory_record(path, 2, std::nullopt, std::nullopt, null_error,
                                     reason_for(ENOTTY), path)
                  + "\n");
    EXPECT_EQ(run.status, 2);
}

// sysquery-inventory on `tty` with a fault injected into system calls on
// that path, in every thread.
ToolRun run_inventory_with_fault(const std::string &tty, const std::string &inject)
{
    return run_command({STRACE_EXECUTABLE, "-f", "-qq", "-o", "/dev/null", "-P", tty, "-e",
                        "inject=" + inject, "-E", "ASAN_OPTIONS=detect_leaks=0",
                        inventory_path(), tty});
}

struct FaultCase {
    const char *what;
    const char *inject;
    int status;
    std::string error;
    int reason;
};

TEST(InventoryReasons, EveryFailureNamesItsErrno)
{
    SKIP_WITHOUT_STRACE();
    const std::string io = strerror(EIO);
    const std::vector<FaultCase> cases = {
        {"the open, without the dialout group", "openat:error=EACCES", 2,
         "Failed to open device", EACCES},
        {"the open of a busy port", "openat:error=EBUSY", 2, "Failed to open device",
         EBUSY},
        // Every ioctl fails: the exclusive flag's is let go, and the
        // set-up's first says why.
        {"the set-up", "ioctl:error=EIO", 2,
         "tcgetattr failed. err=" + io + "\nFailed to config serial port", EIO},
        {"each read", "read:error=EIO", 0,
         "failed read " + io + "\nfailed read " + io, EIO},
        {"each write", "write:error=EIO", 0,
         "Failed write buffer. err=" + io + "\nFailed write buffer. err=" + io, EIO},
    };
    for (const FaultCase &c : cases) {
        Emulator device({});
        ToolRun run = run_inventory_with_fault(device.tty(), c.inject);
        EXPECT_EQ(run.out, inventory_record(device.tty(), c.status, std::nullopt, std::nullopt,
                                            c.error, reason_for(c.reason))
                               + "\n")
            << c.what;
        EXPECT_EQ(run.status, c.status == 0 ? 0 : 2) << c.what << ": " << run.err;
    }
}

// A board pulled while its hash reply is awaited: the hang-up comes
// before the read of the reply begins (the request's write is held back
// a second after it has gone out), so the read ends at once as silence,
// no call failing, and the record still says why the reply is empty.
TEST(InventoryReasons, ABoardPulledBeforeItsReplyIsRecordedAsHungUp)
{
    SKIP_WITHOUT_STRACE();
    Pty pty;
    Device device(pty);
    device.expect(version_request).send("v1\n").expect(hash_request).hang_up();
    device.start();
    ToolRun run = run_inventory_with_fault(pty.path, "write:delay_exit=1000000:when=2");
    device.finish();
    EXPECT_EQ(device.failures(), "");
    EXPECT_EQ(run.out, inventory_record(pty.path, 0, "v1\n", "", "Line hung up", reason_for(EIO))
                           + "\n");
    EXPECT_EQ(run.status, 0) << run.err;
}

} // namespace
