// The emulator's link (--link PATH) takes only what is its own: what a
// user has at the path is refused and left as it was, a stale link of an
// earlier emulator is taken over, relative paths work from anywhere, and
// at exit a link that someone else has repointed stays theirs.
#include "support/emulator.h"
#include "support/line_bytes.h"
#include "support/pty.h"
#include "support/run_tool.h"
#include "support/scratch_file.h"
#include "support/timing.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Both requests go out back to back and both replies are expected in that order. The same reply
// text is compared with what run_sysquery prints and with the raw bytes read at the master.
const std::string requests = version_request + hash_request;
const std::string replies = default_version_reply + default_hash_reply;

void write_file(const std::string &path, const std::string &contents)
{
    // The stream is a temporary, destroyed at the end of the statement, so the contents are
    // flushed and the file closed before the caller's next step looks at it.
    std::ofstream(path, std::ios::binary) << contents;
}

void make_link(const std::string &target, const std::string &path)
{
    // Throws because the callers are functions that return a value, where gtest's ASSERT macros do
    // not compile. The target is stored as spelled and need not exist; a relative one such as
    // "notes" is resolved from the directory that holds the link.
    if (symlink(target.c_str(), path.c_str()) != 0)
        throw std::runtime_error("could not make the link " + path);
}

// What is at `path` and everything in the scratch directory: if any of
// it changes, the emulator touched something that was not its own.
std::string everything_at(const ScratchDirectory &dir, const std::string &path)
{
    // The path gets an entry of its own because it may lie outside the directory: in two of the
    // --tty cases it is the pseudo-terminal's own path.
    std::string seen = path + ": " + what_is_at(path) + "\n";
    for (const std::string &name : names_in(dir.path))
        seen += name + ": " + what_is_at(dir.at(name)) + "\n";
    return seen;
}

// What a user has at the path before the emulator starts, the emulator's
// arguments that meet it, and why the emulator refuses.
struct Refusal {
    const char *name;
    // Places it in `dir`; returns the arguments, with the path the
    // refusal names in `path`.
    std::vector<std::string> (*place)(const ScratchDirectory &dir, const Pty &line,
                                      std::string &path);
    const char *why; // the message after the path
    // Lets gtest print a case by its name in failure messages; without it the struct would be
    // shown as raw bytes.
    friend std::ostream &operator<<(std::ostream &out, const Refusal &r) { return out << r.name; }
};

// Expected both when the emulator starts on such a path and when the path becomes a file while it
// serves, so the two tests share the text.
const char not_a_link[] = " exists and is not a symbolic link; not replacing it";
const char its_own_tty[] =
    " is the tty given with --tty; a link there would lead to itself, not making it";

class LinkPathOfSomeoneElse : public ::testing::TestWithParam<Refusal> {};

