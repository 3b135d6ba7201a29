// Recording a device through the emulator (--record FILE --through TTY),
// the test playing the device on the master of a pty of its own and the
// tool on the emulator's tty: the device is given the line the run asked
// for, before each request, and keeps its own modem control; what the
// device sends before a run's first request reaches the run unrecorded;
// a run that begins while another is recorded takes the recording over;
// the file at FILE stays as it was until the recording is whole; and a
// device that hangs up right after its answer has that answer read first.
#include "support/device.h"
#include "support/emulator.h"
#include "support/line_bytes.h"
#include "support/pty.h"
#include "support/recordings.h"
#include "support/run_tool.h"
#include "support/scratch_file.h"
#include "support/timing.h"
#include "support/tty_client.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

bool write_all(int fd, const std::string &bytes)
{
    return write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

// The tool's line: raw, at `speed`, with the frame bits `frame` and no
// modem control of its own. A pseudo-terminal keeps only the stop bits
// of a frame (it makes every character 8 bits without parity), so they
// are the frame the tests can see handed on.
bool set_tool_line(int fd, speed_t speed, tcflag_t frame)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSTOPB | CLOCAL | CRTSCTS);
    tio.c_cflag |= frame | HUPCL;
    cfsetospeed(&tio, speed);
    cfsetispeed(&tio, speed);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

std::vector<std::string> texts_of(const std::vector<LogEvent> &events)
{
    std::vector<std::string> texts;
    for (const LogEvent &e : events)
        texts.push_back(e.text);
    return texts;
}

TEST(RecordingThroughADevice, DeviceGetsTheRunsLineBeforeEachRequestAndKeepsItsModemControl)
{
    ScratchDirectory dir;
    Pty line;
    // The port's own modem control, as its owner set it.
    termios port = line.attributes();
    port.c_cflag = (port.c_cflag | CLOCAL | CRTSCTS) & ~HUPCL;
    ASSERT_EQ(tcsetattr(line.slave, TCSANOW, &port), 0);
    Emulator recorder({"--record", dir.at("device.tsv"), "--through", line.path, "--runs", "1"});
    TtyClient tool(recorder.tty());
    ASSERT_TRUE(set_tool_line(tool.fd, B9600, CSTOPB));
    ASSERT_TRUE(tool.flush_input());
    ASSERT_TRUE(tool.send(version_request));
    ASSERT_EQ(read_far_end(line.master, version_request.size()), version_request);
    termios device = line.attributes();
    EXPECT_EQ(cfgetospeed(&device), speed_t(B9600));
    EXPECT_EQ(device.c_cflag & CSTOPB, tcflag_t(CSTOPB));
    EXPECT_EQ(device.c_cflag & (CLOCAL | CRTSCTS | HUPCL), tcflag_t(CLOCAL | CRTSCTS));
    EXPECT_EQ(device.c_lflag & (ICANON | ECHO | ISIG), 0u);
    ASSERT_TRUE(write_all(line.master, "v\n"));
    EXPECT_EQ(tool.read_line(), "v\n");

    // The tool changes its line in the middle of the run.
    ASSERT_TRUE(set_tool_line(tool.fd, B57600, 0));
    ASSERT_TRUE(tool.send(hash_request));
    ASSERT_EQ(read_far_end(line.master, hash_request.size()), hash_request);
    device = line.attributes();
    EXPECT_EQ(cfgetospeed(&device), speed_t(B57600));
    EXPECT_EQ(device.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(device.c_cflag & (CLOCAL | CRTSCTS | HUPCL), tcflag_t(CLOCAL | CRTSCTS));
    ASSERT_TRUE(write_all(line.master, "h\n"));
    EXPECT_EQ(tool.read_line(), "h\n");
    tool.leave();
    ASSERT_EQ(recorder.wait_for_exit(), 0) << recorder.log();

    std::vector<LogEvent> recording = parse_log_events(file_contents(dir.at("device.tsv")));
    EXPECT_EQ(texts_of(events_named(recording, "line")),
              (std::vector<std::string>{"line 9600 8N2", "line 57600 8N1"}));
    // Each line event comes before the request sent on with it.
    std::vector<std::string> order;
    for (const LogEvent &e : recording)
        if (e.event == "line" || e.event == "recv")
            order.push_back(e.event);
    EXPECT_EQ(order, (std::vector<std::string>{"line", "recv", "line", "recv"}));
    EXPECT_EQ(events_named(recording, "end").at(0).text, "the run ended: the tool's tty closed");
}

TEST(RecordingThroughADevice, DeviceThatTalksBeforeItIsAskedIsHeardButNotRecorded)
{
    ScratchDirectory dir;
    Pty line;
    termios raw = line.attributes();
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(line.slave, TCSANOW, &raw), 0);
    // Waiting on the line before the recorder opened it: discarded.
    ASSERT_TRUE(write_all(line.master, "stale bytes\n"));
    Emulator recorder({"--record", dir.at("device.tsv"), "--through", line.path, "--runs", "1",
                       "--log-format=tsv"});
    // With no run yet, nobody takes what the device says.
    ASSERT_TRUE(write_all(line.master, "noise\n"));
    EXPECT_EQ(recorder.await_event("drop").text,
              "6 bytes from the device, and no run to take them");

    TtyClient tool(recorder.tty());
    ASSERT_TRUE(tool.flush_input());
    ASSERT_EQ(recorder.await_event("start").event, "start");
    // Before the run's first request: sent on, not recorded.
    ASSERT_TRUE(write_all(line.master, "boot banner\n"));
    EXPECT_EQ(tool.read_line(), "boot banner\n");
    ASSERT_TRUE(tool.send(version_request));
    ASSERT_EQ(read_far_end(line.master, version_request.size()), version_request);
    ASSERT_TRUE(write_all(line.master, "v\n"));
    EXPECT_EQ(tool.read_line(), "v\n");
    tool.leave();
    ASSERT_EQ(recorder.wait_for_exit(), 0) << recorder.log();

    std::vector<LogEvent> sent =
        events_named(parse_log_events(file_contents(dir.at("device.tsv"))), "sent");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, "v\\n");
}

