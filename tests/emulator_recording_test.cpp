// A device recorded once and played back: the test plays a real device
// on a pty of its own (its pieces, pauses, silences and hang-ups chosen
// here), the emulator records it between it and sysquery (--record), and
// then plays the recording to sysquery without it (--replay). What the
// tool prints must not tell the two apart, and the pieces must keep
// their times. Then recordings written by hand: several runs, --loop,
// --replay-speed, a request the recording does not know, and files that
// are corrupt or cut short.
#include "support/device.h"
#include "support/emulator.h"
#include "support/pty.h"
#include "support/recordings.h"
#include "support/run_tool.h"
#include "support/scratch_file.h"
#include "support/start_program.h"
#include "support/timing.h"
#include "support/tty_client.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// A device the test plays, recorded through the emulator while sysquery
// runs against it once.
struct Recorded {
    // What sysquery printed and returned while it ran against the device through the recorder; the
    // replay tests hold the second run against this, not against text of their own.
    ToolRun live;
    // It stays -1 until the recorder's exit has been collected, so it cannot pass for the 0 that
    // the tests assert.
    int status = -1;
    std::string log;
    std::vector<LogEvent> recording;
    // All zeros when the device hung up, for there is then no line to ask; only a test whose
    // device stays on the line can judge it.
    termios line{}; // the device's line as the recording left it
};

// With `runs_option` false the recorder is not told how many runs to
// record: only the device's hang-up ends it.
Recorded record_one_run(Pty &line, Device &device, const std::string &file,
                        bool runs_option = true)
{
    Recorded result;
    // The device's script is started before the recorder and the tool, so that it is under way
    // when the first request is passed on to it.
    device.start();
    std::vector<std::string> options{"--record", file, "--through", line.path,
                                     "--log-format=tsv"};
    if (runs_option)
        options.insert(options.end(), {"--runs", "1"});
    Emulator recorder(options);
    result.live = run_sysquery({recorder.tty()});
    // The file is read only after the recorder has ended. While it records, the recording is in a
    // temporary beside the file, and a run still going on has no "end" event yet.
    result.status = recorder.wait_for_exit();
    device.finish();
    result.log = recorder.log();
    result.recording = parse_log_events(file_contents(file));
    if (line.master >= 0) // a device that hung up has no line left
        result.line = line.attributes();
    // An EXPECT, not an ASSERT: gtest's ASSERT macros return without a value, which does not
    // compile in a function that returns one. The callers assert on `status` themselves before
    // they trust the rest.
    EXPECT_EQ(device.failures(), "");
    return result;
}

// One run of the tool against a recording: what the tool saw, and the player's own events, for
// comparison with `live` and `recording` of Recorded.
struct Replayed {
    ToolRun run;
    std::vector<LogEvent> log;
};

// Plays a file that holds one run. No --runs is given: the player ends by itself once the recorded
// runs are played, and as the tool is started once here, a second run in the file would keep the
// wait for the player's exit from ending. `options` is taken by value because the replay options
// are appended to it.
Replayed replay_one_run(const std::string &file, std::vector<std::string> options = {})
{
    options.insert(options.end(), {"--replay", file, "--log-format=tsv"});
    Emulator player(options);
    Replayed result;
    result.run = run_sysquery({player.tty()});
    EXPECT_EQ(player.wait_for_exit(), 0) << player.log();
    // Taken after the exit, so that the log holds the events up to the player's last.
    result.log = player.events();
    return result;
}

// A version reply that an 8250 delivers in pieces of 35, 17 and 11 bytes.
const std::string version_in_three = "{\"system\":{\"version\":\"3.1.4-rc12\",\"";
// The piece before this one stops after the opening quote of a key, and this one does too. Neither
// ends in a line feed, so a tool that reads a line has to go on reading until the third piece.
const std::string version_second = "board\":\"rev-C2\",\"";
const std::string version_third = "uart\":12}}\n";
// 32 bytes, ending in CR LF where the version reply ends in a bare line feed. The tests expect the
// carriage return in the tool's output as well. Some of them also send this line as the answer to
// the version request, where only its bytes matter.
const std::string device_hash = "{\"system\":{\"hash\":\"0123abcd\"}}\r\n";

