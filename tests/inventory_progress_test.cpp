// sysquery-inventory's progress line: on a terminal one line on standard
// error, drawn again in place as the devices finish and cleared at the
// end, with nothing else on it; where standard error is a pipe, nothing.
#include "support/emulator.h"
#include "support/inventory_fleet.h"
#include "support/inventory_record.h"
#include "support/line_bytes.h"
#include "support/pty.h"
#include "support/run_tool.h"
#include "support/start_program.h"
#include "support/timing.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string missing_tty = "/nonexistent/ttyUSB0";
// What the inventory puts around each drawing of the line, and what
// clears it.
const std::string line_start = "\r";
const std::string erase_rest = "\033[K";
const std::string cleared = line_start + erase_rest;
// The line is cut there, so that it never wraps.
constexpr size_t progress_columns = 79;

// Three ttys: one that is no device (a failure at once), a device that
// answers each request after half a second (the run's slowest, which the
// line names while it waits) and one that answers at once.
struct SlowFleet {
    Emulator slow{{"--delay=500"}};
    Emulator quick{{}};
    std::vector<std::string> ttys{missing_tty, slow.tty(), quick.tty()};
};

void expect_records(const ToolRun &run, const SlowFleet &fleet)
{
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out,
              inventory_record(missing_tty, 2, std::nullopt, std::nullopt,
                               "Failed to open device", reason_for(ENOENT))
                  + "\n" + inventory_record(fleet.slow.tty(), 0, default_version_reply, default_hash_reply)
                  + "\n" + inventory_record(fleet.quick.tty(), 0, default_version_reply, default_hash_reply)
                  + "\n");
}

// The texts drawn, in order, from what the terminal received: each
// drawing is the line's start, the text and the rest of the line erased;
// the clearing comes last. Fails the test where it is otherwise.
std::vector<std::string> drawings(const std::string &received)
{
    std::vector<std::string> texts;
    EXPECT_GE(received.size(), cleared.size()) << received;
    if (received.size() < cleared.size())
        return texts;
    EXPECT_EQ(received.substr(received.size() - cleared.size()), cleared)
        << "not cleared at the end: " << received;
    std::string drawn = received.substr(0, received.size() - cleared.size());
    size_t at = 0;
    while (at < drawn.size()) {
        size_t end = drawn.find(erase_rest, at);
        EXPECT_EQ(drawn.compare(at, line_start.size(), line_start), 0)
            << "a drawing that does not start the line again at " << at << ": " << drawn;
        EXPECT_NE(end, std::string::npos) << "a drawing that erases nothing: " << drawn;
        if (end == std::string::npos || drawn.compare(at, line_start.size(), line_start) != 0)
            break;
        texts.push_back(drawn.substr(at + line_start.size(), end - at - line_start.size()));
        at = end + erase_rest.size();
    }
    return texts;
}

// One drawing's text: "D of 3 done, F failed" and, while a device is
// still running, ", waiting S.S s for TTY".
struct Drawing {
    bool understood = false;
    unsigned long done = 0, failed = 0;
    bool waiting = false;
    std::string waiting_for{};
};

Drawing understand(const std::string &text)
{
    Drawing drawing;
    int counts_end = -1;
    if (sscanf(text.c_str(), "%lu of 3 done, %lu failed%n", &drawing.done, &drawing.failed,
               &counts_end)
            != 2
        || counts_end < 0)
        return drawing;
    std::string rest = text.substr(static_cast<size_t>(counts_end));
    if (!rest.empty()) {
        unsigned seconds = 0, tenths = 0;
        int name_start = -1;
        if (sscanf(rest.c_str(), ", waiting %u.%1u s for %n", &seconds, &tenths, &name_start)
                != 2
            || name_start < 0)
            return drawing;
        drawing.waiting = true;
        drawing.waiting_for = rest.substr(static_cast<size_t>(name_start));
    }
    drawing.understood = true;
    return drawing;
}

TEST(InventoryProgress, OnATerminalOneLineIsDrawnAgainInPlaceAndClearedAtTheEnd)
{
    SlowFleet fleet;
    Pty terminal;
    Launch launch;
    launch.err_fd = terminal.slave;
    ToolRun run = run_inventory(fleet.ttys, launch);
    expect_records(run, fleet);

    std::string received = unread_output(terminal);
    EXPECT_EQ(received.find('\n'), std::string::npos) << "the line was left: " << received;
    std::vector<std::string> texts = drawings(received);
    // The slow device takes a second: the line is drawn at the start and
    // again while it waits.
    EXPECT_GE(texts.size(), 2u) << received;

    unsigned long done_before = 0;
    bool named_the_slow_device = false;
    for (const std::string &text : texts) {
        Drawing drawing = understand(text);
        ASSERT_TRUE(drawing.understood) << text;
        EXPECT_LE(text.size(), progress_columns) << text;
        EXPECT_GE(drawing.done, done_before) << "done went back: " << text;
        done_before = drawing.done;
        // Only the tty that is no device fails, and it is first.
        EXPECT_EQ(drawing.failed, drawing.done == 0 ? 0u : 1u) << text;
        if (drawing.waiting && drawing.done >= 1) {
            // Names the slow device, cut where the line is.
            const std::string &name = drawing.waiting_for;
            EXPECT_EQ(fleet.slow.tty().compare(0, name.size(), name), 0) << text;
            EXPECT_TRUE(name == fleet.slow.tty() || text.size() == progress_columns) << text;
            named_the_slow_device = true;
        }
    }
    EXPECT_TRUE(named_the_slow_device) << received;
}

