// What the emulator's options make the device do, measured in its log:
// the pause between the pieces of an answer, which request a hang-up
// falls on across runs, a device that answers only a run's first
// request, the escaped bytes of both log forms, the form for people, and
// a given tty that starts clean, the log in a file of its own (--log);
// and the command line: options cut short, joined to their values or
// ended by "--", and every option's bad values.
#include "support/device.h"
#include "support/emulator.h"
#include "support/line_bytes.h"
#include "support/pty.h"
#include "support/run_tool.h"
#include "support/scratch_file.h"
#include "support/timing.h"
#include "support/tty_client.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What sysquery prints for an exchange whose read fails at a hang-up.
const std::string failed_read = "failed read " + std::string(strerror(EIO)) + "\n{}";

// What sysquery prints when the hang-up comes before its read has
// begun: that read finds an end of file, as from a silent device.
std::string read_begun_late(std::string out)
{
    // `failed_read` ends in "{}", so that goes with the message. A version reply followed by
    // `failed_read` becomes the version reply alone, and `failed_read` followed by "{}" becomes
    // "{}". Text without the message comes back unchanged.
    size_t at = out.find(failed_read);
    return at == std::string::npos ? out : out.erase(at, failed_read.size());
}

// The events come back in the order of the log, which the test of pieces needs: it tells by
// position which answer a "sent" event belongs to.
std::vector<LogEvent> events_named(const Emulator &device, const std::string &name)
{
    std::vector<LogEvent> found;
    for (const LogEvent &e : device.events())
        if (e.event == name)
            found.push_back(e);
    return found;
}

struct PiecesCase {
    long pieces;
    long gap_ms;
    // gtest prints the parameter with this when a case fails; without it the message would show
    // raw bytes.
    friend std::ostream &operator<<(std::ostream &out, const PiecesCase &c)
    {
        return out << c.pieces << " pieces every " << c.gap_ms << " ms";
    }
};

class AnswerInPieces : public ::testing::TestWithParam<PiecesCase> {};

TEST_P(AnswerInPieces, PiecesFollowEachOtherAtTheGapAsked)
{
    const PiecesCase c = GetParam();
    // With one run the device exits by itself once the client has left, so the log is complete
    // when it is read below.
    Emulator device({"--runs", "1", "--pieces", std::to_string(c.pieces), "--piece-gap",
                     std::to_string(c.gap_ms), "--log-format=tsv"});
    TtyClient client(device.tty());
    ASSERT_TRUE(client.is_open());
    EXPECT_EQ(client.run(), default_version_reply + default_hash_reply);
    client.leave();
    EXPECT_EQ(device.wait_for_exit(), 0);

    std::vector<LogEvent> sent = events_named(device, "sent");
    // Each piece is logged as a "sent" event of its own. With 3 pieces there are 6: numbers 0 to 2
    // are the version reply, 3 to 5 the hash reply.
    ASSERT_EQ(sent.size(), size_t(2 * c.pieces)) << device.log();
    const size_t reply_sizes[] = {default_version_reply.size(), default_hash_reply.size()};
    for (size_t answer = 0; answer < 2; ++answer) {
        size_t first = answer * size_t(c.pieces);
        size_t bytes = 0;
        for (size_t k = first; k < first + size_t(c.pieces); ++k) {
            bytes += std::stoul(sent[k].bytes);
            // The time before an answer's first piece is spent waiting for the client's request,
            // so the gap does not apply to it; only its bytes count.
            if (k == first)
                continue;
            // The log counts microseconds and the option milliseconds. For a gap of 150 the least
            // accepted is 135000, a tenth under the 150000 asked; the most is 150000 plus the
            // allowance for a slow machine, which is turned into microseconds too.
            long long gap_us = sent[k].us - sent[k - 1].us;
            // The clock is read just before a piece is written and the
            // next falls due a gap later, so a gap may look a little short.
            EXPECT_GE(gap_us, c.gap_ms * 900) << "piece " << k << "\n" << device.log();
            EXPECT_LE(gap_us, c.gap_ms * 1000 + time_bound_ms(250) * 1000LL)
                << "piece " << k << "\n" << device.log();
        }
        // Whatever way the reply was cut, its pieces must add up to all of it, with nothing lost
        // or sent twice.
        EXPECT_EQ(bytes, reply_sizes[answer]) << device.log();
    }
}