// The same tool is run twice, first against the device and then against the file, and three things
// must agree: the tool's output, the sizes of the pieces, and the pauses between them. The output
// alone would not show pieces that had been joined, since the tool prints the same bytes either
// way.
TEST(RecordedDevice, AnswerInPiecesReplaysToTheToolAsItWasRecorded)
{
    ScratchDirectory dir;
    Pty line;
    Device device(line);
    // The pauses keep the pieces apart on the pty. Sent back to back, two of them could be read at
    // once and be recorded as a single piece.
    device.expect(version_request)
        .send(version_in_three).pause_ms(80)
        .send(version_second).pause_ms(120)
        .send(version_third)
        .expect(hash_request).pause_ms(40).send(device_hash);
    Recorded rec = record_one_run(line, device, dir.at("device.tsv"));
    ASSERT_EQ(rec.status, 0) << rec.log;
    EXPECT_EQ(rec.live.out, version_in_three + version_second + version_third + device_hash);
    // The device's line as the tool asked for its own: 115200, raw.
    EXPECT_EQ(cfgetospeed(&rec.line), speed_t(B115200));
    // With ICANON set the line would hold bytes back until a line feed, so the first two pieces
    // could not arrive on their own; with ECHO set the device would get its own replies back.
    EXPECT_EQ(rec.line.c_lflag & (ICANON | ECHO), 0u);

    // Every piece as the device sent it, and the request it answers.
    ASSERT_GE(rec.recording.size(), 2u);
    EXPECT_EQ(rec.recording[0].event, "recording");
    // Only the start of the year is matched, so the test does not depend on when it runs.
    EXPECT_NE(rec.recording[0].text.find(line.path + " recorded 20"), std::string::npos)
        << rec.recording[0].text;
    // The form's version closes the text.
    const std::string format_1 = ", recording format 1";
    // The sizes are unsigned: with a text shorter than the suffix the subtraction below would wrap
    // round to a huge position and substr would throw. The assertion ends the test before that.
    ASSERT_GT(rec.recording[0].text.size(), format_1.size());
    EXPECT_EQ(rec.recording[0].text.substr(rec.recording[0].text.size() - format_1.size()),
              format_1);
    // One inner list for each request, with the pieces that answered it: here {35, 17, 11} for the
    // version and {32} for the hash.
    EXPECT_EQ(piece_sizes(rec.recording),
              (std::vector<std::vector<size_t>>{
                  {version_in_three.size(), version_second.size(), version_third.size()},
                  {device_hash.size()}}));
    std::vector<LogEvent> requests = events_named(rec.recording, "recv");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].text, version_request_text);
    EXPECT_EQ(events_named(rec.recording, "end").size(), 1u);

    Replayed replay = replay_one_run(dir.at("device.tsv"));
    EXPECT_EQ(replay.run.out, rec.live.out);
    EXPECT_EQ(replay.run.status, rec.live.status);
    EXPECT_EQ(piece_sizes(replay.log), piece_sizes(rec.recording));
    expect_pauses_as_recorded(piece_times(rec.recording, false), piece_times(replay.log, true));
}