TEST(RecordingThroughADevice, RunThatBeginsWhileAnotherIsRecordedTakesTheRecordingOver)
{
    ScratchDirectory dir;
    Pty line;
    Emulator recorder({"--record", dir.at("device.tsv"), "--through", line.path});
    TtyClient first(recorder.tty());
    ASSERT_TRUE(first.flush_input());
    ASSERT_TRUE(first.send(version_request));
    ASSERT_EQ(read_far_end(line.master, version_request.size()), version_request);
    ASSERT_TRUE(write_all(line.master, "first\n"));
    EXPECT_EQ(first.read_line(), "first\n");

    TtyClient second(recorder.tty());
    ASSERT_NE(second.tty(), first.tty());
    ASSERT_TRUE(second.flush_input());
    ASSERT_TRUE(second.send(version_request));
    ASSERT_EQ(read_far_end(line.master, version_request.size()), version_request);
    ASSERT_TRUE(write_all(line.master, "second\n"));
    EXPECT_EQ(second.read_line(), "second\n");
    // The first run's request still reaches the device; what the device
    // sends goes to the run that began last.
    ASSERT_TRUE(first.send(hash_request));
    ASSERT_EQ(read_far_end(line.master, hash_request.size()), hash_request);
    ASSERT_TRUE(write_all(line.master, "late\n"));
    EXPECT_EQ(second.read_line(), "late\n");
    EXPECT_EQ(recorder.stop(SIGTERM), 0) << recorder.log();

    std::vector<LogEvent> recording = parse_log_events(file_contents(dir.at("device.tsv")));
    EXPECT_EQ(events_named(recording, "start").size(), 2u);
    EXPECT_EQ(texts_of(events_named(recording, "end")),
              (std::vector<std::string>{"the run ended: another run began",
                                        "the run ended: the recording ended"}));
    EXPECT_EQ(piece_sizes(recording), (std::vector<std::vector<size_t>>{{6}, {7, 5}}));
}

