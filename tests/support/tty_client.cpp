// TtyClient: a program on the emulator's path played by the test.
#include "tty_client.h"

#include "device.h"
#include "timing.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// A failed open is not reported here: `fd` stays negative, which `is_open()` shows and the other
// methods check before using it.
TtyClient::TtyClient(const std::string &path)
    : fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC))
{
}

TtyClient::~TtyClient() { leave(); }

std::string TtyClient::tty() const
{
    char name[256];
    if (fd < 0 || ttyname_r(fd, name, sizeof name) != 0)
        return "";
    return name;
}

bool TtyClient::flush_input() { return fd >= 0 && tcflush(fd, TCIFLUSH) == 0; }

// A short write counts as failure too, though the bytes already accepted stay sent.
bool TtyClient::send(const std::string &bytes)
{
    return fd >= 0 && write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

namespace {

// Reads byte by byte, so that nothing past what is wanted is taken; each
// byte's arrival goes to `arrived` if given.
std::string read_until(int fd, int timeout_ms, size_t count, bool to_line_feed,
                       std::vector<double> *arrived = nullptr)
{
    std::string got;
    // The timeout starts afresh for each byte, so three bytes with a timeout of 5000 can take
    // almost 15 seconds before scaling.
    while (fd >= 0 && got.size() < count && !(to_line_feed && !got.empty() && got.back() == '\n')) {
        pollfd p{fd, POLLIN, 0};
        // A hang-up also makes poll return 1; the read below then ends the loop.
        if (poll(&p, 1, time_bound_ms(timeout_ms)) != 1)
            break;
        char byte;
        if (read(fd, &byte, 1) != 1)
            break;
        got += byte;
        if (arrived != nullptr)
            arrived->push_back(steady_seconds());
    }
    return got;
}

} // namespace

std::string TtyClient::read_line(int timeout_ms)
{
    // SIZE_MAX takes the count out of play, leaving the line feed, silence or a failed read to end
    // the line.
    return read_until(fd, timeout_ms, SIZE_MAX, true);
}

std::string TtyClient::read_bytes(size_t count, int timeout_ms)
{
    return read_until(fd, timeout_ms, count, false);
}

std::string TtyClient::read_bytes_timed(size_t count, std::vector<double> &arrived,
                                        int timeout_ms)
{
    arrived.clear();
    return read_until(fd, timeout_ms, count, false, &arrived);
}

bool TtyClient::hung_up(int timeout_ms)
{
    // One deadline covers the whole wait, so bytes that keep arriving can't extend it, unlike in
    // `read_until`.
    auto deadline = std::chrono::steady_clock::now()
                    + std::chrono::milliseconds(time_bound_ms(timeout_ms));
    while (fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, int(left)) != 1)
            return false;
        // Pending input has to be drained, or poll would keep returning at once for the same
        // bytes.
        char buffer[256];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno == EIO))
            return true;
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return false;
    }
    return false;
}

std::string TtyClient::run()
{
    if (!flush_input() || !send(version_request))
        return "";
    // An empty or partial reply does not stop the run; the hash request still follows.
    std::string replies = read_line();
    if (!send(hash_request))
        return replies;
    return replies + read_line();
}

void TtyClient::leave()
{
    if (fd >= 0)
        close(fd);
    // Resetting `fd` lets the destructor follow an explicit `leave()` without closing a descriptor
    // number that may have been reused.
    fd = -1;
}