// The device takes the version request and says nothing, and the tool goes on to ask for the hash.
// The recording must hold that gap as an event of its own, or the replay could not tell a silent
// device from a request it does not know.
TEST(RecordedDevice, SilenceIsReplayedAsSilence)
{
    ScratchDirectory dir;
    Pty line;
    Device device(line);
    device.expect(version_request).expect(hash_request).send(device_hash);
    Recorded rec = record_one_run(line, device, dir.at("silent.tsv"));
    ASSERT_EQ(rec.status, 0) << rec.log;
    EXPECT_EQ(rec.live.out, device_hash);
    std::vector<LogEvent> silences = events_named(rec.recording, "silence");
    // Two silences with different texts: the first follows a request that got no piece at all, the
    // second follows the hash reply, after which the device sent no more.
    ASSERT_EQ(silences.size(), 2u);
    EXPECT_EQ(silences[0].text, "the device sent nothing");
    EXPECT_EQ(silences[1].text, "nothing more came");

    Replayed replay = replay_one_run(dir.at("silent.tsv"));
    EXPECT_EQ(replay.run.out, rec.live.out);
    std::vector<LogEvent> unanswered = events_named(replay.log, "unanswered");
    // One event for the two recorded silences: the hash request had its reply, so only the version
    // request counts as unanswered.
    ASSERT_EQ(unanswered.size(), 1u);
    EXPECT_EQ(unanswered[0].text, "the device was silent here when it was recorded");
}

TEST(RecordedDevice, HangUpIsReplayedWhereTheDeviceHungUp)
{
    ScratchDirectory dir;
    Pty line;
    Device device(line);
    device.expect(version_request).send(version_in_three).pause_ms(300).hang_up();
    Recorded rec = record_one_run(line, device, dir.at("hangup.tsv"), false);
    // The device hanging up ends the recording, which is whole.
    ASSERT_EQ(rec.status, 0) << rec.log;
    // The tool's read fails at the hang-up, the piece it read before lost.
    EXPECT_EQ(rec.live.out.rfind("failed read ", 0), 0u) << rec.live.out;
    // The recording keeps the piece even though the tool lost it, for the recorder had read it
    // before the hang-up.
    EXPECT_EQ(piece_sizes(rec.recording),
              std::vector<std::vector<size_t>>{{version_in_three.size()}});
    std::vector<LogEvent> hangups = events_named(rec.recording, "hangup");
    ASSERT_EQ(hangups.size(), 1u);
    // Times are in microseconds. The 300 ms pause alone makes 300000, and the piece before it came
    // some time after zero, so this is a lower bound.
    EXPECT_GE(hangups[0].us, 300000);

    Replayed replay = replay_one_run(dir.at("hangup.tsv"));
    EXPECT_EQ(replay.run.out, rec.live.out);
    EXPECT_EQ(replay.run.err, rec.live.err);
    EXPECT_EQ(replay.run.status, rec.live.status);
    std::vector<LogEvent> sent = events_named(replay.log, "sent");
    std::vector<LogEvent> replayed_hangups = events_named(replay.log, "hangup");
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(replayed_hangups.size(), 1u);
    // As long after the piece as when it was recorded.
    long long recorded_pause = hangups[0].us - events_named(rec.recording, "sent")[0].us;
    // The gap from piece to hang-up is compared, not the hang-up's own time, because the tool's
    // request comes at a different moment in each run. A recorded gap of 300000 must come back as
    // 300000, less or more the two allowances.
    EXPECT_GE(replayed_hangups[0].us - sent[0].us, recorded_pause - replay_shorter_by_at_most_us);
    EXPECT_LE(replayed_hangups[0].us - sent[0].us,
              recorded_pause + replay_longer_by_at_most_us());
}

// The recording must take the place of the link itself. Opening the path for writing would follow
// the link and overwrite the file it points to.
TEST(RecordedDevice, RecordingReplacesALinkPlantedAtItsPathWithoutFollowingIt)
{
    ScratchDirectory dir;
    ScratchFile untouched("theirs\n");
    ASSERT_EQ(symlink(untouched.path.c_str(), dir.at("device.tsv").c_str()), 0);
    Pty line;
    Device device(line);
    device.expect(version_request).send(device_hash).expect(hash_request).send(device_hash);
    Recorded rec = record_one_run(line, device, dir.at("device.tsv"));
    ASSERT_EQ(rec.status, 0) << rec.log;
    EXPECT_EQ(untouched.contents(), "theirs\n");
    struct stat st;
    // lstat, not stat: stat would follow a link left at the path and report its target, a regular
    // file too, and the next check would pass.
    ASSERT_EQ(lstat(dir.at("device.tsv").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The recorder's temporary must be gone as well, so one name is all that is left.
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"device.tsv"});
}

