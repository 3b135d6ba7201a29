// The line set-up on real pseudo-terminals: what config_serial_port
// changes, what it leaves as the tty had it, and how it fails.
#include "serial/serial.h"
#include "support/pty.h"
#include "support/run_tool.h"
#include "support/syscall_script.h"
#include "support/timing.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

constexpr tcflag_t changed_local_bits = ICANON | ECHO;

// Everything of a termios record that the set-up must leave alone.
void expect_untouched(const termios &before, const termios &after)
{
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
    EXPECT_EQ(before.c_cflag & ~CBAUD, after.c_cflag & ~CBAUD);
    EXPECT_EQ(before.c_lflag & ~changed_local_bits, after.c_lflag & ~changed_local_bits);
    EXPECT_EQ(before.c_line, after.c_line);
    for (int i = 0; i < NCCS; ++i) {
        if (i != VMIN && i != VTIME) {
            EXPECT_EQ(before.c_cc[i], after.c_cc[i]) << "control character " << i;
        }
    }
}

void expect_line_mode(const termios &tio)
{
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B115200));
    EXPECT_EQ(cfgetispeed(&tio), speed_t(B115200));
    EXPECT_EQ(tio.c_lflag & changed_local_bits, 0u);
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 2);
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST(LineSetup, CookedTtyBecomesTheDeviceLineModeAndKeepsEverythingElse)
{
    Pty pty;
    make_cooked(pty.slave);
    termios before = pty.attributes();
    ASSERT_TRUE(before.c_lflag & ISIG);
    ASSERT_TRUE(before.c_iflag & ICRNL);

    ASSERT_EQ(config_serial_port(pty.slave, B115200), 0);

    termios after = pty.attributes();
    expect_line_mode(after);
    expect_untouched(before, after);
    EXPECT_TRUE(after.c_lflag & ISIG);
    EXPECT_TRUE(after.c_iflag & ICRNL);
}

TEST(LineSetup, OtherReadTimingBecomesNoMinimumAndTwoTenths)
{
    Pty pty;
    termios tio = pty.attributes();
    tio.c_lflag &= ~ICANON;
    tio.c_cc[VMIN] = 5;
    tio.c_cc[VTIME] = 10;
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &tio), 0);

    ASSERT_EQ(config_serial_port(pty.slave, B115200), 0);
    expect_line_mode(pty.attributes());
}

TEST(LineSetup, SettingUpTwiceLeavesWhatOnceLeaves)
{
    Pty pty;
    make_cooked(pty.slave);
    ASSERT_EQ(config_serial_port(pty.slave, B115200), 0);
    termios once = pty.attributes();
    ASSERT_EQ(config_serial_port(pty.slave, B115200), 0);
    termios twice = pty.attributes();
    EXPECT_EQ(memcmp(&once, &twice, sizeof once), 0);
}

TEST(LineSetup, BytesTheDeviceSentBeforeTheSetUpAreDiscarded)
{
    Pty pty;
    make_cooked(pty.slave);
    ASSERT_EQ(write(pty.master, "stale\n", 6), 6);
    ASSERT_TRUE(wait_for_input(pty.slave, 2000));

    ASSERT_EQ(config_serial_port(pty.slave, B115200), 0);

    ASSERT_EQ(write(pty.master, "fresh\n", 6), 6);
    char got[32] = {};
    ASSERT_TRUE(wait_for_input(pty.slave, 2000));
    ASSERT_EQ(read(pty.slave, got, sizeof got), 6);
    EXPECT_STREQ(got, "fresh\n");
}

TEST(LineSetup, ReadOnASilentLineReturnsNothingAfterAboutTwoTenths)
{
    Pty pty;
    ASSERT_EQ(config_serial_port(pty.slave, B115200), 0);
    char byte;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(read(pty.slave, &byte, 1), 0);
    double waited = seconds_since(start);
    EXPECT_GT(waited, 0.15);
    EXPECT_LT(waited, time_bound(1.0));
}

TEST(LineSetup, RefusedApplyStepGetsTheTcsetattrDiagnostic)
{
    Pty pty;
    watch_descriptor(pty.slave);
    fail_next_tcsetattr(EIO);

    int result = 0;
    Captured output = capture_output([&] { result = config_serial_port(pty.slave, B115200); });

    EXPECT_EQ(result, -1);
    EXPECT_EQ(output.err, std::string("tcsetattr failed. err=") + strerror(EIO) + "\n");
    EXPECT_EQ(output.out, "");
    watch_descriptor(-1);
}
