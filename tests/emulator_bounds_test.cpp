// The emulator's bounds: paths that hold a tab or a line feed keep each
// log line one line, a client that never reads costs bounded memory, a
// log that nobody reads neither stops the device nor grows without end,
// and running out of descriptors is logged and outlived.
#include "support/device.h"
#include "support/emulator.h"
#include "support/line_bytes.h"
#include "support/run_tool.h"
#include "support/timing.h"
#include "support/pty.h"
#include "support/tty_client.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A directory of the test's own, removed with what is left in it.
struct ScratchDirectory {
    std::string path;
    explicit ScratchDirectory(const std::string &inner = "")
    {
        char name[] = "/tmp/sysquery-bounds-XXXXXX";
        if (mkdtemp(name) == nullptr)
            return;
        top_ = name;
        path = top_;
        if (!inner.empty()) {
            path += "/" + inner;
            if (mkdir(path.c_str(), 0700) != 0)
                path.clear();
        }
    }
    ~ScratchDirectory()
    {
        if (top_.empty())
            return;
        if (path != top_) {
            unlink((path + "/tty").c_str());
            rmdir(path.c_str());
        }
        unlink((top_ + "/tty").c_str());
        rmdir(top_.c_str());
    }

private:
    std::string top_;
};

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

class PathWithControlBytes : public ::testing::TestWithParam<const char *> {};

TEST_P(PathWithControlBytes, LeavesEveryLogLineOneLine)
{
    const std::string form = GetParam();
    ScratchDirectory dir("tab\there\nline feed");
    ASSERT_FALSE(dir.path.empty());
    const std::string link = dir.path + "/tty";
    const std::string shown = link.substr(0, link.find('\t')) + "\\there\\nline feed/tty";
    Emulator device({"--runs", "1", "--link", link, "--log-format=" + form});
    EXPECT_EQ(run_sysquery({link}).out, default_version_reply + default_hash_reply);
    EXPECT_EQ(device.wait_for_exit(), 0);

    const std::string log = device.log();
    EXPECT_EQ(log.back(), '\n');
    std::vector<std::string> lines = lines_of(log);
    ASSERT_GT(lines.size(), 8u) << log;
    for (const std::string &line : lines) {
        if (form == "tsv") {
            EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 4) << line;
        } else {
            EXPECT_TRUE(starts_with_time_of_day(line)) << line;
        }
    }
    EXPECT_NE(log.find("ready behind " + shown + "\n"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Forms, PathWithControlBytes, ::testing::Values("tsv", "text"));

long resident_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = -1;
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    return -1;
}

// Writes `request` on `fd` and never reads, as fast as the line takes it,
// until `enough` requests have gone, or the line has taken nothing for a
// second (the device has stopped reading), or `seconds` have passed;
// returns the most memory the emulator held meanwhile, how many requests
// went, and whether the line stopped taking them.
struct Flooding {
    long most_kib = 0;
    long requests = 0;
    bool line_stopped = false;
};
Flooding write_without_reading(int fd, const std::string &request, pid_t emulator,
                               long enough, double seconds)
{
    Flooding seen;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    using clock = std::chrono::steady_clock;
    auto end = clock::now() + std::chrono::duration<double>(seconds);
    auto last_taken = clock::now();
    size_t sent = 0; // of the request being written
    while (clock::now() < end && seen.requests < enough
           && clock::now() - last_taken < std::chrono::seconds(1)) {
        seen.most_kib = std::max(seen.most_kib, resident_kib(emulator));
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 10) != 1)
            continue;
        ssize_t n = write(fd, request.data() + sent, request.size() - sent);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            break;
        sent += size_t(n);
        last_taken = clock::now();
        if (sent == request.size()) {
            sent = 0;
            ++seen.requests;
        }
    }
    seen.most_kib = std::max(seen.most_kib, resident_kib(emulator));
    seen.line_stopped = clock::now() - last_taken >= std::chrono::seconds(1);
    return seen;
}

constexpr long memory_bound_kib = 32 * 1024;

struct NeverReadingCase {
    const char *name;
    std::vector<std::string> options;
    bool given_tty; // the client is the far end of a given tty
    std::string request;
    friend std::ostream &operator<<(std::ostream &out, const NeverReadingCase &c)
    {
        return out << c.name;
    }
};

class ClientThatNeverReads : public ::testing::TestWithParam<NeverReadingCase> {};

