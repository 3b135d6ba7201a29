// A device that never stops talking: once the first request has arrived
// it streams numbered records, with no line feed anywhere, as fast as the
// line takes them, until the test stops it. It goes on reading the line
// meanwhile, so later requests are taken in. The scripted Device cannot
// play it: its sends block once the line is full and nobody reads.
#pragma once

#include "support/device.h"
#include "support/pty.h"

#include <atomic>
#include <string>
#include <thread>

class StreamingDevice {
public:
    explicit StreamingDevice(Pty &pty) : pty_(pty) {}
    ~StreamingDevice() { stop(); }

    // Starts the thread; it waits for `first_request` before streaming.
    void start(const std::string &first_request);
    void stop();
    // Goes on taking input until it has received as many bytes as
    // `bytes` holds, then stops. What the program wrote last may reach
    // the master only after the program ended: the kernel hands it on
    // in a worker of its own.
    void stop_once_received(const std::string &bytes);

    // Every byte the device received, and what went wrong.
    std::string received() const { return record_.received(); }
    std::string failures() const { return record_.failures(); }

    // The first `length` bytes of what the device streams: records of
    // seven digits and a '|', numbered from 0.
    static std::string stream(size_t length);

private:
    void run(std::string first_request);
    void take_input();
    void fail(const std::string &what) { record_.fail(what); }

    Pty &pty_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    DeviceRecord record_;
};