TEST_P(LinkPathOfSomeoneElse, IsRefusedBeforeAnythingIsServedAndLeftAsItWas)
{
    ScratchDirectory dir;
    Pty line;
    std::string path;
    std::vector<std::string> arguments = GetParam().place(dir, line, path);
    // Taken only after place() has run, since that call both sets the path and creates what stands
    // there. A snapshot any earlier would differ from the later one by the test's own work.
    std::string before = everything_at(dir, path);
    arguments.push_back("--quiet");

    EmulatorExit refused = run_emulator(arguments);
    EXPECT_EQ(refused.status, 1);
    // Compared whole, not searched, so one further line on standard error fails the case. The path
    // must come back exactly as it was given, even in a roundabout spelling.
    EXPECT_EQ(refused.err, "sysquery-emulator: " + path + GetParam().why + "\n");
    EXPECT_EQ(refused.out, "");
    // Catches a changed target or file content at the path, and also a stray name left next to it
    // in the directory.
    EXPECT_EQ(everything_at(dir, path), before);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LinkPathOfSomeoneElse,
    ::testing::Values(
        Refusal{"RegularFile",
                [](const ScratchDirectory &dir, const Pty &, std::string &path) {
                    path = dir.at("device");
                    write_file(path, "a user's notes\n");
                    return std::vector<std::string>{"--link", path};
                },
                not_a_link},
        Refusal{"Directory",
                [](const ScratchDirectory &dir, const Pty &, std::string &path) {
                    path = dir.at("device");
                    mkdir(path.c_str(), 0700);
                    // The description of a directory lists the names in it, so this entry shows
                    // whether the directory was emptied or replaced by a new one.
                    write_file(path + "/inside", "kept\n");
                    return std::vector<std::string>{"--link", path};
                },
                not_a_link},
        Refusal{"LinkToARegularFile",
                [](const ScratchDirectory &dir, const Pty &, std::string &path) {
                    path = dir.at("device");
                    write_file(dir.at("notes"), "a user's notes\n");
                    // The target is relative, and the refusal is expected to quote it as stored,
                    // "notes", not as a full path.
                    make_link("notes", path);
                    return std::vector<std::string>{"--link", path};
                },
                " is a symbolic link to notes, not to a pseudo-terminal; not replacing it"},
        Refusal{"LinkToADirectory",
                [](const ScratchDirectory &dir, const Pty &, std::string &path) {
                    path = dir.at("device");
                    mkdir(dir.at("folder").c_str(), 0700);
                    make_link("folder", path);
                    return std::vector<std::string>{"--link", path};
                },
                " is a symbolic link to folder, not to a pseudo-terminal; not replacing it"},
        Refusal{"LinkThatCannotBeFollowed",
                [](const ScratchDirectory &dir, const Pty &, std::string &path) {
                    path = dir.at("device");
                    make_link("device", path); // leads to itself
                    return std::vector<std::string>{"--link", path};
                },
                " is a symbolic link that cannot be followed: Too many levels of symbolic "
                "links; not replacing it"},
        Refusal{"LinkToADeviceThatIsNoPseudoTerminal",
                [](const ScratchDirectory &dir, const Pty &, std::string &path) {
                    path = dir.at("device");
                    // A character device, as a pseudo-terminal is, so a check for that file type
                    // alone would wrongly take this link for a stale one.
                    make_link("/dev/null", path);
                    return std::vector<std::string>{"--link", path};
                },
                " is a symbolic link to /dev/null, not to a pseudo-terminal; not replacing it"},
        Refusal{"ItsOwnTty",
                [](const ScratchDirectory &, const Pty &line, std::string &path) {
                    // A tty's device node is not a symbolic link either, yet the expected reason
                    // is its_own_tty: that check has to win over the not_a_link one.
                    path = line.path;
                    return std::vector<std::string>{"--tty", line.path, "--link", path};
                },
                its_own_tty},
        Refusal{"ItsOwnTtyByALinkSpelledAnotherWay",
                [](const ScratchDirectory &dir, const Pty &line, std::string &path) {
                    make_link(line.path, dir.at("line"));
                    std::string name = dir.path.substr(dir.path.rfind('/') + 1);
                    // For a directory /a/b this gives /a/b/../b/./line: the same directory entry
                    // as the one given with --tty, but a different string. Comparing the two
                    // arguments as text would miss it. The name is cut after the last slash, so it
                    // relies on a directory path without a trailing one.
                    path = dir.path + "/../" + name + "/./line";
                    return std::vector<std::string>{"--tty", dir.at("line"), "--link", path};
                },
                its_own_tty},
        Refusal{"TheTtyBehindTheLinkGivenAsTty",
                [](const ScratchDirectory &dir, const Pty &line, std::string &path) {
                    make_link(line.path, dir.at("line"));
                    // The reverse of a link to the tty: --tty names the link and --link the device
                    // it leads to. A link made there to the --tty path would lead straight back to
                    // itself.
                    path = line.path;
                    return std::vector<std::string>{"--tty", dir.at("line"), "--link", path};
                },
                its_own_tty}),
    [](const auto &info) { return std::string(info.param.name); });

