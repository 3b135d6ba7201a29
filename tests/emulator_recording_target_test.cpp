// Where a recording goes (--record FILE): a FILE that the recording
// cannot become is refused before the first run, with status 1 and a
// message that names it, and nothing there is touched; the temporary that
// a recorder killed with SIGKILL leaves beside FILE stays, for no other
// recorder can tell it from a live recorder's.
#include "support/device.h"
#include "support/emulator.h"
#include "support/line_bytes.h"
#include "support/pty.h"
#include "support/recordings.h"
#include "support/scratch_file.h"
#include "support/tty_client.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// What is at the target and everything in the scratch directory.
std::string everything_at(const ScratchDirectory &dir, const std::string &path)
{
    std::string seen = path + ": " + what_is_at(path) + "\n";
    for (const std::string &name : names_in(dir.path))
        seen += name + ": " + what_is_at(dir.at(name)) + "\n";
    return seen;
}

// A target that cannot be the recording: placed in `dir`, it returns the
// path to give --record; `error` is what the message says of it.
struct Target {
    const char *name;
    std::string (*place)(const ScratchDirectory &dir);
    int error;
    friend std::ostream &operator<<(std::ostream &out, const Target &t) { return out << t.name; }
};

class RecordingTargetThatCannotBeTheFile : public ::testing::TestWithParam<Target> {};

TEST_P(RecordingTargetThatCannotBeTheFile, IsRefusedBeforeTheFirstRunAndLeftAsItWas)
{
    ScratchDirectory dir;
    Pty line;
    std::string file = GetParam().place(dir);
    std::string before = everything_at(dir, file);
    EmulatorExit refused = run_emulator({"--record", file, "--through", line.path, "--quiet"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, ""); // no path: no run could begin
    EXPECT_EQ(refused.err, "sysquery-emulator: making the recording " + file + ": "
                               + strerror(GetParam().error) + "\n");
    EXPECT_EQ(everything_at(dir, file), before);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, RecordingTargetThatCannotBeTheFile,
    ::testing::Values(
        Target{"Directory",
               [](const ScratchDirectory &dir) {
                   std::string file = dir.at("device.tsv");
                   mkdir(file.c_str(), 0700);
                   std::ofstream(file + "/inside") << "kept\n";
                   return file;
               },
               EISDIR},
        Target{"FolderThatCannotBeWritten",
               [](const ScratchDirectory &dir) {
                   // Root writes any folder of a file system that takes
                   // files; sysfs takes none.
                   if (geteuid() == 0)
                       return std::string("/sys/sysquery-recording.tsv");
                   std::string folder = dir.at("locked");
                   mkdir(folder.c_str(), 0500);
                   return folder + "/device.tsv";
               },
               EACCES},
        Target{"FolderThatIsAFile",
               [](const ScratchDirectory &dir) {
                   std::ofstream(dir.at("notes")) << "a user's notes\n";
                   return dir.at("notes") + "/device.tsv";
               },
               ENOTDIR}),
    [](const auto &info) { return std::string(info.param.name); });

// The names in `dir` that are a recorder's temporary for `file`'s name:
// that name, a dot and six characters.
std::vector<std::string> temporaries(const ScratchDirectory &dir, const std::string &name)
{
    std::vector<std::string> found;
    for (const std::string &n : names_in(dir.path))
        if (n.size() == name.size() + 7 && n.compare(0, name.size() + 1, name + ".") == 0)
            found.push_back(n);
    return found;
}

TEST(RecordingTarget, TemporaryOfARecorderKilledWithSigkillStaysAndTheNextLeavesItAlone)
{
    ScratchDirectory dir;
    const std::string file = dir.at("device.tsv");
    Pty line;
    Device device(line);
    device.expect(version_request).send("v\n").expect(hash_request).send("h\n");
    device.start();
    std::string left;
    {
        Emulator killed({"--record", file, "--through", line.path, "--quiet"});
        std::vector<std::string> made = temporaries(dir, "device.tsv");
        ASSERT_EQ(made.size(), 1u) << what_is_at(dir.path);
        left = made[0];
        EXPECT_EQ(killed.stop(SIGKILL), -1);
    }
    std::string contents = file_contents(dir.at(left));
    EXPECT_EQ(contents.rfind(recording_header_line, 0), 0u) << contents;

    // It might be a live recorder's: the next one records beside it.
    Emulator recorder({"--record", file, "--through", line.path, "--runs", "1"});
    {
        TtyClient tool(recorder.tty());
        EXPECT_EQ(tool.run(), "v\nh\n");
    }
    ASSERT_EQ(recorder.wait_for_exit(), 0) << recorder.log();
    device.finish();
    EXPECT_EQ(device.failures(), "");
    EXPECT_EQ(events_named(parse_log_events(file_contents(file)), "end").size(), 1u);
    EXPECT_EQ(file_contents(dir.at(left)), contents);
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"device.tsv", left}));
}

} // namespace