TEST(RecordingThroughADevice, RecordingAlreadyAtThePathStaysWholeUntilTheNewOneIsInPlace)
{
    ScratchDirectory dir;
    const std::string file = dir.at("device.tsv");
    ScratchFile old_one("the recording of last week\n");
    ASSERT_EQ(rename(old_one.path.c_str(), file.c_str()), 0);
    Pty line;
    Device device(line);
    for (int run = 0; run < 2; ++run)
        device.expect(version_request).send("v\n").expect(hash_request).send("h\n");
    device.start();
    Emulator recorder({"--record", file, "--through", line.path, "--runs", "2"});
    {
        TtyClient tool(recorder.tty());
        EXPECT_EQ(tool.run(), "v\nh\n");
    }
    // The first run is written beside the file, which is left as it was.
    auto first_run_written = [&] {
        for (const std::string &name : names_in(dir.path))
            if (name != "device.tsv"
                && file_contents(dir.at(name)).find("the run ended") != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(poll_until(first_run_written, 5000)) << recorder.log();
    EXPECT_EQ(file_contents(file), "the recording of last week\n");
    {
        TtyClient tool(recorder.tty());
        EXPECT_EQ(tool.run(), "v\nh\n");
    }
    ASSERT_EQ(recorder.wait_for_exit(), 0) << recorder.log();
    device.finish();
    EXPECT_EQ(device.failures(), "");
    EXPECT_EQ(events_named(parse_log_events(file_contents(file)), "end").size(), 2u);
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"device.tsv"});
}

TEST(RecordingThroughADevice, DeviceThatHangsUpRightAfterItsAnswerHasTheAnswerReadFirst)
{
    ScratchDirectory dir;
    Pty line;
    Device device(line);
    // Handed over before the hang-up: a pseudo-terminal's hang-up throws
    // away what its slave has not read yet, as a UART's would not.
    device.expect(version_request).deliver("last words\n").hang_up();
    device.start();
    // A slow line: the answer is still going out when the device hangs up.
    Emulator recorder({"--record", dir.at("device.tsv"), "--through", line.path,
                       "--line-rate", "1200"});
    TtyClient tool(recorder.tty());
    ASSERT_TRUE(tool.flush_input());
    ASSERT_TRUE(tool.send(version_request));
    EXPECT_EQ(tool.read_line(), "last words\n");
    EXPECT_TRUE(tool.hung_up());
    EXPECT_EQ(recorder.wait_for_exit(), 0) << recorder.log();
    device.finish();
    std::vector<LogEvent> recording = parse_log_events(file_contents(dir.at("device.tsv")));
    EXPECT_EQ(piece_sizes(recording), std::vector<std::vector<size_t>>{{11}});
    EXPECT_EQ(events_named(recording, "hangup").size(), 1u);
}

// A recording that cannot be made: status 1 before anything is served,
// and a message that names the path.
struct UnrecordableCase {
    const char *what;
    std::string file, through;
    std::string named;
    friend std::ostream &operator<<(std::ostream &out, const UnrecordableCase &c)
    {
        return out << c.what;
    }
};

TEST(RecordingThroughADevice, DeviceOrFileThatCannotBeHadEndsWithStatusOne)
{
    ScratchDirectory dir;
    ScratchFile not_a_tty("plain\n");
    Pty line;
    const std::vector<UnrecordableCase> cases = {
        {"no device there", dir.at("a.tsv"), dir.at("ttyUSB9"), dir.at("ttyUSB9")},
        {"a device that is no tty", dir.at("a.tsv"), not_a_tty.path, not_a_tty.path},
        {"a file in no directory", dir.at("gone/a.tsv"), line.path, dir.at("gone/a.tsv")},
    };
    for (const UnrecordableCase &c : cases) {
        EmulatorExit refused = run_emulator({"--record", c.file, "--through", c.through});
        EXPECT_EQ(refused.status, 1) << c << ": " << refused.err;
        EXPECT_EQ(refused.out, "") << c;
        EXPECT_NE(refused.err.find(c.named), std::string::npos) << c << ": " << refused.err;
    }
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{});
}

} // namespace
