// The scripted device of the tests.
#include "device.h"
#include "line_holder.h"
#include "timing.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int step_timeout_ms = 5000;
// How often a step looks again at what it waits for.
constexpr std::chrono::milliseconds look_again{1};
// A read of the line waits 0.2 s for its first byte. One seen to have
// begun less than this long ago has the rest of its timer left for what
// the device does next, even from a thread that is slow to get to it.
constexpr std::chrono::milliseconds fresh_read{100};
// A hang-up this soon after the read began comes before its 0.2 s timer
// runs out, which the kernel counts in clock ticks and may end up to a
// tick early.
constexpr std::chrono::milliseconds surely_inside_the_read{150};

std::chrono::steady_clock::time_point step_deadline()
{
    return std::chrono::steady_clock::now()
           + std::chrono::milliseconds(time_bound_ms(step_timeout_ms));
}

bool passed(std::chrono::steady_clock::time_point deadline)
{
    return std::chrono::steady_clock::now() > deadline;
}

Line line_of(const Pty &pty) { return line_of_descriptor(pty.slave); }

} // namespace

Device::~Device() { finish(); }

Device &Device::expect(const std::string &bytes)
{
    steps_.push_back([this, bytes] {
        std::string got;
        auto deadline = step_deadline();
        while (got.size() < bytes.size()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{pty_.master, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) != 1) {
                fail("timed out waiting for " + bytes + ", got " + got);
                return;
            }
            char chunk[512];
            ssize_t n = read(pty_.master, chunk,
                             std::min(sizeof chunk, bytes.size() - got.size()));
            if (n <= 0) {
                fail("the line closed while waiting for " + bytes);
                return;
            }
            got.append(chunk, size_t(n));
            record_.add_received(chunk, size_t(n));
        }
        if (got != bytes)
            fail("expected " + bytes + ", got " + got);
    });
    return *this;
}

Device &Device::send(const std::string &bytes)
{
    steps_.push_back([this, bytes] { write_all(bytes); });
    return *this;
}

bool Device::write_all(const std::string &bytes)
{
    if (write_far_end(pty_.master, bytes))
        return true;
    fail("write to the line failed");
    return false;
}

Device &Device::deliver(const std::string &bytes)
{
    steps_.push_back([this, bytes] {
        pid_t holder = await_line_holder();
        if (holder < 0)
            return;
        HolderState before = holder_state(holder, line_of(pty_));
        if (!write_all(bytes) || before.gone)
            return;
        auto read_or_gone = [&] {
            HolderState now = holder_state(holder, line_of(pty_));
            return now.gone || now.bytes >= before.bytes + bytes.size();
        };
        if (!poll_until(read_or_gone, step_timeout_ms))
            fail("timed out waiting for the program to read " + bytes);
    });
    return *this;
}

Device &Device::pause_ms(int milliseconds)
{
    steps_.push_back([milliseconds] {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    });
    return *this;
}

Device &Device::wait_until(std::function<bool()> condition)
{
    steps_.push_back([this, condition] {
        if (!poll_until(condition, step_timeout_ms))
            fail("timed out waiting for a condition");
    });
    return *this;
}

// The steps that watch the other end run once it has written to the line,
// so it holds the line open by then; the look is repeated only for a
// program that is still starting under a slow tool.
pid_t Device::await_line_holder()
{
    pid_t holder = -1;
    if (!poll_until([&] { return (holder = find_line_holder(line_of(pty_))) > 0; },
                    step_timeout_ms)) {
        fail("no other program holds " + pty_.path + " open");
        return -1;
    }
    return holder;
}

// Returns once the program is seen asleep in a fresh read, with a time
// before which that read had not begun; false after a failure.
bool Device::await_fresh_read(std::chrono::steady_clock::time_point &began_after)
{
    auto deadline = step_deadline();
    pid_t holder = await_line_holder();
    if (holder < 0)
        return false;
    const Line line = line_of(pty_);
    // The read it is seen asleep in began after the last look that did
    // not see it in that read (the same count of reads done). Only when
    // that look was recent is most of the read's timer known to be
    // left; a device thread kept off the processor for longer waits for
    // the next read. The first look may find it in a read begun before
    // the step, so that read never counts.
    auto previous_look = std::chrono::steady_clock::now();
    HolderState previous = holder_state(holder, line);
    bool began_after_known = false;
    for (;;) {
        std::this_thread::sleep_for(look_again);
        auto look = std::chrono::steady_clock::now();
        HolderState now = holder_state(holder, line);
        if (now.gone) {
            fail("the program ended while the device waited for it to read");
            return false;
        }
        if (!now.asleep_in_read) {
            began_after_known = false;
        } else if (!previous.asleep_in_read || previous.reads != now.reads) {
            began_after = previous_look;
            began_after_known = true;
        }
        if (began_after_known && std::chrono::steady_clock::now() - began_after < fresh_read)
            return true;
        if (passed(deadline)) {
            fail("timed out waiting for the program to block in a read of " + pty_.path);
            return false;
        }
        previous = now;
        previous_look = look;
    }
}

Device &Device::hang_up_inside_a_read()
{
    steps_.push_back([this] {
        played_as_scripted_ = false;
        std::chrono::steady_clock::time_point began_after;
        if (!await_fresh_read(began_after))
            return;
        // The read seen has begun, so anything the program wrote before it
        // is on the line by now: bytes there mean the read belongs to a
        // later exchange than the one the script is at.
        pollfd p{pty_.master, POLLIN, 0};
        bool nothing_more_written = poll(&p, 1, 0) == 0;
        pty_.hang_up();
        played_as_scripted_ = nothing_more_written
                                 && std::chrono::steady_clock::now() - began_after
                                        < surely_inside_the_read;
    });
    return *this;
}

Device &Device::hang_up()
{
    steps_.push_back([this] { pty_.hang_up(); });
    return *this;
}

void Device::start()
{
    thread_ = std::thread([this] { run(); });
}

void Device::finish()
{
    if (thread_.joinable())
        thread_.join();
}

void Device::run()
{
    for (auto &step : steps_)
        step();
}

void DeviceRecord::add_received(const char *bytes, size_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    received_.append(bytes, length);
}

void DeviceRecord::fail(const std::string &what)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failures_ += what + "\n";
}

std::string DeviceRecord::received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::string DeviceRecord::failures() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
}

DeviceRun run_against_device(const std::function<void(Device &)> &script,
                             const std::function<ToolRun(const Pty &)> &run)
{
    constexpr int tries = 10;
    DeviceRun result;
    for (int attempt = 1; attempt <= tries; ++attempt) {
        Pty pty;
        Device device{pty};
        script(device);
        device.start();
        result.run = run(pty);
        device.finish();
        result.failures = device.failures();
        result.received = device.received();
        if (device.played_as_scripted())
            return result;
    }
    result.failures += "in " + std::to_string(tries)
                       + " runs the device could not once play its script as written\n";
    return result;
}