TEST(RecordedDevice, SignalEndsTheRecordingWithTheRunGoingOnWritten)
{
    ScratchDirectory dir;
    Pty line;
    Device device(line);
    // The script answers the first request only, so the run is still open when the signal comes.
    device.expect(version_request).send(device_hash);
    device.start();
    Emulator recorder({"--record", dir.at("cut.tsv"), "--through", line.path});
    TtyClient tool(recorder.tty());
    ASSERT_TRUE(tool.flush_input());
    ASSERT_TRUE(tool.send(version_request));
    // The reply is read to its end before the signal is sent. Otherwise the recorder could be
    // stopped before the piece had passed through it, and there would be nothing to find in the
    // file.
    EXPECT_EQ(tool.read_line(), device_hash);
    EXPECT_EQ(recorder.stop(SIGTERM), 0) << recorder.log();
    device.finish();
    std::vector<LogEvent> recording = parse_log_events(file_contents(dir.at("cut.tsv")));
    ASSERT_FALSE(recording.empty());
    // The recorder has to close the open run itself. A recording without this event is refused on
    // replay as one that "ends inside the run".
    EXPECT_EQ(recording.back().event, "end");
    EXPECT_EQ(recording.back().text, "the run ended: the recording ended");
    EXPECT_EQ(piece_sizes(recording), std::vector<std::vector<size_t>>{{device_hash.size()}});
}

// No tool ever opens the recorder's tty, so no run begins. Neither the file nor a temporary may be
// left behind, which is why the whole directory is listed.
TEST(RecordedDevice, NothingRecordedLeavesNoFileAndStatusOne)
{
    ScratchDirectory dir;
    Pty line;
    Emulator recorder({"--record", dir.at("none.tsv"), "--through", line.path});
    EXPECT_EQ(recorder.stop(SIGTERM), 1);
    EXPECT_NE(recorder.log().find("nothing was recorded"), std::string::npos)
        << recorder.log();
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{});
}

TEST(ReplayedRecording, RunsArePlayedInOrderAndThenTheEmulatorEnds)
{
    ScratchFile file(recording_of({run_answering("first-v", "first-h"),
                                   run_answering("second-v", "second-h")}));
    // Without --runs or --loop the player's end comes from the file: two recorded runs, two tools,
    // then exit.
    Emulator player({"--replay", file.path});
    EXPECT_EQ(run_sysquery({player.tty()}).out, "first-v\nfirst-h\n");
    EXPECT_EQ(run_sysquery({player.tty()}).out, "second-v\nsecond-h\n");
    EXPECT_EQ(player.wait_for_exit(), 0) << player.log();
}

TEST(ReplayedRecording, LoopPlaysTheRunsAgainFromTheFirst)
{
    ScratchFile file(recording_of({run_answering("first-v", "first-h"),
                                   run_answering("second-v", "second-h")}));
    // With two runs in the file, the third tool gets the first run again. --runs 3 gives the
    // looping player its end.
    Emulator player({"--replay", file.path, "--loop", "--runs", "3"});
    EXPECT_EQ(run_sysquery({player.tty()}).out, "first-v\nfirst-h\n");
    EXPECT_EQ(run_sysquery({player.tty()}).out, "second-v\nsecond-h\n");
    EXPECT_EQ(run_sysquery({player.tty()}).out, "first-v\nfirst-h\n");
    EXPECT_EQ(player.wait_for_exit(), 0) << player.log();
}

