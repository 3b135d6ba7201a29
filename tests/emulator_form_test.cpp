// The log's five-field form and the recordings written in it, in-process:
// what the writer writes the reader reads back the same, every byte value
// included, from the form's own writer, the log and the recorder; what the
// recording reader takes and refuses, and how replay walks through it.
#include "log.h"
#include "log_form.h"
#include "recorder.h"
#include "recording.h"

#include "support/pty.h"
#include "support/scratch_file.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Both ends are inclusive, so every_byte() is 256 bytes and every_byte(0, 127) is 128. The counter
// is an int because a char could never pass 255 to end the loop. The result holds a NUL, so it has
// to travel with its size and not as a C string.
std::string every_byte(int from = 0, int to = 255)
{
    std::string bytes;
    for (int b = from; b <= to; ++b)
        bytes += char(b);
    return bytes;
}

// The lines of `text`, less their line feeds.
std::vector<std::string> lines_of(const std::string &text)
{
    // Only text that a line feed ends is returned: "a\nb" gives just "a". A count of lines is
    // therefore a count of line feeds.
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t feed; (feed = text.find('\n', at)) != std::string::npos; at = feed + 1)
        lines.push_back(text.substr(at, feed - at));
    return lines;
}

// A line's fields as they stand, and its tty and text unescaped.
struct ReadBack {
    std::string us, event, tty_field, bytes;
    std::string tty, text;
};

// `count` is the number of bytes the text field stands for, or form_no_count where the line gives
// none; the tty never has a count. A failed step is reported and the rest still runs, so callers
// compare whatever was read.
ReadBack read_back(const std::string &line, long count)
{
    form_split fields;
    ReadBack back;
    std::string error;
    EXPECT_TRUE(split_form_line(line, fields)) << line;
    back.us = fields.us;
    back.event = fields.event;
    back.tty_field = fields.tty;
    back.bytes = fields.bytes;
    EXPECT_TRUE(read_form_text(fields.tty, form_no_count, back.tty, error)) << error;
    EXPECT_TRUE(read_form_text(fields.text, count, back.text, error)) << error;
    return back;
}

TEST(LogForm, EveryByteInEveryTextFieldReadsBackAsWritten)
{
    const std::string bytes = every_byte();
    form_line line;
    line.us = 1234567;
    line.event = event_sent;
    line.tty = bytes;
    line.bytes = long(bytes.size());
    line.text = bytes;
    std::string out;
    append_form_line(out, line);
    // The bytes include a tab and a line feed in both the tty and the text. A line feed written
    // raw would make more than one line here, and a raw tab would make read_back fail to split
    // five fields.
    ASSERT_EQ(lines_of(out).size(), 1u) << "one line, whatever the bytes";
    ReadBack back = read_back(lines_of(out)[0], line.bytes);
    EXPECT_EQ(back.us, "1234567");
    EXPECT_EQ(back.event, "sent");
    EXPECT_EQ(back.bytes, "256");
    EXPECT_EQ(back.tty, bytes);
    EXPECT_EQ(back.text, bytes);
}

TEST(LogForm, EmptyFieldsAreADashAndAOneByteDashStaysItself)
{
    struct Case {
        std::string tty, text;
        long bytes;
        std::string line;
    };
    // An empty text and a text of one dash are both written as "-", and the bytes field tells them
    // apart. With a count of 1 the dash is read as itself; with 0 or no count it is read as empty.
    for (const Case &c : std::vector<Case>{{"", "", form_no_count, "0\tend\t-\t-\t-"},
                                           {"", "", 0, "0\tend\t-\t0\t-"},
                                           {"/dev/x", "-", 1, "0\tend\t/dev/x\t1\t-"}}) {
        form_line line;
        line.event = event_end;
        line.tty = c.tty;
        line.bytes = c.bytes;
        line.text = c.text;
        std::string out;
        append_form_line(out, line);
        EXPECT_EQ(out, c.line + "\n");
        // The reader is given the expected line and not `out`, so reading is checked on its own
        // even when the writer has got it wrong.
        ReadBack back = read_back(c.line, c.bytes);
        EXPECT_EQ(back.tty, c.tty);
        EXPECT_EQ(back.text, c.text);
    }
}

TEST(LogForm, TextIsCutAtItsLimitAndTheCutSaysHowMuchIsLeft)
{
    form_line line;
    line.event = event_recv;
    line.bytes = 10;
    line.text = "0123456789";
    std::string out;
    // A limit of 4 shows "0123" of the ten bytes and leaves 6 to be named in the cut. The bytes
    // field still gives the full 10, not what is shown.
    append_form_line(out, line, 4);
    EXPECT_EQ(out, "0\trecv\t-\t10\t0123...(+6 bytes)\n");
}