// A link that an earlier emulator may have left, where it led.
struct Replacement {
    const char *name;
    // Returns the text to store in the link. The cases cover a dangling target under /dev/pts, a
    // dangling one elsewhere, and a pseudo-terminal that the test still holds open, so a link does
    // not have to be broken to be taken over.
    std::string (*old_target)(const ScratchDirectory &dir, const Pty &line);
    friend std::ostream &operator<<(std::ostream &out, const Replacement &r)
    {
        return out << r.name;
    }
};

class LinkOfAnEarlierEmulator : public ::testing::TestWithParam<Replacement> {};

TEST_P(LinkOfAnEarlierEmulator, IsTakenOverAndLeadsToTheFreshTty)
{
    ScratchDirectory dir;
    Pty line;
    std::string path = dir.at("device");
    std::string old_target = GetParam().old_target(dir, line);
    ASSERT_EQ(symlink(old_target.c_str(), path.c_str()), 0);

    Emulator device({"--runs", "1", "--link", path});
    EXPECT_EQ(device.tty(), path);
    std::string now = what_is_at(path);
    // rfind with position 0 can match only at the start, so this is a prefix test. The prefix
    // alone proves little, as two of the old targets are under /dev/pts/ too; the next check rules
    // out that the old link simply stayed.
    EXPECT_EQ(now.rfind("link to /dev/pts/", 0), 0u) << now;
    EXPECT_NE(now, "link to " + old_target);
    EXPECT_EQ(run_sysquery({path}).out, replies);
    EXPECT_EQ(device.wait_for_exit(), 0);
    // With --runs 1 the emulator ends after that one query, and it takes its link away as it goes.
    EXPECT_EQ(what_is_at(path), "nothing");
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkOfAnEarlierEmulator,
    ::testing::Values(
        Replacement{"ToAPseudoTerminalThatIsGone",
                    [](const ScratchDirectory &, const Pty &) {
                        return std::string("/dev/pts/987654");
                    }},
        Replacement{"ToNowhere",
                    [](const ScratchDirectory &dir, const Pty &) { return dir.at("gone/tty"); }},
        Replacement{"ToAnotherPseudoTerminal",
                    [](const ScratchDirectory &, const Pty &line) { return line.path; }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(EmulatorLink, GivenRelativelyLeadsToAnAbsolutePathThatWorksFromAnywhere)
{
    ScratchDirectory dir;
    // The second argument is the emulator's working directory, so its relative path has to land in
    // the scratch directory.
    Emulator device({"--runs", "1", "--link", "device"}, dir.path);
    EXPECT_EQ(device.tty(), dir.at("device"));
    std::string link = what_is_at(dir.at("device"));
    // A relative target would be resolved from the link's directory, not from where the emulator
    // was started, so the stored one must begin with a slash.
    EXPECT_EQ(link.rfind("link to /", 0), 0u) << link;
    // The test's working directory is not the emulator's.
    EXPECT_EQ(run_sysquery({device.tty()}).out, replies);
    EXPECT_EQ(device.wait_for_exit(), 0);
}

TEST(EmulatorLink, ToATtyGivenRelativelyLeadsToItFromAnywhere)
{
    ScratchDirectory dir;
    Pty line;
    ASSERT_EQ(symlink(line.path.c_str(), dir.at("line").c_str()), 0);
    Emulator device({"--runs", "1", "--tty", "line", "--link", "device"}, dir.path);
    // The relative name is made absolute, but the link "line" is not resolved to the device behind
    // it; the emulator's own link leads to that name as well.
    EXPECT_EQ(device.tty(), dir.at("line"));
    EXPECT_EQ(what_is_at(dir.at("device")), "link to " + dir.at("line"));
    struct stat through_link {}, tty {};
    ASSERT_EQ(stat(dir.at("device").c_str(), &through_link), 0);
    ASSERT_EQ(stat(line.path.c_str(), &tty), 0);
    // stat follows the links on both sides, and st_rdev identifies the device a node stands for,
    // so equal values mean one and the same tty.
    EXPECT_EQ(through_link.st_rdev, tty.st_rdev);

    // The device plays on that tty: the far end gets its answers.
    ASSERT_EQ(write(line.master, requests.data(), requests.size()), ssize_t(requests.size()));
    EXPECT_EQ(read_far_end(line.master, replies.size()), replies);
    EXPECT_EQ(device.wait_for_exit(), 0);
    EXPECT_EQ(what_is_at(dir.at("device")), "nothing");
}

TEST(EmulatorLink, UsersFileNamedLikeATemporaryLinkIsLeftAlone)
{
    ScratchDirectory dir;
    std::string path = dir.at("device");
    Emulator device({"--link", path, "--log-format=tsv"});
    // The name contains the emulator's process id, so the file can be made only once the emulator
    // is up.
    std::string users = path + ".tmp" + std::to_string(device.pid());
    write_file(users, "a user's notes\n");
    // Handed to the wait below as its starting point, so that a ready event already logged, such
    // as the one from startup, does not end it.
    size_t first_ready = device.events().size();

    // The run's start repoints the link at a fresh tty.
    EXPECT_EQ(run_sysquery({path}).out, replies);
    auto ready = [](const LogEvent &e) { return e.event == "ready"; };
    // An event with an empty name stands for a wait that ran out. Looking at the directory before
    // the new ready event could miss the repointing that this test is about.
    ASSERT_FALSE(device.await_event(ready, 5000, first_ready).event.empty()) << device.log();
    EXPECT_EQ(what_is_at(users), "file of a user's notes\n");
    // No name of its own is left beside the link either.
    EXPECT_EQ(what_is_at(dir.path), "directory of device device.tmp" + std::to_string(device.pid()));
}

TEST(EmulatorLink, LinkThatSomeoneElseRepointedIsLeftAtExit)
{
    ScratchDirectory dir;
    std::string path = dir.at("device");
    Emulator device({"--link", path, "--quiet"});
    ASSERT_EQ(symlink("/dev/null", dir.at("theirs").c_str()), 0);
    // symlink fails on a path that exists, so the new link is made under another name and moved
    // over the emulator's in one step.
    ASSERT_EQ(rename(dir.at("theirs").c_str(), path.c_str()), 0);
    EXPECT_EQ(device.stop(SIGTERM), 0);
    EXPECT_EQ(what_is_at(path), "link to /dev/null");
}

TEST(EmulatorLink, PathTurnedIntoAFileWhileItServesIsNotTakenWhenItRepoints)
{
    ScratchDirectory dir;
    std::string path = dir.at("device");
    Emulator device({"--link", path});
    // sizeof counts the terminating null, so 9 - 1 = 8 characters are cut: "link to /dev/pts/5"
    // leaves "/dev/pts/5". This must be read before the rename below, which removes the link and
    // with it the only way here to learn the tty's name.
    std::string tty = what_is_at(path).substr(sizeof "link to " - 1);
    write_file(dir.at("notes"), "a user's notes\n");
    ASSERT_EQ(rename(dir.at("notes").c_str(), path.c_str()), 0);

    // A program starts a run on the tty, found by its own name: the
    // device would point the path at the next.
    int program = open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(program, 0) << tty;
    // No request is written: opening the tty and flushing its input is all the program does before
    // the emulator is expected to give up.
    tcflush(program, TCIFLUSH);
    // Waited for while the program still has the tty open, so the exit cannot come from its
    // closing.
    EXPECT_EQ(device.wait_for_exit(), 1);
    close(program);
    EXPECT_NE(device.log().find("sysquery-emulator: " + path + not_a_link + "\n"),
              std::string::npos)
        << device.log();
    EXPECT_EQ(what_is_at(path), "file of a user's notes\n");
}

} // namespace
