// sysquery-inventory's progress line: on a terminal one line on standard
// error, drawn again in place as the devices finish and cleared at the
// end, with nothing else on it; where standard error is a pipe, nothing.
#include "support/emulator.h"
#include "support/inventory_record.h"
#include "support/line_bytes.h"
#include "support/pty.h"
#include "support/run_tool.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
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

} // namespace