TEST(ReplayedRecording, RunsPastTheRecordedOnesGetNoAnswer)
{
    ScratchFile file(recording_of({run_answering("v", "h")}));
    Emulator player({"--replay", file.path, "--runs", "2", "--log-format=tsv"});
    EXPECT_EQ(run_sysquery({player.tty()}).out, "v\nh\n");
    // The second run is driven by hand: only the player's event matters here, not what sysquery
    // makes of a device that does not answer.
    TtyClient client(player.tty());
    ASSERT_TRUE(client.flush_input());
    ASSERT_TRUE(client.send(version_request));
    EXPECT_EQ(player.await_event("unanswered").text,
              "the recording's runs have all been played");
}

// Fields are separated by tabs: the time in microseconds comes first, the event second, the number
// of bytes fourth and the text last. The number counts bytes after unescaping, so "ab\n" is 3. The
// piece goes out at 1 ms and the hang-up at 200 ms, which leaves the tool time to read the reply.
// The last line has no line feed, as recording_of is given its runs without one.
const std::string run_hanging_up =
    std::string("0\tstart\t-\t-\ta run began\n") +
    recorded_request(version_request_text) +
    "1000\tsent\t-\t3\tab\\n\n"
    "200000\thangup\t-\t-\tthe device hung up\n"
    "200000\tend\t-\t-\tthe run ended";

TEST(ReplayedRecording, HangUpMovesThePathOnToAFreshTtyForTheNextRun)
{
    // Unlike the hang-up recorded above, this one follows a reply that ends in a line feed, so the
    // tool has the whole version line in hand and fails on the hash request instead. The second
    // run in the file shows that the player goes on.
    ScratchFile file(recording_of({run_hanging_up, run_answering("v", "h")}));
    Emulator player({"--replay", file.path, "--log-format=tsv"});
    ToolRun first = run_sysquery({player.tty()});
    // The version reply came whole; the hash request's read fails.
    EXPECT_EQ(first.out, "ab\nfailed read " + std::string(strerror(EIO)) + "\n{}");
    // The tool is given the same path for the second run, so that path must lead to a working tty
    // again after the hang-up.
    EXPECT_EQ(player.next_tty(), player.tty());
    EXPECT_EQ(run_sysquery({player.tty()}).out, "v\nh\n");
    EXPECT_EQ(player.wait_for_exit(), 0) << player.log();
}

TEST(ReplayedRecording, HangUpOnAGivenTtyIsLoggedAndTheTtyKept)
{
    ScratchFile file(recording_of({run_hanging_up, run_answering("v", "h")}));
    Pty line;
    Emulator player({"--replay", file.path, "--tty", line.path, "--log-format=tsv"});
    // The test holds the master end of the tty it gave the emulator, so it writes the request
    // there as the tool would and reads the reply from the same end.
    ASSERT_EQ(write(line.master, version_request.data(), version_request.size()),
              ssize_t(version_request.size()));
    EXPECT_EQ(read_far_end(line.master, 3), "ab\n");
    EXPECT_EQ(player.await_event("hangup").text,
              "the device hung up here when recorded: a given tty is kept");
    EXPECT_TRUE(player.signal(0)); // still serving
}

TEST(ReplayedRecording, ReplaySpeedDividesThePauses)
{
    ScratchFile file(recording_of({"0\tstart\t-\t-\ta run began",
                                   "0\trecv\t-\t4\tping",
                                   "200000\tsent\t-\t4\tpart",
                                   "800000\tsent\t-\t5\tdone\\n",
                                   "900000\tend\t-\t-\tthe run ended"}));
    // At speed 4 the piece recorded at 200 ms is due at 50 ms and the one at 800 ms is due at 200
    // ms. The recorded request is "ping" without the line feed that the client sends after it.
    Emulator player({"--replay", file.path, "--replay-speed", "4", "--log-format=tsv"});
    TtyClient client(player.tty());
    ASSERT_TRUE(client.flush_input());
    ASSERT_TRUE(client.send("ping\n"));
    EXPECT_EQ(client.read_bytes(9), "partdone\n");
    // The client can have the bytes before the player has logged them, so the test waits for both
    // events before it compares their times.
    ASSERT_TRUE(poll_until([&] { return events_named(player.events(), "sent").size() == 2; },
                           5000));
    // The times are given as recorded; the last argument is the speed they are divided by.
    expect_pauses_as_recorded({{200000, 800000}}, piece_times(player.events(), true), 4);
}