TEST(LogForm, LineOfOtherThanFiveFieldsDoesNotSplit)
{
    form_split f;
    // Fields are counted by tabs: the empty line is one field, three tabs make four and five tabs
    // make six.
    for (const char *line : {"", "a\tb\tc\td", "a\tb\tc\td\te\tf", "\t\t\t\t\t"})
        EXPECT_FALSE(split_form_line(line, f)) << line;
    // Four tabs are five empty fields, and that splits: the split checks the number of fields, not
    // what they hold.
    EXPECT_TRUE(split_form_line("\t\t\t\t", f));
}

TEST(LogForm, NumbersAreDigitsOnlyAndWithinTheirBound)
{
    int64_t value = -1;
    EXPECT_TRUE(read_form_number("0", 10, value));
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(read_form_number("999999999999999999", INT64_MAX, value));
    EXPECT_EQ(value, 999999999999999999);
    // The bound is 10, so "11" and the long number fail by their size, while the others fail
    // because they are empty or hold something other than digits.
    for (const char *bad : {"", "-1", "+1", "1 ", "0x1", "1e3", "11", "1234567890123456789"})
        EXPECT_FALSE(read_form_number(bad, 10, value)) << bad;
}

TEST(LogForm, TextWithABadEscapeOrARawNulIsRefused)
{
    std::string bytes, error;
    // The bad escapes are a backslash with nothing after it, an unknown letter, and a hex escape
    // one digit short. The last string is built with its length, since a plain literal would end
    // at the NUL.
    for (std::string bad : {std::string("a\\"), std::string("\\q"), std::string("\\x4"),
                            std::string("a\0b", 3)})
        EXPECT_FALSE(read_form_text(bad, long(bad.size()), bytes, error)) << bad;
}

// A file read back through read_form_line.
struct FormFile {
    explicit FormFile(const std::string &contents) : scratch(contents)
    {
        reader.file = fopen(scratch.path.c_str(), "rb");
    }
    // The stream is closed in the destructor's body, which runs before the members are destroyed,
    // so the scratch file outlasts the stream that reads it.
    ~FormFile() { fclose(reader.file); }
    ScratchFile scratch;
    form_reader reader;
};

TEST(LogForm, ReaderTakesLinesAcrossItsChunksAndKeepsFiveFieldsOfALongerLine)
{
    const std::string long_text(200000, 'x'); // three chunks' worth
    const std::string tabs(300000, '\t');
    auto file = std::make_unique<FormFile>("a\tb\tc\td\t" + long_text + "\n" + tabs
                                           + "\nlast\r\nend");
    std::string line;
    size_t fields = 0;
    ASSERT_EQ(read_form_line(file->reader, line, fields), form_read_line);
    EXPECT_EQ(fields, 5u);
    EXPECT_EQ(line, "a\tb\tc\td\t" + long_text);
    ASSERT_EQ(read_form_line(file->reader, line, fields), form_read_line);
    // The count goes on past what is kept: 300000 tabs are 300001 fields, though `line` holds only
    // the four tabs between the first five. A caller can thus report the true number without
    // holding the whole line.
    EXPECT_EQ(fields, tabs.size() + 1);
    EXPECT_EQ(line, "\t\t\t\t") << "only the first five (empty) fields are kept";
    EXPECT_FALSE(file->reader.carriage_return);
    ASSERT_EQ(read_form_line(file->reader, line, fields), form_read_line);
    // The carriage return stays in the line and is also flagged in the reader, so the caller
    // decides what it means.
    EXPECT_EQ(line, "last\r");
    EXPECT_TRUE(file->reader.carriage_return);
    // Text after the last line feed is still handed over, but with a result of its own; only the
    // call after that says the file is done.
    EXPECT_EQ(read_form_line(file->reader, line, fields), form_read_unended);
    EXPECT_EQ(line, "end");
    EXPECT_EQ(read_form_line(file->reader, line, fields), form_read_done);
}

