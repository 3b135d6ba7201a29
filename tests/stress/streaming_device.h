// A device that never stops talking: once the first request has arrived
// it streams numbered records, with no line feed anywhere, as fast as the
// line takes them, until the test stops it. It goes on reading the line
// meanwhile, so later requests are taken in. The scripted Device cannot
// play it: its sends block once the line is full and nobody reads.
#pragma once

#include "support/pty.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

class StreamingDevice {
public:
    explicit StreamingDevice(Pty &pty) : pty_(pty) {}
    ~StreamingDevice() { stop(); }

    // Starts the thread; it waits for `first_request` before streaming.
    void start(const std::string &first_request);
    void stop();

    // Every byte the device received, and what went wrong.
    std::string received() const;
    std::string failures() const;

    // The first `length` bytes of what the device streams: records of
    // seven digits and a '|', numbered from 0.
    static std::string stream(size_t length);

private:
    void run(std::string first_request);
    void take_input();
    void fail(const std::string &what);

    Pty &pty_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::string received_;
    std::string failures_;
};
