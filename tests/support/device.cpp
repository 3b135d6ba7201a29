// The scripted device of the tests.
#include "device.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <unistd.h>

const std::string version_request = "{\"system\":{\"get\":\"version\"}}\n";
const std::string hash_request = "{\"system\":{\"get\":\"hash\"}}\n";

namespace {
constexpr int step_timeout_ms = 5000;
}

Device::~Device() { finish(); }

Device &Device::expect(const std::string &bytes)
{
    steps_.push_back([this, bytes] {
        std::string got;
        auto deadline = std::chrono::steady_clock::now()
                        + std::chrono::milliseconds(step_timeout_ms);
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
    steps_.push_back([this, bytes] {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(pty_.master, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                fail("write to the line failed");
                return;
            }
            done += size_t(n);
        }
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
        auto deadline = std::chrono::steady_clock::now()
                        + std::chrono::milliseconds(step_timeout_ms);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                fail("timed out waiting for a condition");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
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
