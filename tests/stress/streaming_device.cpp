// The endless streaming device.
#include "streaming_device.h"
#include "support/timing.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr size_t record_size = 8;
constexpr size_t chunk_size = 1024;
constexpr int first_request_timeout_ms = 5000;
constexpr int last_request_timeout_ms = 5000;

// The stream from `offset` on, `length` bytes of it.
std::string stream_at(size_t offset, size_t length)
{
    // Building starts at the record that holds `offset`, and the bytes before it are cut off at
    // the end, so a stream taken up mid-record continues seamlessly: offset 1030 starts at record
    // 128 and drops its first 6 bytes.
    std::string bytes;
    size_t record = offset / record_size;
    while (bytes.size() < length + offset % record_size) {
        char text[record_size + 1];
        // The wrap at ten million keeps the number at seven digits, so a record stays 8 bytes and
        // the division above stays valid.
        snprintf(text, sizeof text, "%07zu|", record++ % 10000000);
        bytes += text;
    }
    return bytes.substr(offset % record_size, length);
}

} // namespace

std::string StreamingDevice::stream(size_t length) { return stream_at(0, length); }

void StreamingDevice::start(const std::string &first_request)
{
    // Without O_NONBLOCK the read loop in take_input() would block on an empty line and a write on
    // a full one, and the thread could not see `stopping_`.
    fcntl(pty_.master, F_SETFL, fcntl(pty_.master, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this, first_request] { run(first_request); });
}

void StreamingDevice::stop()
{
    // Set before the join, which would otherwise wait forever on a streaming thread. A repeated
    // call, as from the destructor, finds nothing to join.
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
}

void StreamingDevice::stop_once_received(const std::string &bytes)
{
    // Only the count is compared here; callers check the content through received().
    if (!poll_until([&] { return received().size() >= bytes.size(); },
                    last_request_timeout_ms))
        fail("timed out waiting for " + bytes + ", got " + received());
    stop();
}

void StreamingDevice::take_input()
{
    char chunk[512];
    ssize_t n;
    while ((n = read(pty_.master, chunk, sizeof chunk)) > 0)
        record_.add_received(chunk, size_t(n));
}

void StreamingDevice::run(std::string first_request)
{
    auto deadline = std::chrono::steady_clock::now()
                    + std::chrono::milliseconds(time_bound_ms(first_request_timeout_ms));
    while (received().size() < first_request.size()) {
        if (stopping_ || std::chrono::steady_clock::now() > deadline) {
            fail("no request came before the stream was to start");
            return;
        }
        pollfd p{pty_.master, POLLIN, 0};
        poll(&p, 1, 10);
        take_input();
    }

    size_t sent = 0;
    while (!stopping_) {
        pollfd p{pty_.master, POLLIN | POLLOUT, 0};
        // The 10 ms limit bounds how long a stop request goes unnoticed while the line is idle.
        if (poll(&p, 1, 10) <= 0)
            continue;
        if (p.revents & POLLIN)
            take_input();
        if (p.revents & POLLOUT) {
            // Rebuilt from `sent`, which grows only by what the line accepted, so a short or
            // refused write loses and repeats nothing.
            std::string chunk = stream_at(sent, chunk_size);
            ssize_t n = write(pty_.master, chunk.data(), chunk.size());
            if (n > 0)
                sent += size_t(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                fail("the line refused the stream");
                return;
            }
        }
    }
}
