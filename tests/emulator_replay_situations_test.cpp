// Replay plays what it accepts: each situation that --record meets in
// ordinary use is recorded from a device the test plays on a pty of its
// own, with programs on the emulator's path doing the same steps, and then
// replayed to the same programs. What they read must be the same, step by
// step, run by run and piece by piece, and the replay must end by itself
// once every recorded run has been played.
#include "support/device.h"
#include "support/emulator.h"
#include "support/line_bytes.h"
#include "support/pty.h"
#include "support/recordings.h"
#include "support/scratch_file.h"

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace client;

struct Situation {
    const char *what;
    // The real device's part; given the recorder, for steps that wait on
    // what it logs.
    std::function<void(Device &, const Emulator &)> device;
    std::vector<ClientStep> steps;
    std::vector<std::string> reads; // what the programs read, both times
    // The device hangs up, which ends the recording; else the test stops it.
    bool device_hangs_up = false;
    // Every request reached the device, so the replay's log and the
    // recording hold the same requests, piece for piece.
    bool every_request_recorded = true;
    friend std::ostream &operator<<(std::ostream &out, const Situation &s)
    {
        return out << s.what;
    }
};

class RecordedSituation : public ::testing::TestWithParam<Situation> {};

TEST_P(RecordedSituation, ReplaysToTheSameProgramsAsItWasRecorded)
{
    const Situation s = GetParam();
    ScratchDirectory dir;
    const std::string file = dir.at("device.tsv");
    std::vector<LogEvent> recording;
    size_t recorded_shared = 0;
    {
        Pty line;
        Device device(line);
        Emulator recorder({"--record", file, "--through", line.path, "--log-format=tsv"});
        s.device(device, recorder);
        device.start();
        EXPECT_EQ(play_clients(recorder, s.steps), s.reads) << "recorded";
        if (s.device_hangs_up)
            EXPECT_EQ(recorder.wait_for_exit(), 0) << recorder.log();
        else
            EXPECT_EQ(recorder.stop(SIGTERM), 0) << recorder.log();
        device.finish();
        EXPECT_EQ(device.failures(), "");
        recording = parse_log_events(file_contents(file));
        recorded_shared = events_named(recorder.events(), "shared").size();
    }
    Emulator player({"--replay", file, "--log-format=tsv"});
    EXPECT_EQ(play_clients(player, s.steps), s.reads) << "replayed\n" << file_contents(file);
    // Each recorded run played once, the replay ends by itself.
    EXPECT_EQ(player.wait_for_exit(), 0) << player.log();
    // A second program is seen where it was seen while recording, only.
    EXPECT_EQ(events_named(player.events(), "shared").size(), recorded_shared)
        << player.log();
    if (s.every_request_recorded) {
        std::vector<LogEvent> log = player.events();
        EXPECT_EQ(piece_sizes(log), piece_sizes(recording));
        expect_pauses_as_recorded(piece_times(recording, false), piece_times(log, true));
    }
}

const std::string v1 = "{\"system\":{\"version\":\"1\"}}\n";
const std::string v2 = "{\"system\":{\"version\":\"2\"}}\n";
const std::string h1 = "{\"system\":{\"hash\":\"a1\"}}\n";
const std::string h2 = "{\"system\":{\"hash\":\"b2\"}}\n";

INSTANTIATE_TEST_SUITE_P(
    Recordings, RecordedSituation,
    ::testing::Values(
        Situation{"a version request asked again in one run",
                  [](Device &d, const Emulator &) {
                      d.expect(version_request).send(v1).expect(version_request).send(v2)
                          .expect(hash_request).send(h1);
                  },
                  {opens(), sets_up(), sends(version_request), reads_line(),
                   sends(version_request), reads_line(), sends(hash_request), reads_line(),
                   leaves()},
                  {v1, v2, h1}},
        Situation{"two runs of the tool on a tty that a program keeps open",
                  [](Device &d, const Emulator &) {
                      d.expect(version_request).send(v1).expect(hash_request).send(h1)
                          .expect(version_request).send(v2).expect(hash_request).send(h2);
                  },
                  {opens(), sets_up(), sends(version_request), reads_line(),
                   sends(hash_request), reads_line(), sends(version_request), reads_line(),
                   sends(hash_request), reads_line(), leaves()},
                  {v1, h1, v2, h2}},
        Situation{"a run that a program began and left without a request",
                  [](Device &d, const Emulator &) {
                      d.expect(version_request).send(v1).expect(hash_request).send(h1);
                  },
                  {opens(0), sets_up(0), leaves(0), awaits("closed", 1), opens(1), sets_up(1),
                   sends(version_request, 1), reads_line(1), sends(hash_request, 1),
                   reads_line(1), leaves(1)},
                  {v1, h1}},
        Situation{"a piece just before the device hangs up",
                  [](Device &d, const Emulator &) {
                      // Handed over first: a pty's hang-up throws away
                      // what its slave has not read, as a UART's would not.
                      d.expect(version_request).deliver(v1).hang_up();
                  },
                  // A program that gets to its read a while later.
                  {opens(), sets_up(), sends(version_request), takes_ms(200), reads_line(),
                   sees_hang_up()},
                  {v1, "(hung up)"},
                  true},
        Situation{"a hang-up before the run's first request",
                  [](Device &d, const Emulator &recorder) {
                      d.wait_until([&recorder] {
                          return !events_named(recorder.events(), "start").empty();
                      }).hang_up();
                  },
                  {opens(), sets_up(), sees_hang_up()},
                  {"(hung up)"},
                  true},
        Situation{"a run that begins while another is recorded",
                  [](Device &d, const Emulator &) {
                      d.expect(version_request).send(v1).expect(version_request).send(v2)
                          .expect(hash_request).send(h2);
                  },
                  // The first program's hash request reaches the device
                  // unrecorded, and its answer goes to the second.
                  {opens(0), sets_up(0), sends(version_request, 0), reads_line(0), opens(1),
                   sets_up(1), sends(version_request, 1), reads_line(1),
                   sends(hash_request, 0), reads_line(1), leaves(0), leaves(1)},
                  {v1, v2, h2},
                  false,
                  false},
        Situation{"a second set-up after a request, a sign of a second program",
                  [](Device &d, const Emulator &) { d.expect(version_request).send(v1); },
                  {opens(), sets_up(), sends(version_request), reads_line(), sets_up(),
                   sees_hang_up()},
                  {v1, "(hung up)"}}));

} // namespace
