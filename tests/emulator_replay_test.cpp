// What --replay keeps of the emulator's other options, and the finer
// points of playing a recording: the device's behaviour options still
// apply while the replies, the flood, the delay and the pieces give way
// to what was recorded; a request asked again gets the device's next
// answer to it; --loop goes on until stopped; --replay-speed scales the
// pause before a hang-up too, and takes what the manual allows.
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
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A device option given with a replay, and what a program that asks for
// the version and then the hash reads: the recorded device answers "v"
// and "h". An empty answer is none; the event shows why.
struct BehaviourCase {
    const char *what;
    std::vector<std::string> options;
    // Each is compared byte for byte, newline included, and its length is also the number of bytes
    // the test reads. With an echo the expected text is therefore the request itself followed by
    // the recorded answer.
    std::string version_answer, hash_answer;
    std::string event, event_text;
    // Set where the option closes the tty at the second request. The test then also checks that
    // the program sees the hang-up, beyond finding it in the log.
    bool hung_up_at_the_hash_request = false;
    friend std::ostream &operator<<(std::ostream &out, const BehaviourCase &c)
    {
        return out << c.what;
    }
};

class DuringReplay : public ::testing::TestWithParam<BehaviourCase> {};

// Plays one recorded run under one extra option. The version answer is read before the hash
// request goes out, so the two requests can't run together and the hash request is surely the
// second one.
TEST_P(DuringReplay, TheDevicesBehaviourOptionStillApplies)
{
    const BehaviourCase c = GetParam();
    ScratchFile file(recording_of({run_answering("v", "h")}));
    std::vector<std::string> options{"--replay", file.path, "--log-format=tsv"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    Emulator player(options);
    TtyClient tool(player.tty());
    ASSERT_TRUE(tool.flush_input());
    ASSERT_TRUE(tool.send(version_request));
    // Where no answer is due the read is left out, as it would only wait for bytes that are not to
    // come. The event awaited at the end then tells the outcome.
    if (!c.version_answer.empty()) {
        EXPECT_EQ(tool.read_bytes(c.version_answer.size()), c.version_answer);
    }
    ASSERT_TRUE(tool.send(hash_request));
    if (!c.hash_answer.empty()) {
        EXPECT_EQ(tool.read_bytes(c.hash_answer.size()), c.hash_answer);
    }
    EXPECT_EQ(player.await_event(c.event, c.event_text).event, c.event) << player.log();
    if (c.hung_up_at_the_hash_request) {
        EXPECT_TRUE(tool.hung_up());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replay, DuringReplay,
    ::testing::Values(
        BehaviourCase{"silent", {"--silent"}, "", "", "unanswered", "silent"},
        BehaviourCase{"answer_first", {"--answer-first"}, "v\n", "", "unanswered",
                      "only the first request of a run is answered"},
        BehaviourCase{"echo", {"--echo"}, version_request + "v\n", hash_request + "h\n",
                      "end", ""},
        BehaviourCase{"hangup_after", {"--hangup-after", "2"}, "v\n", "", "hangup",
                      "hang-up: request 2 on this tty", true}));

// Each of these options would show if it still applied: "other" or a missing newline in the tool's
// output, the flood, the delay and the pieces in the logged sizes and times.
TEST(ReplayedRecording, RepliesFloodDelayAndPiecesGiveWayToTheRecordedAnswers)
{
    ScratchFile file(recording_of({run_answering("v", "h")}));
    Emulator player({"--replay", file.path, "--log-format=tsv", "--version-reply", "other",
                     "--hash-reply", "other", "--no-newline", "--flood", "50", "--delay",
                     "400", "--pieces", "3", "--piece-gap", "300"});
    EXPECT_EQ(run_sysquery({player.tty()}).out, "v\nh\n");
    EXPECT_EQ(player.wait_for_exit(), 0) << player.log();
    std::vector<LogEvent> log = player.events();
    // One inner list for each request, one number for each piece sent. "v\n" and "h\n" are two
    // bytes each and go out whole, although three pieces were asked for.
    EXPECT_EQ(piece_sizes(log), (std::vector<std::vector<size_t>>{{2}, {2}}));
    // The recorded pause is 1000 microseconds from request to answer, and that is what must be
    // kept, not the delay or the gap given as options.
    expect_pauses_as_recorded({{1000}, {1000}}, piece_times(log, true));
}

// The replay looks forward from the last answer it played. The first "ping" plays p1; the second
// passes over the recorded "pong" to reach p2; a "pong" sent after that finds nothing ahead of it
// and is logged as unanswered.
TEST(ReplayedRecording, RequestAskedAgainGetsTheDevicesNextAnswerToIt)
{
    ScratchFile file(recording_of({"0\tstart\t-\t-\ta run began",
                                   recorded_request("ping") + "1000\tsent\t-\t3\tp1\\n",
                                   recorded_request("pong") + "1000\tsent\t-\t2\to\\n",
                                   recorded_request("ping") + "1000\tsent\t-\t3\tp2\\n",
                                   "2000\tend\t-\t-\tthe run ended"}));
    Emulator player({"--replay", file.path, "--log-format=tsv"});
    TtyClient tool(player.tty());
    ASSERT_TRUE(tool.flush_input());
    ASSERT_TRUE(tool.send("ping\n"));
    EXPECT_EQ(tool.read_line(), "p1\n");
    ASSERT_TRUE(tool.send("ping\n"));
    EXPECT_EQ(tool.read_line(), "p2\n");
    // "pong" was recorded before the answer just played only.
    ASSERT_TRUE(tool.send("pong\n"));
    EXPECT_EQ(player.await_event("unanswered").text, "the recording has no answer for it");
}

// The recording holds a single run, so the second and third rounds can be answered only by
// starting it over. The emulator must still be there afterwards and leave with status 0 on
// SIGTERM.
TEST(ReplayedRecording, LoopWithoutRunsPlaysOnUntilASignal)
{
    ScratchFile file(recording_of({run_answering("v", "h")}));
    Emulator player({"--replay", file.path, "--loop"});
    for (int run = 0; run < 3; ++run) {
        TtyClient tool(player.tty());
        EXPECT_EQ(tool.run(), "v\nh\n") << "run " << run;
    }
    EXPECT_TRUE(player.signal(0)) << player.log(); // still serving
    EXPECT_EQ(player.stop(SIGTERM), 0) << player.log();
}

// A recording of one run whose version request gets "ab" 1 ms after it,
// and then a hang-up `hang_up_us` after the request.
std::string answer_then_hang_up(long long hang_up_us)
{
    // The hang-up and the end of the run carry the same time, so nothing lies between them in the
    // recording.
    const std::string at = std::to_string(hang_up_us);
    return recording_of({"0\tstart\t-\t-\ta run began",
                         recorded_request(version_request_text) + "1000\tsent\t-\t3\tab\\n",
                         at + "\thangup\t-\t-\tthe device hung up",
                         at + "\tend\t-\t-\tthe run ended"});
}

TEST(ReplayedRecording, ReplaySpeedDividesThePauseBeforeTheHangUpToo)
{
    // The answer is recorded at 1000 microseconds and the hang-up at 801000, a pause of 800000. At
    // speed 4 that becomes 200000, the middle of the range checked below.
    ScratchFile file(answer_then_hang_up(801000));
    Emulator player({"--replay", file.path, "--replay-speed", "4", "--log-format=tsv"});
    TtyClient tool(player.tty());
    ASSERT_TRUE(tool.flush_input());
    ASSERT_TRUE(tool.send(version_request));
    EXPECT_EQ(tool.read_line(), "ab\n");
    LogEvent hangup = player.await_event("hangup");
    ASSERT_EQ(hangup.event, "hangup") << player.log();
    std::vector<LogEvent> sent = events_named(player.events(), "sent");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_GE(hangup.us - sent[0].us, 200000 - replay_shorter_by_at_most_us);
    EXPECT_LE(hangup.us - sent[0].us, 200000 + replay_longer_by_at_most_us());
}

// Takes both ends of the range, and the spellings "100.0" and "2." with nothing after the point.
// That a tty is offered shows that the value was accepted; no request is played.
TEST(ReplayedRecording, ReplaySpeedFromAHundredthToAHundredIsTaken)
{
    ScratchFile file(recording_of({run_answering("v", "h")}));
    for (const char *speed : {"0.01", "100", "100.0", "2."}) {
        Emulator player({"--replay", file.path, "--replay-speed", speed});
        EXPECT_FALSE(player.tty().empty()) << speed;
    }
}

// A run of several of the tool's runs, and one of one.
std::string run_of(const std::vector<std::pair<std::string, std::string>> &answers)
{
    std::string run = "0\tstart\t-\t-\ta run began\n";
    // The size column counts the newline added to each answer: "v1" is written with size 3. The
    // newline stands in the file as a backslash and an n, since a real one would end the line.
    for (const auto &[request, answer] : answers)
        run += recorded_request(request) + "1000\tsent\t-\t" + std::to_string(answer.size() + 1)
               + "\t" + answer + "\\n\n";
    return run + "2000\tend\t-\t-\tthe run ended";
}

// The first recorded run holds two version and hash pairs, the second holds one. The first two
// rounds must both be served from the first recorded run, and only the third moves on to the
// second. Starting a new recorded run at every version request would give v3 in place of v2.
TEST(ReplayedRecording, GivenTtyGoesOnInTheRecordedRunWhileItHoldsTheRequests)
{
    ScratchFile file(recording_of({run_of({{version_request_text, "v1"}, {hash_request_text, "h1"},
                                           {version_request_text, "v2"}, {hash_request_text, "h2"}}),
                                   run_of({{version_request_text, "v3"}, {hash_request_text, "h3"}})}));
    Pty line;
    Emulator player({"--replay", file.path, "--tty", line.path});
    std::string read;
    for (int run = 0; run < 3; ++run) {
        for (const std::string &request : {version_request, hash_request}) {
            ASSERT_EQ(write(line.master, request.data(), request.size()), ssize_t(request.size()));
            // Every answer is three bytes, such as "v1\n". Reading it before the next request is
            // written keeps requests and answers strictly in turn.
            read += read_far_end(line.master, 3);
        }
    }
    EXPECT_EQ(read, "v1\nh1\nv2\nh2\nv3\nh3\n");
    EXPECT_EQ(player.wait_for_exit(), 0) << player.log();
}

// Without a recording, a version request that comes before the last hash answer is read counts as
// a sign of two programs and hangs the tty up. Here the recording has that very request next, so
// it is answered and no "shared" event may be logged.
TEST(ReplayedRecording, RequestTheRecordingHoldsIsAnsweredThoughItWouldShowASecondProgram)
{
    ScratchFile file(recording_of({run_of({{version_request_text, "v1"}, {hash_request_text, "h1"},
                                           {version_request_text, "v2"}})}));
    Emulator player({"--replay", file.path, "--log-format=tsv"});
    TtyClient tool(player.tty());
    ASSERT_TRUE(tool.flush_input());
    ASSERT_TRUE(tool.send(version_request));
    EXPECT_EQ(tool.read_line(), "v1\n");
    ASSERT_TRUE(tool.send(hash_request));
    // The next run begins before the last answer is read, as recorded:
    // the answer waits on the tool's tty.
    ASSERT_TRUE(poll_until(
        [&] {
            int waiting = 0;
            // FIONREAD tells how many bytes wait to be read and takes none of them, so the answer
            // stays unread while the next request is sent.
            return ioctl(tool.fd, FIONREAD, &waiting) == 0 && waiting > 0;
        },
        5000));
    ASSERT_TRUE(tool.send(version_request));
    EXPECT_EQ(tool.read_line(), "h1\n");
    EXPECT_EQ(tool.read_line(), "v2\n");
    EXPECT_EQ(events_named(player.events(), "shared").size(), 0u) << player.log();
}

TEST(ReplayedRecording, HangUpWaitsForTheProgramToReadButThreeSecondsAtMost)
{
    ScratchFile file(answer_then_hang_up(1000));
    // The second run keeps the emulator going after the hang-up, so that it offers a further tty,
    // which the test waits for.
    Emulator player({"--replay", file.path, "--log-format=tsv", "--runs", "2"});
    TtyClient tool(player.tty());
    ASSERT_TRUE(tool.flush_input());
    ASSERT_TRUE(tool.send(version_request));
    // The program reads nothing: the hang-up waits for it as long as it may.
    LogEvent hangup = player.await_event("hangup");
    ASSERT_EQ(hangup.event, "hangup") << player.log();
    // The "hangup" event is logged when the wait begins, not when the tty goes. Timing starts
    // here, slightly after it, hence the 0.05 seconds allowed below three.
    double due = steady_seconds();
    EXPECT_EQ(player.next_tty(time_bound_ms(6000)), player.tty()) << "the tty is hung up";
    double waited = steady_seconds() - due;
    EXPECT_GE(waited, 3.0 - 0.05);
    EXPECT_LE(waited, 3.0 + time_bound(0.5));
}

// The client stays open until the test ends, so the exit can't come from its closing the tty. The
// emulator must wait about three seconds for that and then end with status 0 all the same.
TEST(ReplayedRecording, PlayedThroughItEndsThoughTheProgramKeepsItsTtyOpen)
{
    ScratchFile file(recording_of({run_answering("v", "h")}));
    Emulator player({"--replay", file.path});
    TtyClient tool(player.tty());
    EXPECT_EQ(tool.run(), "v\nh\n");
    double done = steady_seconds();
    EXPECT_EQ(player.wait_for_exit(time_bound_ms(6000)), 0) << player.log();
    EXPECT_GE(steady_seconds() - done, 3.0 - 0.05) << "it waited for the tty to be closed";
}

TEST(ReplayedRecording, FileThatCannotBeReadIsRefusedWithStatusOneAndNoPath)
{
    ScratchDirectory dir;
    // The name lies in a scratch directory where nothing was created. Standard output must stay
    // empty, so that a caller reading the tty's path from it gets none, and the error must name
    // the file.
    EmulatorExit refused = run_emulator({"--replay", dir.at("missing.tsv")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find(dir.at("missing.tsv")), std::string::npos) << refused.err;
}

} // namespace