TEST(InventoryProgress, WithStandardErrorOnAPipeNothingOfItIsWritten)
{
    SlowFleet fleet;
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    Launch launch;
    launch.err_fd = pipe_ends[1];
    ToolRun run = run_inventory(fleet.ttys, launch);
    close(pipe_ends[1]);
    std::string received;
    char chunk[4096];
    for (ssize_t n; (n = read(pipe_ends[0], chunk, sizeof chunk)) > 0;)
        received.append(chunk, static_cast<size_t>(n));
    close(pipe_ends[0]);
    expect_records(run, fleet);
    EXPECT_EQ(received, "");
}

// What a person sees on a terminal that was sent `bytes`: the lines, the
// last one where the cursor is. A carriage return goes to the line's
// start, ESC [ K erases from the cursor on, a line feed starts a new line
// (as the terminal's output processing makes it), and any other byte
// takes the cursor's place.
std::vector<std::string> screen_of(const std::string &bytes)
{
    std::vector<std::string> lines(1);
    size_t column = 0;
    for (size_t at = 0; at < bytes.size(); ++at) {
        std::string &line = lines.back();
        if (bytes.compare(at, erase_rest.size(), erase_rest) == 0) {
            line.resize(std::min(line.size(), column));
            at += erase_rest.size() - 1;
        } else if (bytes[at] == '\r') {
            column = 0;
        } else if (bytes[at] == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            if (column < line.size())
                line[column] = bytes[at];
            else
                line += bytes[at];
            ++column;
        }
    }
    return lines;
}

// The inventory with standard output and standard error both on one
// terminal, as a person runs it: what the terminal received.
struct SharedTerminalRun {
    int status = -1;
    std::string received;
};

SharedTerminalRun run_on_one_terminal(const std::vector<std::string> &ttys)
{
    Pty terminal;
    std::vector<std::string> argv{inventory_path()};
    argv.insert(argv.end(), ttys.begin(), ttys.end());
    SharedTerminalRun run;
    pid_t pid = start_program(argv, terminal.slave, terminal.slave);
    if (pid < 0)
        return run;
    // Read as it comes: a thousand records do not fit the terminal's
    // buffer.
    std::thread reader([&] {
        char chunk[4096];
        for (;;) {
            pollfd ready{terminal.master, POLLIN, 0};
            int status = 0;
            if (poll(&ready, 1, 50) <= 0) {
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                    return;
                }
                continue;
            }
            ssize_t got = read(terminal.master, chunk, sizeof chunk);
            if (got > 0)
                run.received.append(chunk, static_cast<size_t>(got));
        }
    });
    reader.join();
    run.received += unread_output(terminal);
    return run;
}

void expect_screen_of_records(const SharedTerminalRun &run,
                              const std::vector<std::string> &records)
{
    std::vector<std::string> screen = screen_of(run.received);
    ASSERT_EQ(screen.size(), records.size() + 1) << run.received;
    for (size_t i = 0; i < records.size(); ++i)
        ASSERT_EQ(screen[i], records[i]) << "line " << i << " of the screen";
    // The line is cleared at the end, and the prompt comes where it was.
    EXPECT_EQ(screen.back(), "");
    // And it was there to be seen at all.
    EXPECT_NE(run.received.find(" done, "), std::string::npos) << run.received;
}

TEST(InventoryProgress, OnTheRecordsOwnTerminalTheLineNeverStandsInFrontOfARecord)
{
    SlowFleet fleet;
    SharedTerminalRun run = run_on_one_terminal(fleet.ttys);
    EXPECT_EQ(run.status, 2);
    expect_screen_of_records(
        run, {inventory_record(missing_tty, 2, std::nullopt, std::nullopt,
                               "Failed to open device", reason_for(ENOENT)),
              inventory_record(fleet.slow.tty(), 0, default_version_reply, default_hash_reply),
              inventory_record(fleet.quick.tty(), 0, default_version_reply,
                               default_hash_reply)});
}

TEST(InventoryFleet, OnTheRecordsOwnTerminalAThousandRecordsStandEachOnItsOwnLine)
{
    raise_descriptor_limit();
    PlayedFleet fleet(1023);
    // One slow device in the middle: the run waits for it with the line
    // drawn, and five hundred records come behind the line.
    Emulator slow({"--delay=300"});
    std::vector<std::string> ttys = fleet.paths(), records;
    for (size_t i = 0; i < fleet.size(); ++i)
        records.push_back(fleet.record(i));
    ttys.insert(ttys.begin() + 511, slow.tty());
    records.insert(records.begin() + 511,
                   inventory_record(slow.tty(), 0, default_version_reply, default_hash_reply));
    SharedTerminalRun run = run_on_one_terminal(ttys);
    EXPECT_EQ(run.status, 0);
    expect_screen_of_records(run, records);
}

} // namespace
