// The device emulator's options, its log, and its runs beside other
// programs on the same path, each shown through what sysquery makes of
// the device and pinned with the device's own log.
#include "support/emulator.h"
#include "support/line_bytes.h"
#include "support/run_tool.h"
#include "support/timing.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// What the tool prints on standard error when one write fails with EIO. The comparisons with it
// are exact, so they also pin that a run after a hang-up reports a single failed write, not two.
const std::string write_failure = "Failed write buffer. err=Input/output error\n";

// An event of a run as LogForProgramsShowsARunEventByEvent lists it: its
// code, its byte count and its text, `shown` when the log escapes bytes.
std::string counted(const std::string &event, const std::string &bytes,
                    const std::string &shown)
{
    // The count is taken from the raw bytes and not from the escaped text: the event "sent" with
    // the three bytes of "ab\n", shown as "ab\\n", gives "sent 3 ab\\n" and a line end.
    return event + " " + std::to_string(bytes.size()) + " " + shown + "\n";
}
std::string counted(const std::string &event, const std::string &text)
{
    return counted(event, text, text);
}

// Processor time a process has used so far, as the user and system tick counts, fields 14 and 15
// of its stat file in /proc. The two are kept as text because callers only compare them for
// equality. Fields are split at white space, so the numbering holds for a program name without
// spaces. A file that can't be read gives an empty string.
std::string process_ticks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field, ticks;
    for (int i = 1; i <= 15 && stat >> field; ++i) {
        if (i >= 14)
            ticks += field + " ";
    }
    return ticks;
}

TEST(Emulator, AnswersBothRequestsWithItsDefaultRepliesAndEndsAfterItsRun)
{
    // One run is the limit, so the device ends by itself and wait_for_exit below has an exit to
    // wait for.
    Emulator device({"--runs", "1"});
    ToolRun run = run_sysquery({device.tty()});
    EXPECT_EQ(run.out, default_version_reply + default_hash_reply);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(device.wait_for_exit(), 0);
    EXPECT_NE(device.log().find("recv " + version_request_text), std::string::npos)
        << device.log();
}

TEST(Emulator, AnswerInThreePiecesArrivesWhole)
{
    Emulator device({"--runs", "1", "--pieces", "3", "--piece-gap", "100"});
    EXPECT_EQ(run_sysquery({device.tty()}).out, default_version_reply + default_hash_reply);
}

TEST(Emulator, SilentDevicePrintsNothingAndCostsAboutASecondAnExchange)
{
    Emulator device({"--runs", "1", "--silent"});
    ToolRun run = run_sysquery({device.tty()});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 0);
    // Two exchanges, version and hash, each have to wait out their silence. The lower bound shows
    // that neither was cut short, the upper one that no further waiting was added.
    EXPECT_GT(run.seconds, least_silent_seconds(2));
    EXPECT_LT(run.seconds, time_bound(4.0));
}

TEST(Emulator, LogForProgramsShowsARunEventByEvent)
{
    Emulator device({"--runs", "1", "--log-format=tsv"});
    EXPECT_EQ(run_sysquery({device.tty()}).out, default_version_reply + default_hash_reply);
    EXPECT_EQ(device.wait_for_exit(), 0);
    std::string log = device.log();
    // rfind with position 0 can match only at the start, so this asks whether the log begins with
    // the column names.
    EXPECT_EQ(log.rfind("us\tevent\ttty\tbytes\ttext\n", 0), 0u) << log;

    std::vector<LogEvent> events = device.events();
    ASSERT_FALSE(events.empty()) << log;
    // The log may also hold lines about ttys other than the one the run used. The tty that
    // received a request identifies the run, and the loop keeps its events plus those marked "-",
    // which belong to no tty.
    std::string run_tty = device.await_event("recv").tty;
    std::string seen;
    for (size_t i = 0; i < events.size(); ++i) {
        // Times may be equal, as two events can fall in the same microsecond, but they must not go
        // back.
        if (i > 0) {
            EXPECT_GE(events[i].us, events[i - 1].us) << log;
        }
        if (events[i].tty == run_tty || events[i].tty == "-")
            seen += events[i].event + " " + events[i].bytes + " " + events[i].text + "\n";
    }
    EXPECT_EQ(seen, "ready - ready behind " + device.tty() + "\n"
                    "start - a run began: the tty's input was flushed\n"
                    "line - line 115200 8N1\n"
                    + counted("recv", version_request_text)
                    + counted("sent", default_version_reply, reply_as_logged(default_version_reply))
                    + counted("recv", hash_request_text)
                    + counted("sent", default_hash_reply, reply_as_logged(default_hash_reply))
                    + "end - run 1 of 1 ended\n"
                    "closed - every program has closed the tty\n"
                    "exit - exit 0\n")
        << log;
}