TEST(LogForm, LogForProgramsWritesTheHeaderOnceAndBytesThatReadBack)
{
    event_log log;
    log.format = log_tsv;
    // The log shows 200 bytes of a request at most: every byte in two.
    const std::string low = every_byte(0, 127), high = every_byte(128, 255);
    log_bytes(log, event_recv, "/dev/pts/1", "recv", low.data(), low.size());
    log_bytes(log, event_sent, nullptr, "sent", high.data(), high.size());
    log_event(log, event_end, "/dev/pts/1", "run %d\tended\n", 1);
    // The lines are taken from log.pending, where the three calls leave them. Three events and a
    // single header make four lines.
    std::vector<std::string> lines = lines_of(log.pending);
    ASSERT_EQ(lines.size(), 4u) << log.pending;
    EXPECT_EQ(lines[0], form_header);
    EXPECT_EQ(read_back(lines[1], 128).text, low);
    EXPECT_EQ(read_back(lines[1], 128).tty, "/dev/pts/1");
    EXPECT_EQ(read_back(lines[2], 128).text, high);
    // The event logged with a null tty is checked in the raw field, because unescaping turns the
    // dash into an empty string.
    EXPECT_EQ(read_back(lines[2], 128).tty_field, "-");
    EXPECT_EQ(read_back(lines[3], form_no_count).text, "run 1\tended\n");
    EXPECT_EQ(read_back(lines[3], form_no_count).bytes, "-");
}

// Loads `text` as a recording; what load_recording wrote to standard
// error in `complaint`.
bool load(const std::string &text, recording &rec, std::string &complaint,
          std::string *path = nullptr, double speed = 1)
{
    ScratchFile file(text);
    if (path)
        *path = file.path;
    // The capture is ended whether the load succeeds or not, so `complaint` is replaced on every
    // call and the next capture can start.
    testing::internal::CaptureStderr();
    bool loaded = load_recording(file.path, speed, rec);
    complaint = testing::internal::GetCapturedStderr();
    return loaded;
}

TEST(RecordingReader, WhatTheRecorderWritesReadsBackTheSame)
{
    ScratchDirectory dir;
    Pty line;
    recorder rec;
    ASSERT_TRUE(recorder_open(rec, dir.at("device.tsv"), line.path));
    // A request line holds no line feed (it ends there); a piece may
    // hold any byte.
    std::string low = every_byte(0, 127);
    // One byte of the 128 goes, so the first request is 127 bytes long and still holds the tab,
    // the NUL and the carriage return.
    low.erase(low.find('\n'), 1);
    const std::string high = every_byte(128, 255), pieces = every_byte();
    recorder_start(rec, 1000, -1);
    recorder_request(rec, 2000, low.data(), low.size(), low.size());
    // Each pause runs from the event before: the request at 2000 and pieces at 2500 and 4000 give
    // pauses of 500 and 1500.
    recorder_piece(rec, 2500, pieces.data(), 100);
    recorder_piece(rec, 4000, pieces.data() + 100, pieces.size() - 100);
    recorder_request(rec, 10000, high.data(), high.size(), high.size());
    recorder_hang_up(rec, 13000);
    recorder_end(rec, 14000, "the device hung up");
    ASSERT_TRUE(recorder_close(rec, 15000));

    std::string text = file_contents(dir.at("device.tsv"));
    std::vector<std::string> lines = lines_of(text);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], form_header);
    const std::string format_1 = ", recording format 1";
    // Only the end of the second line is compared, because what comes before it names a tty that
    // differs from run to run.
    EXPECT_EQ(lines[1].substr(lines[1].size() - format_1.size()), format_1);

    recording back;
    std::string complaint;
    ASSERT_TRUE(load(text, back, complaint)) << complaint;
    ASSERT_EQ(back.runs.size(), 1u);
    ASSERT_EQ(back.requests.size(), 2u);
    EXPECT_EQ(back.requests[0].line, low);
    EXPECT_EQ(back.requests[1].line, high);
    const recorded_answer &first = back.requests[0].answer;
    EXPECT_EQ(first.bytes, pieces);
    // These are offsets into `bytes`, not lengths: pieces of 100 and 156 bytes end at 100 and 256.
    EXPECT_EQ(first.piece_ends, (std::vector<size_t>{100, 256}));
    EXPECT_EQ(first.pauses_us, (std::vector<int64_t>{500, 1500}));
    EXPECT_FALSE(first.hangs_up());
    const recorded_answer &second = back.requests[1].answer;
    // This request got no bytes, only a hang-up, so its pause is counted from the request itself:
    // 13000 less 10000.
    EXPECT_TRUE(second.piece_ends.empty());
    EXPECT_TRUE(second.hangs_up());
    EXPECT_EQ(second.hang_up_pause_us, 3000);
}

