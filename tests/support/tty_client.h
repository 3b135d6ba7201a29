// A program other than sysquery on the emulator's path, doing only what
// the test tells it: open, flush its input, send, read a reply. It plays
// the programs that share a tty with a run, the clients that hold ttys
// open or never read, and quick runs where a whole sysquery would cost
// more than the test can spend.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct TtyClient {
    int fd = -1;

    // Opens `path` (blocking reads and writes, no controlling terminal).
    explicit TtyClient(const std::string &path);
    ~TtyClient();
    TtyClient(const TtyClient &) = delete;
    TtyClient &operator=(const TtyClient &) = delete;

    bool is_open() const { return fd >= 0; }
    // The tty it has open, by its own descriptor ("" if none): the path
    // that a second program on the same tty opens.
    std::string tty() const;
    // Discards its input, as sysquery's set-up does: how a run starts.
    bool flush_input();
    bool send(const std::string &bytes);
    // What arrives up to and including a line feed; what came if the
    // line stays quiet for `timeout_ms`, or the tty ends.
    std::string read_line(int timeout_ms = 5000);
    // What arrives until `count` bytes have, the line stays quiet for
    // `timeout_ms`, or the tty ends.
    std::string read_bytes(size_t count, int timeout_ms = 5000);
    // The same, with when each byte arrived (steady_seconds()) in `arrived`.
    std::string read_bytes_timed(size_t count, std::vector<double> &arrived,
                                 int timeout_ms = 5000);
    // Whether the tty has been hung up: a read ends (0 or EIO) within
    // `timeout_ms`. Whatever is read before that is thrown away.
    bool hung_up(int timeout_ms = 5000);
    // A whole run as sysquery makes it: set-up, version request, its
    // reply, hash request, its reply. What it read of both.
    std::string run();
    void leave();
};