// A gap of 0 makes the lower bound 0, so for that case only the upper one tests anything: the
// pieces must follow without a long pause.
INSTANTIATE_TEST_SUITE_P(Gaps, AnswerInPieces,
                         ::testing::Values(PiecesCase{3, 150}, PiecesCase{4, 0},
                                           PiecesCase{2, 400}),
                         [](const auto &info) {
                             return std::to_string(info.param.pieces) + "PiecesEvery"
                                    + std::to_string(info.param.gap_ms) + "ms";
                         });

// --hangup-after N counts requests since the start or the last hang-up,
// across runs; each run is one sysquery.
struct HangUpCase {
    const char *name;
    long after;
    std::string first_run, second_run; // what each prints
    std::string hung_up_request;       // the text of the request hung up on
    // Tells the test whether a path is printed between the two runs, and how many hang-ups the log
    // must hold.
    size_t hung_up_run;                // the run whose tty goes (0, 1)
    friend std::ostream &operator<<(std::ostream &out, const HangUpCase &c)
    {
        return out << c.name;
    }
};

class HangUpAfter : public ::testing::TestWithParam<HangUpCase> {};

TEST_P(HangUpAfter, FallsOnTheNthRequestSinceTheLastAndThePathIsPrintedAgain)
{
    const HangUpCase c = GetParam();
    Emulator device({"--hangup-after", std::to_string(c.after), "--log-format=tsv"});
    ToolRun first = run_sysquery({device.tty()});
    // A hang-up in the first run makes the device print its path again. That path is taken here,
    // so that the call after the second run is left with the one that the second hang-up brings.
    if (c.hung_up_run == 0) {
        EXPECT_EQ(device.next_tty(), device.tty());
    }
    ToolRun second = run_sysquery({device.tty()});
    EXPECT_EQ(device.next_tty(), device.tty()) << device.log();
    // A hang-up may come before or after sysquery has begun its read, and the test cannot choose
    // which. Both outputs are therefore accepted, and the exit status is 0 in either case.
    for (const auto &[run, expected] : {std::pair{&first, c.first_run}, {&second, c.second_run}}) {
        EXPECT_TRUE(run->out == expected || run->out == read_begun_late(expected))
            << "[" << run->out << "]\n" << device.log();
        EXPECT_EQ(run->status, 0);
    }

    // The path is printed before the lines of the loop turn that printed
    // it reach the log: wait for the hang-up's end to be written.
    ASSERT_FALSE(device.await_event("end", "run 2 ended (hang-up)").event.empty()) << device.log();
    std::vector<LogEvent> events = device.events();
    // Each run logs one "start", so the second entry is the tty that the last hang-up must name.
    std::vector<std::string> run_ttys;
    for (const LogEvent &e : events)
        if (e.event == "start")
            run_ttys.push_back(e.tty);
    ASSERT_EQ(run_ttys.size(), 2u) << device.log();
    std::vector<size_t> hang_ups;
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i].event == "hangup")
            hang_ups.push_back(i);
    // If the first run was hung up on, the count began again and the second run was hung up on as
    // well, which makes two. Otherwise the only hang-up is in the second run. Either way the last
    // one belongs to run 2.
    ASSERT_EQ(hang_ups.size(), c.hung_up_run == 0 ? 2u : 1u) << device.log();
    size_t h = hang_ups.back();
    EXPECT_EQ(events[h].tty, run_ttys[1]) << device.log();
    EXPECT_EQ(events[h].text,
              "hang-up: request " + std::to_string(c.after) + " on this tty");
    // The event before the hang-up is read next, so there has to be one. The event after it is the
    // end that was waited for above.
    ASSERT_GT(h, 0u);
    EXPECT_EQ(events[h - 1].event, "recv");
    EXPECT_EQ(events[h - 1].text, c.hung_up_request) << device.log();
    EXPECT_EQ(events[h + 1].event, "end");
    EXPECT_EQ(events[h + 1].text, "run 2 ended (hang-up)");
}