const std::string header = std::string(form_header) + "\n";
// There is no line feed at the end, so that a case can add a format clause to the event before
// ending the line.
const std::string event_today = "0\trecording\t/dev/ttyUSB0\t-\t/dev/ttyUSB0 recorded "
                                "2026-12-30T12:00:00Z";
const std::string one_run = "0\tstart\t-\t-\ta\n0\trecv\t-\t4\tping\n"
                            "10\tsent\t-\t2\tok\n20\tend\t-\t-\te\n";

TEST(RecordingReader, FileOfNoFormatIsFormatOneAndAnotherFormatIsRefusedByName)
{
    struct Case {
        std::string recording_event;
        std::string format; // "" for taken
    };
    // The longest number does not fit in 64 bits, yet it has to appear in the message digit for
    // digit.
    for (const Case &c : std::vector<Case>{
             {event_today, ""},
             {event_today + ", recording format 1", ""},
             {event_today + ", recording format 2", "2"},
             {event_today + ", recording format 0", "0"},
             {event_today + ", recording format 1000000000000000000000", "1000000000000000000000"},
             // Not the clause: read as files before it were.
             {event_today + ", recording format", ""},
             {event_today + " recording format 2", ""}}) {
        recording rec;
        std::string complaint, path;
        bool loaded = load(header + c.recording_event + "\n" + one_run, rec, complaint, &path);
        if (c.format.empty()) {
            EXPECT_TRUE(loaded) << c.recording_event << ": " << complaint;
            EXPECT_EQ(rec.runs.size(), 1u);
        } else {
            EXPECT_FALSE(loaded) << c.recording_event;
            EXPECT_EQ(complaint, "sysquery-emulator: " + path + ": recording format "
                                     + c.format + "; this emulator reads 1\n");
            // A refused recording leaves no runs behind.
            EXPECT_TRUE(rec.runs.empty());
        }
    }
}

struct RefusedCase {
    const char *what;
    std::string events;
    std::string line_and_message;
};

TEST(RecordingReader, WhatReplayCouldNotPlayIsRefusedWithItsLine)
{
    const std::string run = "0\tstart\t-\t-\ta\n";
    for (const RefusedCase &c : std::vector<RefusedCase>{
             {"a request holding a line feed", run + "0\trecv\t-\t3\ta\\nb\n",
              "4: the request holds a line feed"},
             {"a request longer than a line", run + "0\trecv\t-\t4097\t" + std::string(4097, 'a') + "\n",
              "4: a request of 4097 bytes: the device reads lines of at most 4096"},
             {"a time past the longest", run + "1000000000000001\trecv\t-\t1\ta\n",
              "4: the time 1000000000000001 us is longer than any a recording holds"},
             {"a line of tabs", std::string(100000, '\t') + "\n",
              "3: 100001 fields, not 5 separated by tabs"}}) {
        recording rec;
        std::string complaint, path;
        EXPECT_FALSE(load(header + event_today + "\n" + c.events, rec, complaint, &path)) << c.what;
        // Only the beginning of the complaint is compared; more may follow the message.
        EXPECT_EQ(complaint.find("sysquery-emulator: " + path + ":" + c.line_and_message), 0u)
            << c.what << ": " << complaint;
    }
}

// These are the largest values taken, 4096 bytes and 1000000000000000 us; one more of either is
// refused in the test above.
TEST(RecordingReader, LongestRequestAndLongestPauseAreTaken)
{
    const std::string request(4096, 'a');
    recording rec;
    std::string complaint;
    ASSERT_TRUE(load(header + event_today + "\n0\tstart\t-\t-\ta\n0\trecv\t-\t4096\t" + request
                         + "\n1000000000000000\tsent\t-\t1\tx\n1000000000000000\tend\t-\t-\te\n",
                     rec, complaint))
        << complaint;
    EXPECT_EQ(rec.requests.at(0).line, request);
    EXPECT_EQ(rec.requests.at(0).answer.pauses_us, std::vector<int64_t>{1000000000000000});
}