// A program other than the tool on the device's path, doing only what the
// test tells it.
struct OtherProgram {
    int fd;
    // O_NOCTTY keeps the tty from becoming the test's controlling terminal. O_CLOEXEC keeps the
    // descriptor out of programs the test executes: a copy there would hold the tty open after
    // leave().
    explicit OtherProgram(const std::string &path)
        : fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
    }
    ~OtherProgram() { leave(); }
    // A copy would own the same descriptor, and the second destructor would close a number that
    // may by then belong to another file.
    OtherProgram(const OtherProgram &) = delete;
    OtherProgram &operator=(const OtherProgram &) = delete;
    bool send(const std::string &bytes)
    {
        // A partial write counts as a failure too.
        return write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    }
    // May be called early and again by the destructor: fd is set to -1, so the second call does
    // nothing.
    void leave()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

TEST(Emulator, HangUpTakesTheRunsTtyDownAndThePathLeadsToAFreshOne)
{
    Emulator device({"--hangup-after", "1", "--log-format=tsv"});
    struct stat before {};
    // Taken before the hang-up, because the path's text stays the same and only the inode of the
    // tty it leads to can tell the two apart.
    ASSERT_EQ(stat(device.tty().c_str(), &before), 0);
    OtherProgram program(device.tty());
    ASSERT_GE(program.fd, 0);
    ASSERT_TRUE(program.send(version_request));
    ASSERT_FALSE(device.await_event("hangup").event.empty()) << device.log();

    // A hung-up tty reads as ended and refuses writes.
    char byte;
    EXPECT_EQ(read(program.fd, &byte, 1), 0);
    EXPECT_EQ(write(program.fd, "x", 1), -1);
    EXPECT_EQ(errno, EIO);
    // The path is printed again once it leads to a fresh tty.
    EXPECT_EQ(device.next_tty(), device.tty());
    struct stat after {};
    ASSERT_EQ(stat(device.tty().c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    // The fresh tty is hung up after one request as well: the tool's version request goes out, and
    // the write of its hash request is the one that fails.
    EXPECT_EQ(run_sysquery({device.tty()}).err, write_failure);
}

TEST(Emulator, FloodFillsEachExchangeWith4096Bytes)
{
    Emulator device({"--runs", "2", "--flood", "10000"});
    ToolRun first = run_sysquery({device.tty()});
    EXPECT_EQ(first.out.size(), 2 * reply_capacity_bytes);
    // Without a line feed nothing but the full capacity can have ended an exchange early, hence
    // twice reply_capacity_bytes: 8192 for the 4096 in the test's name.
    EXPECT_EQ(first.out.find('\n'), std::string::npos);
    // What the first run left on its tty is not on the second run's.
    EXPECT_EQ(run_sysquery({device.tty()}).out, first.out);
}

// What another program does on the path before each run, and the event
// of the device's log that shows it done ("" when the device sees
// nothing of it).
struct OtherProgramCase {
    const char *name;
    // A plain function pointer, so the lambdas in the list of cases must not capture anything.
    void (*act)(OtherProgram &);
    const char *shown_by;
    // Lets GoogleTest print a failing case by its name instead of as raw bytes.
    friend std::ostream &operator<<(std::ostream &out, const OtherProgramCase &c)
    {
        return out << c.name;
    }
};

class AnotherProgramBefore : public ::testing::TestWithParam<OtherProgramCase> {};

TEST_P(AnotherProgramBefore, EachRunStillGetsACleanAnswer)
{
    Emulator device({"--log-format=tsv"});
    for (int round = 0; round < 3; ++round) {
        // Marks where this round's events begin. Tty names are used again, so an event of an
        // earlier round could otherwise pass for this program's.
        size_t seen = device.events().size();
        OtherProgram program(device.tty());
        ASSERT_GE(program.fd, 0);
        // Its tty by its own descriptor: the log's names come back for
        // later ttys, and the previous run's last lines may still be
        // arriving.
        const char *name = ttyname(program.fd);
        ASSERT_NE(name, nullptr);
        std::string others_tty = name;
        GetParam().act(program);
        const std::string shown_by = GetParam().shown_by;
        if (!shown_by.empty()) {
            auto done = [&](const LogEvent &e) {
                return e.event == shown_by && e.tty == others_tty;
            };
            // The device must have dealt with the program's act while the tty is still open.
            // Leaving sooner would make it a matter of timing which state the tool meets.
            ASSERT_FALSE(device.await_event(done, 5000, seen).event.empty()) << device.log();
        }
        program.leave();

        // Moved forward so that the loop below looks at events logged from the tool's run on, not
        // at what the other program caused.
        seen = device.events().size();
        ToolRun run = run_sysquery({device.tty()});
        EXPECT_EQ(run.out, default_version_reply + default_hash_reply) << "round " << round << "\n" << device.log();
        std::vector<LogEvent> events = device.events();
        for (size_t i = seen; i < events.size(); ++i) {
            // A case with no event to show for itself is exempt: the device didn't notice the
            // program, so the tool may be given that same tty.
            if (events[i].event == "recv" && !shown_by.empty()) {
                EXPECT_NE(events[i].tty, others_tty) << device.log();
            }
            // The tool's run began on a fresh tty, with its own settings.
            if (events[i].event == "line") {
                EXPECT_EQ(events[i].text, "line 115200 8N1") << device.log();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, AnotherProgramBefore,
    ::testing::Values(
        OtherProgramCase{"OpensAndCloses", [](OtherProgram &) {}, ""},
        OtherProgramCase{"LeavesItsAnswerUnread",
                         [](OtherProgram &p) { p.send(version_request); },
                         "sent"},
        OtherProgramCase{"LeavesHalfARequest",
                         [](OtherProgram &p) { p.send(version_request.substr(0, version_request.size() / 2)); }, "start"},
        OtherProgramCase{"SetsTheLineAndSendsALine",
                         [](OtherProgram &p) {
                             // The settings are read first so that only speed and stop bits
                             // change. 9600 with two stop bits differs from the tool's 115200 8N1
                             // in both, and a leftover of either would show in the "line" event.
                             // TCSANOW puts them in force before the line is sent.
                             termios tio;
                             tcgetattr(p.fd, &tio);
                             cfsetospeed(&tio, B9600);
                             cfsetispeed(&tio, B9600);
                             tio.c_cflag |= CSTOPB;
                             tcsetattr(p.fd, TCSANOW, &tio);
                             p.send("hello\n");
                         },
                         "recv"},
        OtherProgramCase{"FlushesTheInput", [](OtherProgram &p) { tcflush(p.fd, TCIFLUSH); },
                         "start"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Emulator, AnotherProgramClosingTheTtyDuringARunLeavesTheRunAlone)
{
    // The other program has the tty open before the tool, and closes it
    // once the tool's version request is in, while its answer is due.
    Emulator device({"--runs", "1", "--delay", "700", "--log-format=tsv"});
    OtherProgram program(device.tty());
    ASSERT_GE(program.fd, 0);
    ToolRun run;
    std::thread tool([&] { run = run_sysquery({device.tty()}); });
    LogEvent request = device.await_event("recv", version_request_text);
    timespec closed_at;
    // Read just before the close, on the monotonic clock that the log's microseconds are compared
    // with. 12 s and 345678900 ns become 12345678 us.
    clock_gettime(CLOCK_MONOTONIC, &closed_at);
    program.leave();
    // `run` is written by the thread and may be read only after the join.
    tool.join();
    EXPECT_EQ(run.out, default_version_reply + default_hash_reply);
    EXPECT_EQ(device.wait_for_exit(), 0);
    LogEvent answer = device.await_event("sent");
    // Checked this late on purpose: a failed ASSERT returns from the test, and destroying a thread
    // that is not yet joined would terminate the whole test program.
    ASSERT_FALSE(request.event.empty()) << device.log();
    EXPECT_LT(closed_at.tv_sec * 1000000LL + closed_at.tv_nsec / 1000, answer.us)
        << "the close came after the answer";
}

TEST(Emulator, RunsAtTheSameTimeEachHaveATtyOfTheirOwn)
{
    Emulator device({"--delay", "300", "--log-format=tsv"});
    ToolRun first, second;
    std::thread one([&] { first = run_sysquery({device.tty()}); });
    // The second run starts only once the first one's request is in. With its answer 300 ms away,
    // the two runs overlap.
    std::string first_tty = device.await_event("recv").tty;
    std::thread two([&] { second = run_sysquery({device.tty()}); });
    one.join();
    two.join();
    EXPECT_EQ(first.out, default_version_reply + default_hash_reply);
    EXPECT_EQ(second.out, default_version_reply + default_hash_reply);
    // Each run sends two requests on one tty, so the four "recv" events must come down to two
    // names.
    std::set<std::string> ttys;
    for (const LogEvent &e : device.events())
        if (e.event == "recv")
            ttys.insert(e.tty);
    EXPECT_EQ(ttys.size(), 2u) << device.log();
    EXPECT_EQ(ttys.count(first_tty), 1u);
}

TEST(Emulator, ProgramThatLeavesBeforeItsHashRequestEndsItsRunAndItsAnswerIsDropped)
{
    Emulator device({"--runs", "1", "--delay", "300", "--log-format=tsv"});
    OtherProgram program(device.tty());
    ASSERT_TRUE(program.send(version_request));
    ASSERT_FALSE(device.await_event("recv").event.empty()) << device.log();
    program.leave();
    // The exit shows that a run cut off before its hash request still counts towards --runs. It
    // also completes the log, so the last check can look for "sent" without waiting.
    EXPECT_EQ(device.wait_for_exit(), 0);
    EXPECT_EQ(device.await_event("drop").text, "dropped 31 bytes not yet sent") << device.log();
    EXPECT_EQ(device.await_event("end").text, "run 1 of 1 ended (closed before its hash request)");
    EXPECT_TRUE(device.await_event("sent", "", 0).event.empty()) << device.log();
}

TEST(Emulator, DelayPastTheSilenceBudgetMakesTheVersionReplyTheHashReply)
{
    Emulator device({"--runs", "1", "--delay", "1500"});
    // The version exchange gives up after about 1000 ms and prints nothing. The late reply arrives
    // at 1500 ms, in the middle of the hash exchange, and is taken as its answer. The real hash
    // reply would be due near 2500 ms, after the tool has finished.
    EXPECT_EQ(run_sysquery({device.tty()}).out, default_version_reply);
}

TEST(Emulator, AnswersOnlyTheFirstRequest)
{
    Emulator device({"--runs", "1", "--answer-first"});
    EXPECT_EQ(run_sysquery({device.tty()}).out, default_version_reply);
}

TEST(Emulator, EchoingDeviceHasItsEchoTakenForTheReply)
{
    // A device that only echoes: each echo ends in a line feed, so it is
    // the whole reply to its own request.
    Emulator device({"--runs", "1", "--echo", "--silent"});
    EXPECT_EQ(run_sysquery({device.tty()}).out,
              version_request + hash_request);
}

TEST(Emulator, RepliesGivenWithEscapesCarryAnyByte)
{
    // The doubled backslashes hand the emulator the escapes themselves, which it decodes. A real
    // zero byte could not be passed, since it would end the argument.
    Emulator device({"--runs", "1", "--version-reply", "v\\x00hidden",
                     "--hash-reply", "\\xff\\r\\t\\\\"});
    // What is printed of a reply stops at its first zero byte.
    EXPECT_EQ(run_sysquery({device.tty()}).out, "v\xff\r\t\\\n");
}

TEST(Emulator, ReplyWithoutALineFeedEndsAtTheSilenceBudget)
{
    Emulator device({"--runs", "1", "--no-newline", "--version-reply", "ab"});
    ToolRun run = run_sysquery({device.tty()});
    // The option applies to both replies, so the hash reply is expected without its last byte, the
    // line feed, and both exchanges run until silence ends them.
    EXPECT_EQ(run.out, "ab" + default_hash_reply.substr(0, default_hash_reply.size() - 1));
    EXPECT_GT(run.seconds, least_silent_seconds(2));
}

TEST(Emulator, LinkLeadsToAFreshTtyAfterAHangUpAndIsRemovedAtTheEnd)
{
    // The process id keeps test programs that run at the same time from using one link.
    std::string link = "/tmp/sysquery-emulator-link-" + std::to_string(getpid());
    Emulator device({"--runs", "2", "--hangup-after", "1", "--link", link});
    EXPECT_EQ(device.tty(), link);
    char target[256] = {};
    // readlink adds no terminating zero. Reading at most 255 bytes into a zeroed array of 256
    // leaves one in place.
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);

    EXPECT_EQ(run_sysquery({link}).err, write_failure);
    // Waits for the path to be announced again; a readlink before that could still find the old
    // target.
    EXPECT_EQ(device.next_tty(), link);
    char new_target[256] = {};
    ASSERT_GT(readlink(link.c_str(), new_target, sizeof new_target - 1), 0);
    EXPECT_STRNE(new_target, target);

    run_sysquery({link});
    EXPECT_EQ(device.wait_for_exit(), 0);
    struct stat st {};
    // lstat looks at the link itself. stat would also fail on a link left behind with its target
    // gone.
    EXPECT_NE(lstat(link.c_str(), &st), 0);
}

TEST(Emulator, IdleDeviceUsesNoProcessorTime)
{
    Emulator device({"--quiet"});
    // A run comes first, so that what is measured is a device idle after work, not one still
    // untouched.
    run_sysquery({device.tty()});
    std::string before = process_ticks(device.pid());
    usleep(500 * 1000);
    // At the usual 100 ticks a second, a device polling in a busy loop would have gained about 50
    // in this half second.
    EXPECT_EQ(process_ticks(device.pid()), before);
}

class EmulatorStops : public ::testing::TestWithParam<int> {};

TEST_P(EmulatorStops, OnASignalCleanlyAndRemovesItsLink)
{
    std::string link = "/tmp/sysquery-emulator-stop-" + std::to_string(getpid());
    Emulator device({"--link", link});
    // Status 0 means that the device handled the signal and exited by itself.
    EXPECT_EQ(device.stop(GetParam()), 0);
    struct stat st {};
    EXPECT_NE(lstat(link.c_str(), &st), 0);
}

TEST_P(EmulatorStops, OnASignalCleanlyAndRemovesTheDirectoryOfItsOwnLink)
{
    Emulator device({});
    std::string path = device.tty();
    std::string directory = path.substr(0, path.rfind('/'));
    struct stat st {};
    // Must hold before the stop, or the final check would pass for a directory that was never
    // there. The directory is the path up to its last slash: "/tmp/x" for "/tmp/x/tty".
    ASSERT_EQ(lstat(directory.c_str(), &st), 0) << path;
    // The mask drops the file type bits, leaving the permissions: access for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(device.stop(GetParam()), 0);
    EXPECT_NE(lstat(directory.c_str(), &st), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, EmulatorStops, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto &info) {
                             return std::string(info.param == SIGINT ? "Interrupt" : "Terminate");
                         });

TEST(EmulatorCommandLine, HelpGoesToStandardOutput)
{
    EmulatorExit help = run_emulator({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: sysquery-emulator", 0), 0u);
}

// -h is --help, and either answers wherever it stands, as --version does:
// what stood before it was read, what follows is not.
TEST(EmulatorCommandLine, HelpAndVersionAnswerOnStandardOutputWhereverTheyStand)
{
    const std::string help = run_emulator({"--help"}).out;
    const std::string version = std::string("sysquery-emulator ") + SYSQUERY_VERSION + "\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
    // "--bogus" and "extra" come after the option that answers, so they must cause neither an
    // error message nor a failing status.
    const Case cases[] = {
        {{"-h"}, help},
        {{"--runs", "1", "-h"}, help},
        {{"--quiet", "--help", "--bogus"}, help},
        {{"--version"}, version},
        {{"--delay", "5", "--version", "extra"}, version},
    };
    for (const Case &c : cases) {
        EmulatorExit exit = run_emulator(c.arguments);
        EXPECT_EQ(exit.status, 0) << c.arguments[0];
        EXPECT_EQ(exit.out, c.out);
        EXPECT_EQ(exit.err, "");
    }
}

TEST(EmulatorCommandLine, HelpNamesTheRequestsAndTheRepliesTheDeviceSendsByDefault)
{
    // The help's own words, which nothing else keeps in step.
    std::string help = run_emulator({"--help"}).out;
    EXPECT_NE(help.find("the version request\n" + version_request_text + " and the hash request\n"
                        + hash_request_text + " with one reply each"),
              std::string::npos)
        << help;
    // Each default reply ends in its own line feed, so the two spaces between them are the indent
    // of the second line.
    EXPECT_NE(help.find("Default replies:\n  " + default_version_reply + "  " + default_hash_reply),
              std::string::npos)
        << help;
}

} // namespace