TEST(ReplayedRecording, LineRateHoldsTheReplayedBytesToTheLinesPace)
{
    // The backslashes are part of the recording's text: 18 plain characters and two escapes make
    // the 20 bytes announced below.
    const std::string answer = "twenty bytes, sent\\r\\n";
    ScratchFile file(recording_of({"0\tstart\t-\t-\ta run began",
                                   "0\trecv\t-\t4\tping",
                                   "1000\tsent\t-\t20\t" + answer,
                                   "2000\tend\t-\t-\tthe run ended"}));
    // 10 ms a byte: the line, not the recorded 1 ms, sets the pace.
    Emulator player({"--replay", file.path, "--line-rate", "1000"});
    TtyClient client(player.tty());
    ASSERT_TRUE(client.flush_input());
    // The clock is read before the request goes out, so the measured time can be longer than the
    // line took but not shorter.
    double asked = steady_seconds();
    ASSERT_TRUE(client.send("ping\n"));
    std::vector<double> arrived;
    EXPECT_EQ(client.read_bytes_timed(20, arrived), "twenty bytes, sent\r\n");
    ASSERT_EQ(arrived.size(), 20u);
    // Twenty bytes at 10 ms each make 0.2 s; one millisecond is allowed for the clock and
    // rounding.
    EXPECT_GE(arrived.back() - asked, 0.2 - 0.001);
}

// The request is well formed, but the recording holds only the version and hash requests. The
// player must say so in its log, in other words than it uses for a recorded silence.
TEST(ReplayedRecording, RequestTheRecordingDoesNotHoldIsLoggedUnanswered)
{
    ScratchFile file(recording_of({run_answering("v", "h")}));
    Emulator player({"--replay", file.path, "--log-format=tsv"});
    TtyClient client(player.tty());
    ASSERT_TRUE(client.flush_input());
    ASSERT_TRUE(client.send("{\"system\":{\"get\":\"serial\"}}\n"));
    EXPECT_EQ(player.await_event("unanswered").text, "the recording has no answer for it");
}

// A file's text, the line the emulator must name and how its message begins. Lines count from 1
// and include the header.
struct CorruptCase {
    const char *what;
    std::string text;
    int line;
    const char *message;
    // gtest prints a parameter with this operator when a test fails; without it the message would
    // show the object's raw bytes.
    friend std::ostream &operator<<(std::ostream &out, const CorruptCase &c)
    {
        return out << c.what;
    }
};

class CorruptRecording : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(CorruptRecording, IsRefusedWithItsLineBeforeAnythingIsServed)
{
    const CorruptCase c = GetParam();
    ScratchFile file(c.text);
    // An emulator that took the file would serve until its deadline.
    EmulatorExit refused = run_emulator({"--replay", file.path});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, ""); // no path: nothing plays the device
    // The message is searched for, not compared whole, so a case may give only the beginning of
    // it.
    EXPECT_NE(refused.err.find(file.path + ":" + std::to_string(c.line) + ": " + c.message),
              std::string::npos)
        << refused.err;
}

// It has to be defined before the cases below, which cut pieces off it: objects in one file are
// initialized in the order in which they stand.
const std::string good = recording_of({run_answering("v", "h")});