// Quiet: the log's lines, freed once written, would stay a while in a
// sanitizer's quarantine and count as the emulator's memory.
TEST_P(ClientThatNeverReads, CostsTheDeviceBoundedMemory)
{
    const NeverReadingCase c = GetParam();
    std::vector<std::string> options = c.options;
    options.push_back("--quiet");
    Pty line;
    std::unique_ptr<TtyClient> client;
    int fd = -1;
    if (c.given_tty) {
        options.push_back("--tty");
        options.push_back(line.path);
        fd = line.master;
    }
    Emulator device(options);
    if (!c.given_tty) {
        client = std::make_unique<TtyClient>(device.tty());
        ASSERT_TRUE(client->flush_input());
        fd = client->fd;
    }
    long before = resident_kib(device.pid());
    ASSERT_GT(before, 0);
    // Twice the bound's worth of requests: a device that held an answer for
    // each would pass it, however slowly a loaded machine lets them go.
    const long enough = 2 * memory_bound_kib * 1024 / long(c.request.size());
    Flooding seen = write_without_reading(fd, c.request, device.pid(), enough, 20.0);
    EXPECT_GT(seen.requests, 64) << "the device read too few requests to fill anything";
    EXPECT_LT(seen.most_kib - before, memory_bound_kib)
        << before << " KiB at first, " << seen.requests << " requests";
    // However fast or slow the machine, the device stops reading once its
    // answers wait, so the line fills and the client's writes block.
    EXPECT_TRUE(seen.line_stopped)
        << "the line took " << seen.requests << " requests and never filled";
    EXPECT_TRUE(device.signal(0)) << "the emulator has gone";
}

const std::string unknown_line = std::string(4000, 'x') + "\n";

INSTANTIATE_TEST_SUITE_P(
    Clients, ClientThatNeverReads,
    ::testing::Values(
        NeverReadingCase{"EchoedUnknownLines", {"--echo"}, false, unknown_line},
        NeverReadingCase{"FloodedOnAGivenTty", {"--flood", "1000000"}, true, version_request},
        // Answers not due yet are not given up: the bound on what waits
        // keeps them, and each is the flood itself, not a copy.
        NeverReadingCase{"FloodedLateOnAGivenTty", {"--flood", "1000000", "--delay", "3000"},
                         true, version_request}),
    [](const auto &info) { return std::string(info.param.name); });

// An emulator whose log goes into a pipe that nobody reads (yet), with as
// little room in it as the kernel gives a pipe.
struct UnreadLog {
    int read_end = -1;
    std::unique_ptr<Emulator> device;
    std::string text; // what has been read of it

    explicit UnreadLog(const std::vector<std::string> &options)
    {
        int log_pipe[2];
        if (pipe2(log_pipe, O_CLOEXEC) != 0)
            return;
        fcntl(log_pipe[1], F_SETPIPE_SZ, 4096);
        read_end = log_pipe[0];
        device = std::make_unique<Emulator>(options, log_pipe[1]);
        close(log_pipe[1]);
    }
    ~UnreadLog()
    {
        device.reset();
        if (read_end >= 0)
            close(read_end);
    }
    // Reads what the log has until a line holds `wanted`; false after
    // `timeout_ms`.
    bool read_until(const std::string &wanted, int timeout_ms)
    {
        fcntl(read_end, F_SETFL, fcntl(read_end, F_GETFL) | O_NONBLOCK);
        return poll_until(
            [&] {
                char buffer[65536];
                ssize_t n;
                while ((n = read(read_end, buffer, sizeof buffer)) > 0)
                    text.append(buffer, size_t(n));
                return text.find(wanted) != std::string::npos;
            },
            timeout_ms);
    }
};

// Sends `count` lines that the device does not know, each logged as a
// request and as unanswered: far more log than the device keeps.
void fill_the_log(const std::string &path, int count)
{
    TtyClient client(path);
    ASSERT_TRUE(client.flush_input());
    const std::string line = std::string(150, 'u') + "\n";
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(client.send(line));
}

TEST(LogThatNobodyReads, NeitherStopsTheDeviceNorItsStop)
{
    UnreadLog log({"--log-format=tsv"});
    ASSERT_TRUE(log.device);
    fill_the_log(log.device->tty(), 10000);
    for (int run = 0; run < 300; ++run) {
        TtyClient client(log.device->tty());
        ASSERT_EQ(client.run(), default_version_reply + default_hash_reply) << "run " << run;
    }
    auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(log.device->stop(SIGTERM), 0);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_LT(took, time_bound(1.0));
}

