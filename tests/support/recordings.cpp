// Reading and writing recordings of a device in the tests.
#include "recordings.h"

#include "line_bytes.h"
#include "timing.h"
#include "tty_client.h"

#include <gtest/gtest.h>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

// Turns lists of log events into figures a test can compare, writes recording texts by hand, and
// plays scripted clients against an emulator. piece_times and piece_sizes group alike, opening a
// group at each "recv" and filling it at each "sent", so their results match index by index.
// expect_pauses_as_recorded takes two lists of such times. run_answering makes the lines of one
// run, ready to be an element of what recording_of joins. play_clients filters the emulator's log
// through events_named to know when to go on.
std::vector<LogEvent> events_named(const std::vector<LogEvent> &events,
                                   const std::string &name)
{
    std::vector<LogEvent> found;
    for (const LogEvent &e : events)
        if (e.event == name)
            found.push_back(e);
    return found;
}

// A log with "recv" at 5000 and "sent" at 6000 and 306000 gives {1000, 301000}. A "sent" before
// the first "recv" has no group to go to and is passed over.
std::vector<std::vector<long long>> piece_times(const std::vector<LogEvent> &events,
                                                bool from_log)
{
    std::vector<std::vector<long long>> times;
    long long asked_at = 0;
    for (const LogEvent &e : events) {
        if (e.event == "recv") {
            times.emplace_back();
            // Recorded times already count from the request, so there nothing is subtracted.
            asked_at = from_log ? e.us : 0;
        } else if (e.event == "sent" && !times.empty()) {
            times.back().push_back(e.us - asked_at);
        }
    }
    return times;
}

// A request that got no answer keeps an empty group, so later requests hold their index.
std::vector<std::vector<size_t>> piece_sizes(const std::vector<LogEvent> &events)
{
    std::vector<std::vector<size_t>> sizes;
    for (const LogEvent &e : events) {
        if (e.event == "recv")
            sizes.emplace_back();
        else if (e.event == "sent" && !sizes.empty())
            sizes.back().push_back(std::stoul(e.bytes));
    }
    return sizes;
}

// Unscaled, 0.03 s gives 30000 microseconds.
long long replay_longer_by_at_most_us() { return (long long)(time_bound(0.03) * 1e6); }

void expect_pauses_as_recorded(const std::vector<std::vector<long long>> &recorded,
                               const std::vector<std::vector<long long>> &replayed,
                               double speed)
{
    // A failed ASSERT returns from this function only; the calling test goes on.
    ASSERT_EQ(recorded.size(), replayed.size());
    const long long longer_us = replay_longer_by_at_most_us();
    for (size_t r = 0; r < recorded.size(); ++r) {
        ASSERT_EQ(recorded[r].size(), replayed[r].size()) << "request " << r;
        for (size_t k = 0; k < recorded[r].size(); ++k) {
            // Times count from the request, so a pause is the difference to the piece before.
            // Recorded {1000, 301000} at speed 2 wants pauses of 500 and 150000.
            long long before_recorded = k == 0 ? 0 : recorded[r][k - 1];
            long long before_replayed = k == 0 ? 0 : replayed[r][k - 1];
            long long want = (long long)((recorded[r][k] - before_recorded) / speed);
            long long got = replayed[r][k] - before_replayed;
            EXPECT_GE(got, want - replay_shorter_by_at_most_us)
                << "request " << r << " piece " << k;
            EXPECT_LE(got, want + longer_us) << "request " << r << " piece " << k;
        }
    }
}

std::string recording_of(const std::vector<std::string> &events)
{
    std::string text = recording_header_line
                       + "0\trecording\t/dev/ttyUSB0\t-\t/dev/ttyUSB0 recorded "
                         "2026-12-30T12:00:00Z\n";
    for (const std::string &e : events)
        text += e + "\n";
    return text;
}

// The length counts the characters of `text` as given: "abc" becomes a line with 3 in its bytes
// field.
std::string recorded_request(const std::string &text)
{
    return "0\trecv\t-\t" + std::to_string(text.size()) + "\t" + text + "\n";
}

// Times start again from 0 at each request. The last line lacks its line feed because recording_of
// adds one after each element.
std::string run_answering(const std::string &version, const std::string &hash)
{
    // The line feed is one byte of the answer but stands in the text as a backslash and an n:
    // "1.2" is counted as 4.
    auto with_line_feed = [](const std::string &s) { return std::to_string(s.size() + 1); };
    return std::string("0\tstart\t-\t-\ta run began\n") + recorded_request(version_request_text)
           + "1000\tsent\t-\t" + with_line_feed(version) + "\t" + version + "\\n\n"
           + "300000\tsilence\t-\t-\tnothing more came\n" + recorded_request(hash_request_text)
           + "1000\tsent\t-\t" + with_line_feed(hash) + "\t" + hash + "\\n\n"
           + "9000\tend\t-\t-\tthe run ended";
}

std::vector<std::string> play_clients(const Emulator &emulator,
                                      const std::vector<ClientStep> &steps)
{
    std::map<int, std::unique_ptr<TtyClient>> clients;
    std::vector<std::string> reads;
    for (const ClientStep &step : steps) {
        // The first use of a client number puts a null pointer in the map, which stays null until
        // that client opens.
        std::unique_ptr<TtyClient> &c = clients[step.client];
        // These three kinds never use an existing client, so they may come before any program has
        // opened the path.
        bool needs_tty = step.kind != ClientStep::opens && step.kind != ClientStep::awaits
                         && step.kind != ClientStep::takes_ms;
        if (needs_tty && !c) {
            // Stops here, since the step would go through a null pointer; the caller gets what was
            // read so far.
            ADD_FAILURE() << "program " << step.client << " acts before it opens the path";
            return reads;
        }
        switch (step.kind) {
        case ClientStep::opens:
            // Opening again under the same number makes the new client before the old one is
            // destroyed.
            c = std::make_unique<TtyClient>(emulator.tty());
            EXPECT_TRUE(c->is_open()) << "program " << step.client;
            break;
        case ClientStep::sets_up:
            EXPECT_TRUE(c->flush_input()) << "program " << step.client;
            break;
        case ClientStep::sends:
            EXPECT_TRUE(c->send(step.bytes)) << "program " << step.client;
            break;
        case ClientStep::takes_ms:
            // One thread plays all the programs, so the others stand still meanwhile too.
            std::this_thread::sleep_for(std::chrono::milliseconds(step.count));
            break;
        case ClientStep::reads_line:
            reads.push_back(c->read_line());
            break;
        case ClientStep::sees_hang_up:
            reads.push_back(c->hung_up() ? "(hung up)" : "(still up)");
            break;
        case ClientStep::leaves:
            c->leave();
            break;
        case ClientStep::awaits:
            // The count is over the whole log, not from this step on: to wait for one more event
            // of a kind, ask for a higher total.
            EXPECT_TRUE(poll_until(
                [&] { return events_named(emulator.events(), step.bytes).size() >= step.count; },
                5000))
                << "no " << step.count << " '" << step.bytes << "' events:\n" << emulator.log();
            break;
        }
    }
    return reads;
}