INSTANTIATE_TEST_SUITE_P(
    Recordings, CorruptRecording,
    ::testing::Values(
        CorruptCase{"empty", "", 1, "not a recording: it ends before"},
        CorruptCase{"a log of another form", "12:00:01.000000 pts/4 ready\n", 1,
                    "not a recording: the first line is not the log's header"},
        CorruptCase{"a log, not a recording", recording_header_line + "5\tready\t-\t-\tready\n", 2,
                    "not a recording: no 'recording' event"},
        CorruptCase{"cut in a line", good.substr(0, good.size() - 5), 9,
                    "the last line has no line feed"},
        CorruptCase{"cut between lines", good.substr(0, good.rfind("9000\tend")), 9,
                    "the recording ends inside the run begun on line 3"},
        CorruptCase{"no run", recording_of({}), 3, "the recording holds no run"},
        CorruptCase{"a field short",
                    recording_of({"0\tstart\t-\t-\ta run began", "0\trecv\t-\t4"}), 4,
                    "4 fields, not 5"},
        CorruptCase{"bytes miscounted",
                    recording_of({"0\tstart\t-\t-\ta", "0\trecv\t-\t4\tping",
                                  "10\tsent\t-\t3\tpong"}), 5,
                    "3 bytes announced, 4 given"},
        CorruptCase{"a bad escape",
                    recording_of({"0\tstart\t-\t-\ta", "0\trecv\t-\t4\tpi\\q"}), 4,
                    "the bytes are not escaped as in the log"},
        CorruptCase{"time going back",
                    recording_of({"0\tstart\t-\t-\ta", "0\trecv\t-\t4\tping",
                                  "500\tsent\t-\t1\ta", "400\tsent\t-\t1\tb"}), 6,
                    "at 400 us, before the event before it (500 us)"},
        CorruptCase{"a time that is no number",
                    recording_of({"0\tstart\t-\t-\ta", "soon\trecv\t-\t4\tping"}), 4,
                    "the time 'soon' is not a whole number"},
        CorruptCase{"a piece before any request",
                    recording_of({"0\tstart\t-\t-\ta", "5\tsent\t-\t1\ta"}), 4,
                    "'sent' before the run's first request"},
        CorruptCase{"a request outside a run", recording_of({"0\trecv\t-\t4\tping"}), 3,
                    "'recv' outside a run"},
        CorruptCase{"a piece after the hang-up",
                    recording_of({"0\tstart\t-\t-\ta", "0\trecv\t-\t4\tping",
                                  "5\thangup\t-\t-\th", "6\tsent\t-\t1\ta"}), 6,
                    "'sent' after the device hung up"},
        CorruptCase{"an unknown event",
                    recording_of({"0\tstart\t-\t-\ta", "0\tflood\t-\t-\ta"}), 4,
                    "unknown event 'flood'"},
        CorruptCase{"converted to CR LF", recording_header_line.substr(0, recording_header_line.size() - 1) + "\r\n", 1,
                    "the line ends in a carriage return"}));

TEST(ReplayedRecording, RecordingOfAnotherFormatIsRefusedByNameWithStatusOne)
{
    // The run that follows is a good one, so the format number is the only reason to refuse the
    // file. run_answering leaves out the last line feed, which is added here.
    ScratchFile file(recording_header_line
                     + "0\trecording\t/dev/ttyUSB0\t-\t/dev/ttyUSB0 recorded "
                       "2027-06-01T12:00:00Z, recording format 2\n"
                     + run_answering("v", "h") + "\n");
    EmulatorExit refused = run_emulator({"--replay", file.path});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    // Only the first line is compared. If there were no line feed, npos + 1 would be 0 and the
    // empty string would fail the comparison.
    EXPECT_EQ(refused.err.substr(0, refused.err.find('\n') + 1),
              "sysquery-emulator: " + file.path + ": recording format 2; this emulator reads 1\n");
}