// With N = 2 each run's version request is number 1 and its hash request number 2, so both runs
// end at the hash request. With N = 3 the first run uses up 1 and 2 and is answered in full, and
// the second run's version request is number 3.
INSTANTIATE_TEST_SUITE_P(
    Requests, HangUpAfter,
    ::testing::Values(
        HangUpCase{"EveryHashRequest", 2, default_version_reply + failed_read,
                   default_version_reply + failed_read, hash_request_text, 0},
        HangUpCase{"TheSecondRunsVersionRequest", 3, default_version_reply + default_hash_reply,
                   failed_read + "{}", version_request_text, 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AnsweringFirstOnly, EveryRunGetsItsVersionReplyAndTheHashRequestIsLoggedUnanswered)
{
    Emulator device({"--runs", "2", "--answer-first", "--log-format=tsv"});
    for (int run = 0; run < 2; ++run) {
        // The hash request gets no reply, so sysquery prints the version reply and nothing after
        // it. The second turn shows that the device starts counting afresh with each run.
        EXPECT_EQ(run_sysquery({device.tty()}).out, default_version_reply) << "run " << run;
    }
    EXPECT_EQ(device.wait_for_exit(), 0);
    std::vector<LogEvent> events = device.events();
    std::vector<LogEvent> unanswered = events_named(device, "unanswered");
    ASSERT_EQ(unanswered.size(), 2u) << device.log();
    // Starts at 1 because each "unanswered" event is compared with the one before it, which must
    // be the hash request on the same tty.
    for (size_t i = 1; i < events.size(); ++i) {
        if (events[i].event != "unanswered")
            continue;
        EXPECT_EQ(events[i].text, "only the first request of a run is answered");
        // The bytes column holds a dash here, since nothing was sent.
        EXPECT_EQ(events[i].bytes, "-");
        EXPECT_EQ(events[i - 1].event, "recv");
        EXPECT_EQ(events[i - 1].text, hash_request_text) << device.log();
        EXPECT_EQ(events[i - 1].tty, events[i].tty);
    }
    // One version reply for each of the two runs; a third "sent" would mean that a hash request
    // was answered after all.
    EXPECT_EQ(events_named(device, "sent").size(), 2u) << device.log();
}

TEST(AnsweringFirstOnly, PeopleReadTheReasonOnTheRequestsLine)
{
    Emulator device({"--runs", "1", "--answer-first"});
    EXPECT_EQ(run_sysquery({device.tty()}).out, default_version_reply);
    EXPECT_EQ(device.wait_for_exit(), 0);
    // The tsv form logs the request and the missing answer as two events; the form for people
    // joins them in one line, with the reason in brackets. The line feed in the searched text
    // makes sure that nothing follows the reason.
    EXPECT_NE(device.log().find(" recv " + hash_request_text + " (no answer: only the "
                                "first request of a run is answered)\n"),
              std::string::npos)
        << device.log();
}

// A byte inside a reply, and how both log forms show it.
struct EscapeCase {
    const char *name;
    // In the source a backslash is doubled: "\\x7f" is the four characters \x7f, which the
    // emulator turns into one byte.
    const char *given; // in the reply option's own notation
    const char *shown;
    friend std::ostream &operator<<(std::ostream &out, const EscapeCase &c)
    {
        return out << c.name;
    }
};

class LoggedReply : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(LoggedReply, ShowsTheByteEscapedInBothForms)
{
    const EscapeCase c = GetParam();
    // The byte stands between two visible characters, so one that is dropped or doubled would
    // show. The emulator ends the reply with a line feed of its own, which is why the logged text
    // ends in an escaped one.
    const std::string reply = std::string("<") + c.given + ">";
    const std::string shown = std::string("<") + c.shown + ">\\n";
    for (const char *form : {"--log-format=tsv", "--log-format=text"}) {
        SCOPED_TRACE(form);
        Emulator device({"--runs", "1", "--version-reply", reply, form});
        TtyClient client(device.tty());
        ASSERT_TRUE(client.flush_input());
        ASSERT_TRUE(client.send(version_request));
        // Four bytes: "<", the byte under test, ">" and the line feed. They are read by count
        // because a reply that holds a line feed itself would end a read by line too early.
        EXPECT_EQ(client.read_bytes(4).size(), 4u);
        // The second request completes the usual exchange and shows that the odd byte in the first
        // reply did not disturb the next one.
        ASSERT_TRUE(client.send(hash_request));
        EXPECT_EQ(client.read_line(), default_hash_reply);
        client.leave();
        EXPECT_EQ(device.wait_for_exit(), 0);
        if (std::string(form) == "--log-format=tsv") {
            // The hash reply is logged as "sent" too; the count of 4 makes sure that this is the
            // version reply's event.
            LogEvent sent = device.await_event("sent");
            EXPECT_EQ(sent.bytes, "4");
            EXPECT_EQ(sent.text, shown) << device.log();
        } else {
            EXPECT_NE(device.log().find(" sent 4 bytes " + shown + "\n"), std::string::npos)
                << device.log();
        }
    }
}

// In each pair the given and the shown text are the same: the log writes these bytes in the
// notation that the reply options read, so a logged reply can be copied into an option.
INSTANTIATE_TEST_SUITE_P(
    Bytes, LoggedReply,
    ::testing::Values(EscapeCase{"Backslash", "\\\\", "\\\\"},
                      EscapeCase{"Delete", "\\x7f", "\\x7f"},
                      EscapeCase{"HighBit", "\\x80", "\\x80"},
                      EscapeCase{"Zero", "\\0", "\\0"},
                      EscapeCase{"CarriageReturn", "\\r", "\\r"},
                      EscapeCase{"Tab", "\\t", "\\t"},
                      EscapeCase{"LineFeed", "\\n", "\\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LogForPeople, EachLineIsTheTimeTheTtysShortNameAndASentence)
{
    Emulator device({"--runs", "1"});
    TtyClient client(device.tty());
    std::string tty = client.tty();
    ASSERT_EQ(tty.rfind("/dev/", 0), 0u) << tty;
    // The log names the tty without its directory: "/dev/pts/3" becomes "pts/3". The check above
    // makes sure that the five characters cut off are "/dev/".
    const std::string short_name = tty.substr(5);
    EXPECT_EQ(client.run(), default_version_reply + default_hash_reply);
    client.leave();
    EXPECT_EQ(device.wait_for_exit(), 0);

    const std::string log = device.log();
    std::vector<std::string> sentences; // of the run's tty, less the time and name
    size_t at = 0;
    // `at` is the start of the next line. After the last line feed it equals the log's size, so
    // the check after the loop finds a last line that was cut short.
    for (size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = log.substr(at, end - at);
        ASSERT_TRUE(starts_with_time_of_day(line)) << line;
        // The time takes up the first 16 characters, with the space after it. It is checked first,
        // since substr throws on a line shorter than that.
        std::string rest = line.substr(16);
        // Lines that do not begin with this tty's name are passed over. The space after the name
        // keeps "pts/1" from matching "pts/12".
        if (rest.rfind(short_name + " ", 0) == 0)
            sentences.push_back(rest.substr(short_name.size() + 1));
    }
    EXPECT_EQ(at, log.size()) << "the log ends inside a line";
    // The order counts as well as the words: the lists are compared whole, so a sentence that is
    // added, missing or moved fails the test.
    const std::vector<std::string> expected{
        "ready behind " + device.tty(),
        "a run began: the tty's input was flushed",
        "line 115200 8N1",
        "recv " + version_request_text,
        "sent " + std::to_string(default_version_reply.size()) + " bytes "
            + reply_as_logged(default_version_reply),
        "recv " + hash_request_text,
        "sent " + std::to_string(default_hash_reply.size()) + " bytes "
            + reply_as_logged(default_hash_reply),
        "run 1 of 1 ended",
        "every program has closed the tty",
    };
    EXPECT_EQ(sentences, expected) << log;
}

TEST(GivenTty, WhatWasOnTheLineBeforeTheDeviceStartedIsNeverAnswered)
{
    Pty line;
    // Raw already, so that the line does not echo what it holds.
    termios tio = line.attributes();
    cfmakeraw(&tio);
    ASSERT_EQ(tcsetattr(line.slave, TCSANOW, &tio), 0);
    // A request left on the line by whoever used it last.
    ASSERT_EQ(write(line.master, version_request.data(), version_request.size()),
              ssize_t(version_request.size()));
    // The old request must have reached the slave side before the device starts. If it came later,
    // the device would miss it when it clears the line, and would then answer it.
    ASSERT_TRUE(wait_for_input(line.slave, 2000));
    Emulator device({"--runs", "1", "--tty", line.path, "--log-format=tsv"});
    // This has to come after the device has cleared the line, or it would be thrown away like the
    // first request, and the run would have nothing to answer.
    ASSERT_EQ(write(line.master, hash_request.data(), hash_request.size()),
              ssize_t(hash_request.size()));
    EXPECT_EQ(device.wait_for_exit(), 0);
    // The reply is read after the device has gone. That works because the test still holds the
    // slave side open, so the line is not hung up.
    EXPECT_EQ(read_far_end(line.master, default_hash_reply.size()), default_hash_reply);
    std::vector<LogEvent> requests = events_named(device, "recv");
    ASSERT_EQ(requests.size(), 1u) << device.log();
    EXPECT_EQ(requests[0].text, hash_request_text);
}

TEST(LogFile, HoldsTheLogInPlaceOfStandardError)
{
    ScratchDirectory dir;
    // Longer than the new one: what is not emptied would show at its end.
    std::ofstream(dir.at("log")) << std::string(64 * 1024, 'x') << "\n";
    Emulator device({"--runs", "1", "--log", dir.at("log"), "--log-format=tsv"});
    EXPECT_EQ(run_sysquery({device.tty()}).out, default_version_reply + default_hash_reply);
    EXPECT_EQ(device.wait_for_exit(), 0);
    EXPECT_EQ(device.log(), ""); // its standard error
    std::string log = file_contents(dir.at("log"));
    // The column names at position 0 show that the log was started afresh and not added to the old
    // text.
    EXPECT_EQ(log.rfind("us\tevent\ttty\tbytes\ttext\n", 0), 0u) << log;
    std::vector<LogEvent> events = parse_log_events(log);
    ASSERT_FALSE(events.empty()) << log;
    EXPECT_EQ(events[0].event, "ready");
    EXPECT_EQ(events.back().text, "exit 0");
    // The tail compared is 8 characters: the tab, "exit 0" and the line feed, with sizeof's
    // closing zero taken off. The minimum keeps the start from going below zero when the log is
    // shorter. Leftover x's would stand here if the file had only been overwritten.
    EXPECT_EQ(log.substr(log.size() - std::min(log.size(), sizeof "\texit 0\n" - 1)),
              "\texit 0\n");
}

TEST(LogFile, FailureBeforeThePathIsPrintedIsToldOnStandardErrorAndLogged)
{
    ScratchDirectory dir;
    // An ordinary file stands where the link should go. The emulator may replace a symbolic link
    // there but not this file, so it fails after the log has been opened.
    std::ofstream(dir.at("device")) << "a user's notes\n";
    EmulatorExit refused = run_emulator({"--log", dir.at("log"), "--link", dir.at("device")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "sysquery-emulator: " + dir.at("device")
                               + " exists and is not a symbolic link; not replacing it\n");
    std::string log = file_contents(dir.at("log"));
    // This log is in the form for people, so a space and not a tab comes before "exit 1".
    EXPECT_EQ(log.substr(log.size() - std::min(log.size(), sizeof " exit 1\n" - 1)),
              " exit 1\n")
        << log;
}

TEST(LogFile, ThatCannotBeWrittenIsRefusedWithStatusOneBeforeAnythingIsMade)
{
    ScratchDirectory dir;
    // A directory in the log's place cannot be opened for writing, whoever runs the test, and
    // gives EISDIR.
    ASSERT_EQ(mkdir(dir.at("log").c_str(), 0700), 0);
    // In the background the refusal must reach the caller just the same, with the same message and
    // status.
    for (bool background : {false, true}) {
        std::vector<std::string> arguments{"--log", dir.at("log"), "--link", dir.at("device"),
                                           "--pid-file", dir.at("pid")};
        if (background)
            arguments.push_back("--background");
        EmulatorExit refused = run_emulator(arguments);
        EXPECT_EQ(refused.status, 1) << background;
        EXPECT_EQ(refused.out, "") << background;
        EXPECT_EQ(refused.err, "sysquery-emulator: opening the log " + dir.at("log") + ": "
                                   + strerror(EISDIR) + "\n");
        // Only the directory made above is left, so neither the link nor the pid file was made
        // before the log was found to be unusable.
        EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"log"}) << background;
    }
}

// Ways of writing a command line that getopt_long's users expect: any
// unambiguous abbreviation, a value joined by "=" (even one that is an
// option's name), a value that starts with a dash but is no option, and
// "--" to end the options.
struct SpellingCase {
    const char *name;
    // Each case asks for one run, so the device exits after a single sysquery and the wait in the
    // test ends.
    std::vector<std::string> options;
    std::string printed; // what sysquery prints against that device
    friend std::ostream &operator<<(std::ostream &out, const SpellingCase &c)
    {
        return out << c.name;
    }
};

class CommandLineSpelling : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(CommandLineSpelling, MakesTheDeviceAnswerAsTheOptionsSay)
{
    const SpellingCase c = GetParam();
    Emulator device(c.options);
    EXPECT_EQ(run_sysquery({device.tty()}).out, c.printed);
    EXPECT_EQ(device.wait_for_exit(), 0) << device.log();
}

// Without --no-newline the emulator adds a line feed to a reply, so "v" prints as a line. The
// second case switches that off and writes the line feed as an escape, which gives the same
// output. "--v2" and "-x" can stand apart from their option because no option's name begins that
// way.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineSpelling,
    ::testing::Values(
        SpellingCase{"Abbreviations", {"--ru", "1", "--version-r", "v", "--hash=h"}, "v\nh\n"},
        SpellingCase{"AbbreviatedFlag",
                     {"--runs=1", "--no-new", "--version-reply", "v\\n", "--hash-r", "h\\n"},
                     "v\nh\n"},
        SpellingCase{"OptionNameJoinedAsAValue",
                     {"--runs", "1", "--version-reply=--hash-reply"},
                     "--hash-reply\n" + default_hash_reply},
        SpellingCase{"ValueThatLooksLikeAnOptionButIsNone",
                     {"--runs", "1", "--version-reply", "--v2", "--hash-reply", "-x"},
                     "--v2\n-x\n"},
        SpellingCase{"ShortHelpJoinedAsAValue", {"--runs", "1", "--hash-reply=-h"},
                     default_version_reply + "-h\n"},
        SpellingCase{"DoubleDashEndsTheOptions", {"--runs", "1", "--"},
                     default_version_reply + default_hash_reply}),
    [](const auto &info) { return std::string(info.param.name); });

// A command line the emulator refuses, before it makes anything: the
// message that names the option and the problem, and status 2.
struct RefusedCase {
    std::vector<std::string> arguments;
    // The full text is compared, with the program's name before it and the hint after it, so a
    // refusal may report only one problem.
    std::string message; // the first line on standard error, less the name
    friend std::ostream &operator<<(std::ostream &out, const RefusedCase &c)
    {
        for (const std::string &a : c.arguments)
            out << a << " ";
        return out;
    }
};

class RefusedCommandLine : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCommandLine, NamesTheOptionAndTheProblemWithStatusTwo)
{
    const RefusedCase c = GetParam();
    EmulatorExit bad = run_emulator(c.arguments);
    // Status 2 is for a command line that is wrong in itself; a failure met while starting, such
    // as a log that cannot be opened, gives 1.
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "sysquery-emulator: " + c.message
                           + "\nTry 'sysquery-emulator --help' for more information.\n");
    EXPECT_EQ(bad.out, "");
}

// Builds the message for a value that is no number or out of bounds. The value is quoted as it was
// given: an empty one for --delay reads "bad value '' (a whole number from 0 to 3600000)".
std::string number_from(const char *option, const char *value, long min, long max)
{
    return std::string("option '") + option + "': bad value '" + value
           + "' (a whole number from " + std::to_string(min) + " to " + std::to_string(max)
           + ")";
}

// Messages give an option's full name even where the arguments shorten it: "--del" is reported as
// "--delay". An ambiguous beginning lists its candidates in a fixed order, so a new option that
// starts with --p, --h, --li or --lo changes the text expected here. A name written in full wins
// over longer ones, which is why --version and --log are not ambiguous.
const RefusedCase refused_cases[] = {
    // Names that are no option, or that more than one option starts with.
    {{"--bogus"}, "unknown option '--bogus'"},
    {{"--bogus=1"}, "unknown option '--bogus=1'"},
    {{"--=1"}, "unknown option '--=1'"},
    {{"-d"}, "unknown option '-d'"},
    {{"-delay", "3"}, "unknown option '-delay'"},
    {{"--p", "3"}, "option '--p' is ambiguous: it may be --pieces, --piece-gap, --pid-file"},
    {{"--pie=3"}, "option '--pie' is ambiguous: it may be --pieces, --piece-gap"},
    {{"--h", "1"}, "option '--h' is ambiguous: it may be --help, --hash-reply, --hangup-after"},
    {{"--vers", "v"}, "option '--vers' is ambiguous: it may be --version, --version-reply"},
    {{"--version=1"}, "option '--version' takes no value"},
    {{"extra"}, "unexpected argument 'extra'"},
    {{"--runs", "1", "--", "--delay", "3"}, "unexpected argument '--delay'"},
    // Flags take no value, however their name is written.
    {{"--help=1"}, "option '--help' takes no value"},
    {{"--no-newline=1"}, "option '--no-newline' takes no value"},
    {{"--silent=1"}, "option '--silent' takes no value"},
    {{"--sil="}, "option '--silent' takes no value"},
    {{"--answer-first=yes"}, "option '--answer-first' takes no value"},
    {{"--echo=1"}, "option '--echo' takes no value"},
    {{"--background=1"}, "option '--background' takes no value"},
    {{"--quiet=1"}, "option '--quiet' takes no value"},
    // Every option with a value, its value missing or out of bounds.
    {{"--version-reply"}, "option '--version-reply' needs a value"},
    {{"--version-reply", "\\q"},
     "option '--version-reply': unknown escape \\q (known: \\n \\r \\t \\\\ \\0 \\xHH)"},
    {{"--hash-reply"}, "option '--hash-reply' needs a value"},
    {{"--hash-r=\\q"},
     "option '--hash-reply': unknown escape \\q (known: \\n \\r \\t \\\\ \\0 \\xHH)"},
    {{"--flood"}, "option '--flood' needs a value"},
    {{"--flood=x"}, number_from("--flood", "x", 1, 16777216)},
    {{"--flood", "0"}, number_from("--flood", "0", 1, 16777216)},
    {{"--flood", "16777217"}, number_from("--flood", "16777217", 1, 16777216)},
    {{"--delay"}, "option '--delay' needs a value"},
    {{"--delay", "abc"}, number_from("--delay", "abc", 0, 3600000)},
    {{"--delay", "-1"}, number_from("--delay", "-1", 0, 3600000)},
    {{"--delay="}, number_from("--delay", "", 0, 3600000)},
    {{"--del", "3600001"}, number_from("--delay", "3600001", 0, 3600000)},
    {{"--pieces"}, "option '--pieces' needs a value"},
    {{"--pieces", "0"}, number_from("--pieces", "0", 1, 1000000)},
    {{"--pieces", "1000001"}, number_from("--pieces", "1000001", 1, 1000000)},
    {{"--piece-gap"}, "option '--piece-gap' needs a value"},
    {{"--piece-gap", "1.5"}, number_from("--piece-gap", "1.5", 0, 3600000)},
    {{"--piece-gap", "3600001"}, number_from("--piece-gap", "3600001", 0, 3600000)},
    {{"--line-rate"}, "option '--line-rate' needs a value"},
    {{"--line-rate", "0"}, number_from("--line-rate", "0", 50, 4000000)},
    {{"--line-rate", "49"}, number_from("--line-rate", "49", 50, 4000000)},
    {{"--line-rate", "4000001"}, number_from("--line-rate", "4000001", 50, 4000000)},
    {{"--line-rate", "115200baud"}, number_from("--line-rate", "115200baud", 50, 4000000)},
    {{"--line=B9600"}, number_from("--line-rate", "B9600", 50, 4000000)},
    {{"--li", "9600"}, "option '--li' is ambiguous: it may be --line-rate, --link"},
    {{"--hangup-after"}, "option '--hangup-after' needs a value"},
    {{"--hangup-after", "0"}, number_from("--hangup-after", "0", 1, 1000000)},
    {{"--hangup-after", " 1"}, number_from("--hangup-after", " 1", 1, 1000000)},
    {{"--tty", "/dev/tty", "--hangup-after", "1"},
     "option '--hangup-after' needs a pseudo-terminal of the emulator's own, not --tty"},
    {{"--runs"}, "option '--runs' needs a value"},
    {{"--runs", "0"}, number_from("--runs", "0", 1, 1000000)},
    {{"--runs", "1000001"}, number_from("--runs", "1000001", 1, 1000000)},
    {{"--link"}, "option '--link' needs a value"},
    {{"--link="}, "option '--link' needs a path, not an empty text"},
    {{"--tty"}, "option '--tty' needs a value"},
    {{"--tty="}, "option '--tty' needs a path, not an empty text"},
    {{"--pid-file"}, "option '--pid-file' needs a value"},
    {{"--pid", ""}, "option '--pid-file' needs a path, not an empty text"},
    {{"--log-format"}, "option '--log-format' needs a value"},
    {{"--log-format", "json"}, "option '--log-format': unknown format 'json' (text or tsv)"},
    // --log is an option of its own; a longer beginning is --log-format's.
    {{"--log-f=TSV"}, "option '--log-format': unknown format 'TSV' (text or tsv)"},
    {{"--log"}, "option '--log' needs a value"},
    {{"--log="}, "option '--log' needs a path, not an empty text"},
    {{"--lo", "x"}, "option '--lo' is ambiguous: it may be --log, --log-format, --loop"},
    // A value given apart that is an option's name, or the start of one,
    // is taken for a forgotten value.
    {{"--version-reply", "--runs", "--runs", "1"},
     "option '--version-reply' needs a value, not the option '--runs' (for that text, "
     "write --version-reply=--runs)"},
    {{"--hash-reply", "--ru=1"},
     "option '--hash-reply' needs a value, not the option '--ru=1' (for that text, "
     "write --hash-reply=--ru=1)"},
    {{"--link", "--tty", "/dev/pts/0"},
     "option '--link' needs a value, not the option '--tty' (for that text, "
     "write --link=--tty)"},
    {{"--runs", "--help"},
     "option '--runs' needs a value, not the option '--help' (for that text, "
     "write --runs=--help)"},
    {{"--delay", "-h"},
     "option '--delay' needs a value, not the option '-h' (for that text, "
     "write --delay=-h)"},
    {{"--record", "--p", "x"},
     "option '--record' needs a value, not the option '--p' (for that text, "
     "write --record=--p)"},
};

// The cases are named by their position in the table, so a row put in the middle renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(Options, RefusedCommandLine, ::testing::ValuesIn(refused_cases));

} // namespace