// At speed 2 each pause is halved: 400 becomes 200, 1000 becomes 500, and the 2000 between the two
// pieces becomes 1000. The hang-up comes 4000 after the last piece, so 2000; counted from the
// silence it would be 1000.
TEST(RecordingReader, PausesAreScaledAndAHangUpBeforeAnyRequestIsTheRunsOpening)
{
    recording rec;
    std::string complaint;
    ASSERT_TRUE(load(header + event_today + "\n"
                         "0\tstart\t-\t-\ta\n0\tline\t-\t-\tline 9600 8N1\n"
                         "400\thangup\t-\t-\th\n400\tend\t-\t-\te\n"
                         "0\tstart\t-\t-\ta\n0\trecv\t-\t4\tping\n"
                         "1000\tsent\t-\t1\ta\n3000\tsent\t-\t1\tb\n5000\tsilence\t-\t-\ts\n"
                         "7000\thangup\t-\t-\th\n7000\tend\t-\t-\te\n",
                     rec, complaint, nullptr, 2))
        << complaint;
    ASSERT_EQ(rec.runs.size(), 2u);
    const recorded_run &opening_only = rec.runs[0];
    EXPECT_EQ(opening_only.count, 0u);
    EXPECT_TRUE(opening_only.opening.hangs_up());
    EXPECT_EQ(opening_only.opening.hang_up_pause_us, 200);
    // Requests of all runs share one list, and a run finds its own from `first` on. The run before
    // this one has none.
    const recorded_answer &answer = rec.requests.at(rec.runs[1].first).answer;
    EXPECT_FALSE(rec.runs[1].opening.hangs_up());
    EXPECT_EQ(answer.pauses_us, (std::vector<int64_t>{500, 1000}));
    EXPECT_TRUE(answer.hangs_up());
    EXPECT_EQ(answer.hang_up_pause_us, 2000) << "from the last piece, not the silence";
}

TEST(Replay, RunsAreTakenInOrderOrAgainWithLoop)
{
    recording rec;
    std::string complaint;
    ASSERT_TRUE(load(header + event_today + "\n" + one_run + one_run, rec, complaint)) << complaint;
    // Addresses are compared, because a cursor points into the recording; the recording has to
    // outlive it.
    EXPECT_EQ(replay_run(rec, 0, false).run, &rec.runs[0]);
    EXPECT_EQ(replay_run(rec, 1, false).run, &rec.runs[1]);
    EXPECT_EQ(replay_run(rec, 2, false).run, nullptr);
    EXPECT_EQ(replay_run(rec, 2, true).run, &rec.runs[0]);
    // With two runs, looping takes the number modulo two, so run 5 is the second.
    EXPECT_EQ(replay_run(rec, 5, true).run, &rec.runs[1]);
}

TEST(Replay, RequestIsMatchedFromTheCursorOnAndTheRunIsPlayedThroughWhenNoneIsSkipped)
{
    recording rec;
    std::string complaint;
    ASSERT_TRUE(load(header + event_today + "\n0\tstart\t-\t-\ta\n"
                         "0\trecv\t-\t1\ta\n10\tsent\t-\t2\ta1\n"
                         "0\trecv\t-\t1\tb\n10\tsent\t-\t1\tb\n"
                         "0\trecv\t-\t1\ta\n10\tsent\t-\t2\ta2\n20\tend\t-\t-\te\n",
                     rec, complaint))
        << complaint;
    replay_cursor cursor = replay_run(rec, 0, false);
    // This run starts with a request and has no hang-up before it, so there is no opening to play.
    EXPECT_EQ(replay_opening(cursor), nullptr);
    // Asking whether a request is held does not move the cursor: the first "a" is still answered
    // with "a1" afterwards.
    EXPECT_TRUE(replay_holds(cursor, "b", 1));
    EXPECT_FALSE(replay_holds(cursor, "c", 1));
    EXPECT_EQ(replay_answer(cursor, "a", 1)->bytes, "a1");
    // The search goes forward from the cursor, so the second "a" passes over "b" to reach "a2".
    // What was passed over cannot be played any more.
    EXPECT_EQ(replay_answer(cursor, "a", 1)->bytes, "a2");
    EXPECT_FALSE(replay_holds(cursor, "b", 1)) << "recorded only before the answer played";
    EXPECT_EQ(replay_answer(cursor, "b", 1), nullptr);
    EXPECT_FALSE(replay_played_through(cursor)) << "'b' was skipped";

    // The progress is kept in the cursor, not in the recording, so a new cursor on the same run
    // starts from its first request.
    cursor = replay_run(rec, 0, false);
    for (const char *request : {"a", "b", "a"}) {
        EXPECT_FALSE(replay_played_through(cursor));
        ASSERT_NE(replay_answer(cursor, request, 1), nullptr) << request;
    }
    EXPECT_TRUE(replay_played_through(cursor));
    // A cursor past the last run has no run at all, and that does not count as played through.
    EXPECT_FALSE(replay_played_through(replay_run(rec, 1, false)));
}

} // namespace
