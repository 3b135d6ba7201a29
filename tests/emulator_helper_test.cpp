// The tests' handle on the emulator process: it signals and waits for its
// own child only, once, and an emulator that never came up is not left
// behind.
#include "support/emulator.h"
#include "support/run_tool.h"
#include "support/timing.h"

#include <cerrno>
#include <csignal>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Another child of the test: a stray signal or wait would reach it.
class Bystander {
public:
    // One that waits until it is killed, or one that has already exited
    // with `status` and waits to be reaped.
    static Bystander waiting() { return Bystander(-1); }
    static Bystander exited(int status) { return Bystander(status); }
    Bystander(Bystander &&other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    ~Bystander()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Still running, untouched by any signal.
    bool running() const
    {
        siginfo_t info{};
        return waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0
               && info.si_pid == 0;
    }
    // Reaps it here; its exit status, or -1 if someone else reaped it.
    int reap()
    {
        int wstatus = 0;
        pid_t got = waitpid(pid_, &wstatus, 0);
        pid_ = -1;
        return got > 0 && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    }

private:
    explicit Bystander(int status) : pid_(fork())
    {
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            while (status < 0)
                pause();
            _exit(status);
        }
        if (status >= 0) {
            // Exited, and not reaped: only a wait for any child would take it.
            siginfo_t info{};
            waitid(P_PID, id_t(pid_), &info, WEXITED | WNOWAIT);
        }
    }
    pid_t pid_;
};

TEST(EmulatorHandle, StopsOnceAndThenSignalsAndWaitsForNothing)
{
    Bystander waiting = Bystander::waiting();
    Bystander exited = Bystander::exited(7);
    {
        Emulator device({"--quiet"});
        EXPECT_EQ(device.stop(SIGTERM), 0);
        EXPECT_EQ(device.pid(), -1);
        EXPECT_EQ(device.stop(SIGKILL), Emulator::not_running);
        EXPECT_EQ(device.wait_for_exit(), Emulator::not_running);
        EXPECT_FALSE(device.signal(SIGKILL));
    }
    EXPECT_TRUE(waiting.running());
    EXPECT_EQ(exited.reap(), 7);
}

TEST(EmulatorHandle, AfterItsExitAStopSignalsAndWaitsForNothing)
{
    Bystander waiting = Bystander::waiting();
    Bystander exited = Bystander::exited(7);
    {
        Emulator device({"--runs", "1", "--quiet"});
        run_sysquery({device.tty()});
        EXPECT_EQ(device.wait_for_exit(), 0);
        EXPECT_EQ(device.stop(SIGKILL), Emulator::not_running);
    }
    EXPECT_TRUE(waiting.running());
    EXPECT_EQ(exited.reap(), 7);
}

TEST(EmulatorHandle, EmulatorThatPrintsNoTtyIsNotLeftBehind)
{
    // It refuses the option and exits with status 2: the failed start
    // reaps it, so the test has no child left.
    try {
        Emulator device({"--bogus"});
        ADD_FAILURE() << "an emulator that printed no tty came up";
    } catch (const std::runtime_error &refused) {
        EXPECT_NE(std::string(refused.what()).find("--bogus"), std::string::npos)
            << refused.what();
    }
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// What a test of a refused command line meets when the emulator takes it
// after all: a failure that says so, soon, and no emulator left running.
void run_an_emulator_that_serves() { run_emulator({"--runs", "1"}, 300); }

TEST(EmulatorHandle, CommandLineTakenThatShouldNotBeFailsAtTheDeadlineAndIsKilled)
{
    double started = steady_seconds();
    EXPECT_NONFATAL_FAILURE(run_an_emulator_that_serves(),
                            "the emulator was still running after");
    EXPECT_LT(steady_seconds() - started, time_bound(5));
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

} // namespace
