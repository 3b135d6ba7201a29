// Many runs of sysquery at once, each against a device of its own on a
// pseudo-terminal, every device answering in random pieces with small
// pauses: each run must print exactly its own device's replies. The
// pieces come from a seeded generator, so a failing seed can be replayed
// with SYSQUERY_STRESS_SEED=<seed>.
#include "support/device.h"
#include "support/pty.h"
#include "support/run_tool.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

constexpr int runs_at_once = 64;
// Pauses between pieces stay far below the line's 0.2 s read timer, so
// no piece costs any of a reply's silence budget.
constexpr int longest_pause_ms = 40;
constexpr int most_pieces = 5;
// Per run: two pty ends, two output files, and what the spawn needs.
constexpr rlim_t descriptors_needed = 16 + runs_at_once * 6;
// How long all the runs may take to send their first requests: far more
// than a plain run needs, enough for sixty-four runs under valgrind on a
// small machine.
constexpr int first_requests_timeout_ms = 120000;

// SYSQUERY_RUN_UNDER="/path/to/program options..." starts each run under
// that program: memcheck.sh runs this test natively and each of the runs
// under valgrind, since valgrind would slow the sixty-four devices of
// this process far past the runs' silence budget.
ToolRun run_one(const std::string &tty)
{
    const char *under = getenv("SYSQUERY_RUN_UNDER");
    if (under == nullptr || *under == '\0')
        return run_sysquery({tty});
    std::vector<std::string> command;
    std::istringstream words(under);
    for (std::string word; words >> word;)
        command.push_back(word);
    command.push_back(sysquery_path());
    command.push_back(tty);
    return run_command(command);
}

unsigned stress_seed()
{
    const char *given = getenv("SYSQUERY_STRESS_SEED");
    return given != nullptr ? unsigned(strtoul(given, nullptr, 10)) : 20261230u;
}

// Uniform enough for test data, and the same on every standard library.
int pick(std::mt19937 &rng, int low, int high)
{
    return low + int(rng() % unsigned(high - low + 1));
}

std::string random_hex(std::mt19937 &rng, int length)
{
    std::string text;
    for (int i = 0; i < length; ++i)
        text.push_back("0123456789abcdef"[rng() % 16]);
    return text;
}

// Sends `reply` in 1 to most_pieces pieces cut at random points, with a
// random pause before each.
void send_in_pieces(Device &device, std::mt19937 &rng, const std::string &reply)
{
    int pieces = pick(rng, 1, most_pieces);
    size_t start = 0;
    for (int i = 1; i <= pieces; ++i) {
        size_t end = i == pieces ? reply.size()
                                 : size_t(pick(rng, int(start), int(reply.size()) - 1));
        device.pause_ms(pick(rng, 0, longest_pause_ms));
        if (end > start)
            device.send(reply.substr(start, end - start));
        start = end;
    }
}

void make_room_for_descriptors()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < descriptors_needed && limit.rlim_max >= descriptors_needed) {
        limit.rlim_cur = descriptors_needed;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

struct Bench {
    std::unique_ptr<Pty> pty;
    std::unique_ptr<Device> device;
    std::string expected;
    ToolRun run;
    std::string spawn_error;
};

// Starts each device once its run's first request is on the line, so that
// a device's patience (a few seconds a step) starts with its run, however
// long the starting of sixty-four runs takes.
void start_devices_as_their_runs_begin(std::vector<Bench> &benches)
{
    std::vector<size_t> waiting;
    for (size_t i = 0; i < benches.size(); ++i)
        waiting.push_back(i);
    auto deadline = std::chrono::steady_clock::now()
                    + std::chrono::milliseconds(first_requests_timeout_ms);
    while (!waiting.empty() && std::chrono::steady_clock::now() < deadline) {
        std::vector<pollfd> lines;
        for (size_t i : waiting)
            lines.push_back({benches[i].pty->master, POLLIN, 0});
        if (poll(lines.data(), lines.size(), 100) <= 0)
            continue;
        std::vector<size_t> still_waiting;
        for (size_t k = 0; k < waiting.size(); ++k) {
            if (lines[k].revents & POLLIN)
                benches[waiting[k]].device->start();
            else
                still_waiting.push_back(waiting[k]);
        }
        waiting = still_waiting;
    }
    // A run that never asked still gets its device, which then reports
    // the request that did not come.
    for (size_t i : waiting)
        benches[i].device->start();
}

TEST(ConcurrentRuns, SixtyFourDevicesAnswerInRandomPiecesAndEachRunPrintsOnlyItsOwn)
{
    const unsigned seed = stress_seed();
    SCOPED_TRACE("SYSQUERY_STRESS_SEED=" + std::to_string(seed));
    make_room_for_descriptors();
    std::mt19937 rng(seed);

    // Every pty exists before the first run starts, so no run can inherit
    // a device's end while its close-on-exec flag is being set.
    std::vector<Bench> benches(runs_at_once);
    for (int i = 0; i < runs_at_once; ++i) {
        Bench &b = benches[size_t(i)];
        b.pty = std::make_unique<Pty>();
        b.device = std::make_unique<Device>(*b.pty);
        std::string version = "{\"system\":{\"version\":\"" + std::to_string(i) + "."
                              + std::to_string(pick(rng, 0, 99)) + "-"
                              + random_hex(rng, pick(rng, 1, 40)) + "\"}}\n";
        std::string hash = "{\"system\":{\"hash\":\"" + random_hex(rng, pick(rng, 8, 64))
                           + "\",\"device\":" + std::to_string(i) + "}}\n";
        b.device->expect(version_request);
        send_in_pieces(*b.device, rng, version);
        b.device->expect(hash_request);
        send_in_pieces(*b.device, rng, hash);
        b.expected = version + hash;
    }

    std::vector<std::thread> runners;
    for (Bench &b : benches) {
        runners.emplace_back([&b] {
            try {
                b.run = run_one(b.pty->path);
            } catch (const std::exception &e) {
                b.spawn_error = e.what();
            }
        });
    }
    start_devices_as_their_runs_begin(benches);
    for (std::thread &runner : runners)
        runner.join();

    for (int i = 0; i < runs_at_once; ++i) {
        Bench &b = benches[size_t(i)];
        b.device->finish();
        SCOPED_TRACE("device " + std::to_string(i) + " on " + b.pty->path);
        EXPECT_EQ(b.spawn_error, "");
        EXPECT_EQ(b.run.out, b.expected);
        EXPECT_EQ(b.run.err, "");
        EXPECT_EQ(b.run.status, 0);
        EXPECT_EQ(b.device->failures(), "");
        EXPECT_EQ(b.device->received(), version_request + hash_request);
    }
}

} // namespace