// The most memory the emulator took, in KiB, run to its end with
// `arguments`; its standard error in `err`.
long emulator_peak_kib(const std::vector<std::string> &arguments, std::string &err)
{
    // Standard error goes to a file, not a pipe: nothing reads it while the parent waits, and a
    // full pipe would block the emulator.
    ScratchFile err_file("");
    std::vector<std::string> argv{emulator_path()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int err_fd = open(err_file.path.c_str(), O_WRONLY | O_CLOEXEC);
    pid_t pid = start_program(argv, null, err_fd);
    close(null);
    close(err_fd);
    int status = 0;
    struct rusage usage {};
    // wait4 gives the usage of this one child. getrusage with RUSAGE_CHILDREN would give the
    // largest of the children waited for so far, and one measurement could hide the other. Linux
    // counts ru_maxrss in KiB.
    EXPECT_EQ(wait4(pid, &status, 0, &usage), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    err = err_file.contents();
    return usage.ru_maxrss;
}

TEST(ReplayedRecording, HostileLineOfFiftyMegabytesOfTabsTakesNoMemoryToRefuse)
{
    ScratchDirectory dir;
    const std::string head = recording_header_line
                             + "0\trecording\t-\t-\t- recorded 2027-01-01T00:00:00Z\n";
    const size_t tabs = 50 * 1000 * 1000;
    {
        // The block closes both streams, so the files are written out in full before an emulator
        // reads them.
        std::ofstream hostile(dir.at("hostile.tsv"), std::ios::binary);
        hostile << head << std::string(tabs, '\t') << "\n";
        std::ofstream small(dir.at("small.tsv"), std::ios::binary);
        small << head << "\t\t\t\t\t\n";
    }
    std::string err;
    // The same refusal for a line of five tabs, and so six fields, measures what the emulator
    // takes anyway. Only the difference between the two runs is judged.
    long small_kib = emulator_peak_kib({"--replay", dir.at("small.tsv")}, err);
    EXPECT_NE(err.find(dir.at("small.tsv") + ":3: 6 fields, not 5"), std::string::npos) << err;
    // 50,000,000 tabs make 50,000,001 fields, and the exact count shows that the line was read to
    // its end. Held in memory it would take about 48,800 KiB, while the limit below is 8,192.
    long hostile_kib = emulator_peak_kib({"--replay", dir.at("hostile.tsv")}, err);
    EXPECT_NE(err.find(dir.at("hostile.tsv") + ":3: " + std::to_string(tabs + 1)
                       + " fields, not 5"),
              std::string::npos)
        << err;
    // The line is read, not held: far less than its 50 MB more.
    EXPECT_LT(hostile_kib - small_kib, 8 * 1024) << small_kib << " KiB, then " << hostile_kib;
}

// A wrong command line ends with status 2, where a file that is refused ends with 1. The paths are
// never meant to be used: the options must be refused first.
TEST(RecordingOptions, DeviceOrFileMissingOrBothWaysAtOnceAreRefused)
{
    // The speeds 0.009 and 100.5 are outside the range taken. 1e1 would be 10, a speed within it,
    // so it is refused for the way it is written.
    const std::vector<std::vector<std::string>> wrong = {
        {"--record", "/tmp/x.tsv"},
        {"--through", "/dev/null"},
        {"--record", "/tmp/x.tsv", "--through", "/dev/null", "--replay", "/tmp/y"},
        {"--record", "/tmp/x.tsv", "--through", "/dev/null", "--tty", "/dev/null"},
        {"--loop"},
        {"--replay", "/tmp/y", "--replay-speed", "0"},
        {"--replay", "/tmp/y", "--replay-speed", "fast"},
        {"--replay", "/tmp/y", "--replay-speed", "0.009"},
        {"--replay", "/tmp/y", "--replay-speed", "100.5"},
        {"--replay", "/tmp/y", "--replay-speed", "1e1"},
        {"--replay", "/tmp/y", "--replay-speed", "1.5.0"},
        {"--replay", "/tmp/y", "--replay-speed", "-1"},
        {"--replay", "/tmp/y", "--replay-speed", "."},
        {"--replay-speed", "2"},
        {"--replay-speed", "1"}, // the default, but still not without --replay
    };
    for (const auto &arguments : wrong) {
        EmulatorExit refused = run_emulator(arguments);
        EXPECT_EQ(refused.status, 2) << arguments[0] << " " << refused.err;
        EXPECT_EQ(refused.out, "");
    }
}

} // namespace
