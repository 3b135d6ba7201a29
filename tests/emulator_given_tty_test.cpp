// The device emulator on a tty it did not make (--tty): the test makes a
// pseudo-terminal, gives the emulator its slave, and plays the far end of
// the line on the master, as the host of a USB gadget or the other end of
// a null-modem cable would.
#include "support/emulator.h"
#include "support/line_bytes.h"
#include "support/pty.h"
#include "support/timing.h"

#include <gtest/gtest.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

// The version request as a terminal program sends it, with a carriage
// return before the line feed.
const std::string requests = version_request_text + "\r\n" + hash_request;
const std::string replies = default_version_reply + default_hash_reply;

TEST(EmulatorOnAGivenTty, AnswersTheFarEndsRequestsOnARawLineAndEndsAfterItsRun)
{
    Pty line;
    make_cooked(line.slave);
    Emulator device({"--runs", "1", "--tty", line.path});
    EXPECT_EQ(device.tty(), line.path);
    // Raw for the device's side, at the speed the line had.
    termios tio = line.attributes();
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B9600));

    // The version request ends in CR LF, as a driver's onlcr sends it.
    ASSERT_EQ(write(line.master, requests.data(), requests.size()),
              ssize_t(requests.size()));
    EXPECT_EQ(read_far_end(line.master, replies.size()), replies);
    EXPECT_EQ(device.wait_for_exit(), 0);
    std::string log = device.log();
    EXPECT_NE(log.find(" tty " + line.path + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" recv " + version_request_text + "\\r\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find(" line 9600 8N1\n"), std::string::npos) << log;
}

TEST(EmulatorOnAGivenTty, DeviceAnsweringInPiecesArrivesWholeAtTheFarEnd)
{
    Pty line;
    Emulator device({"--tty", line.path, "--pieces", "3", "--piece-gap", "50"});
    for (int run = 0; run < 3; ++run) {
        ASSERT_EQ(write(line.master, requests.data(), requests.size()),
                  ssize_t(requests.size()));
        EXPECT_EQ(read_far_end(line.master, replies.size()), replies) << "run " << run;
    }
}

TEST(EmulatorOnAGivenTty, HangUpOfItsTtyEndsItWithStatusOne)
{
    Pty line;
    Emulator device({"--tty", line.path});
    line.hang_up();
    EXPECT_EQ(device.wait_for_exit(), 1);
    EXPECT_NE(device.log().find(" the tty was hung up\n"), std::string::npos)
        << device.log();
}

TEST(EmulatorOnAGivenTty, PathThatIsNotATerminalIsRefusedWithStatusOne)
{
    EmulatorExit refused = run_emulator({"--tty", "/dev/null"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("/dev/null"), std::string::npos) << refused.err;
}

} // namespace