TEST(LogThatNobodyReads, SaysHowManyLinesItDroppedOnceItIsReadAgain)
{
    const int requests = 10000;
    UnreadLog log({"--log-format=tsv"});
    ASSERT_TRUE(log.device);
    fill_the_log(log.device->tty(), requests);
    ASSERT_TRUE(log.read_until("\tlost\t", 5000)) << log.text.substr(0, 2000);
    std::vector<std::string> lines = lines_of(log.text);
    size_t kept = 0; // events before the one that counts the rest
    std::string lost_text;
    for (const std::string &line : lines) {
        if (line.find("\tlost\t-\t-\t") != std::string::npos) {
            lost_text = line.substr(line.rfind('\t') + 1);
            break;
        }
        if (line.rfind("us\t", 0) != 0)
            ++kept;
    }
    char *end = nullptr;
    long lost = strtol(lost_text.c_str(), &end, 10);
    EXPECT_EQ(std::string(end),
              " lines of the log were dropped: standard error took nothing for a while");
    EXPECT_GT(lost, 0);
    // Each line the device did not know is two events, a request and why
    // it went unanswered; around them the tty's own few.
    long events = long(kept) + lost;
    EXPECT_GE(events, 2L * requests) << lost_text;
    EXPECT_LE(events, 2L * requests + 8) << lost_text;
    // What comes after is logged again.
    TtyClient client(log.device->tty());
    EXPECT_EQ(client.run(), default_version_reply + default_hash_reply);
    EXPECT_TRUE(log.read_until("\t" + std::to_string(default_hash_reply.size()) + "\t"
                                       + reply_as_logged(default_hash_reply), 5000)) << log.text.substr(0, 2000);
}

size_t open_descriptors(pid_t pid)
{
    size_t count = 0;
    DIR *dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr)
        return 0;
    while (dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(dir);
    return count;
}

TEST(DescriptorsRunOut, TheDeviceSaysSoServesItsRunsAndComesBackOnceTheyGo)
{
    ScratchDirectory dir;
    const std::string link = dir.path + "/tty";
    Emulator device({"--link", link, "--log-format=tsv"});
    // A few descriptors more than it has now: its spare ttys and a run or
    // two more.
    size_t in_use = open_descriptors(device.pid());
    ASSERT_GT(in_use, 0u);
    rlimit limit{};
    ASSERT_EQ(prlimit(device.pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
    limit.rlim_cur = rlim_t(in_use + 3);
    ASSERT_EQ(prlimit(device.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

    const std::string taken_away = "): " + link + " is taken away until one can";
    auto is_shortage = [&](const LogEvent &e) {
        return e.event == "error" && e.text.rfind("no fresh tty can be made (", 0) == 0
               && e.text.size() > taken_away.size()
               && e.text.compare(e.text.size() - taken_away.size(), taken_away.size(),
                                 taken_away) == 0;
    };
    std::vector<std::unique_ptr<TtyClient>> clients;
    while (clients.size() < 40 && device.await_event(is_shortage, 0).event.empty()) {
        auto client = std::make_unique<TtyClient>(link);
        if (!client->is_open())
            break; // the path is gone: the shortage is logged by now
        ASSERT_TRUE(client->flush_input());
        ASSERT_TRUE(client->send(version_request));
        ASSERT_EQ(client->read_line(), default_version_reply) << device.log();
        clients.push_back(std::move(client));
    }
    ASSERT_FALSE(device.await_event(is_shortage).event.empty()) << device.log();
    struct stat st {};
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "the path still leads somewhere";
    // The runs going on go on.
    for (auto &client : clients) {
        ASSERT_TRUE(client->send(hash_request));
        EXPECT_EQ(client->read_line(), default_hash_reply) << device.log();
    }
    EXPECT_TRUE(device.signal(0)) << "the emulator has gone";

    size_t seen = device.events().size();
    clients.clear();
    LogEvent ready = device.await_event([](const LogEvent &e) { return e.event == "ready"; },
                                        5000, seen);
    ASSERT_FALSE(ready.event.empty()) << device.log();
    EXPECT_TRUE(poll_until([&] { return lstat(link.c_str(), &st) == 0; }, 2000));
    EXPECT_EQ(run_sysquery({link}).out, default_version_reply + default_hash_reply) << device.log();
}

} // namespace
