// A scripted device on the master side of a Pty: it runs its steps in a
// thread of its own, in order, while the code under test talks to the
// slave. Steps read like the device's behaviour:
//
//   Device device(pty);
//   device.expect(version_request).send("{\"v\":1}\n").hang_up();
//   device.start();
//   ... run the code under test ...
//   device.finish();   // joins; what went wrong is in failures()
#pragma once

#include "line_bytes.h"
#include "pty.h"

#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

// What a device thread received and what went wrong in it, safe to read
// from the test's thread.
class DeviceRecord {
public:
    void add_received(const char *bytes, size_t length);
    void fail(const std::string &what);
    std::string received() const;
    std::string failures() const;

private:
    mutable std::mutex mutex_;
    std::string received_;
    std::string failures_;
};

class Device {
public:
    explicit Device(Pty &pty) : pty_(pty) {}
    ~Device();

    // Reads from the line until exactly these bytes have arrived.
    Device &expect(const std::string &bytes);
    // Writes the bytes in one write to the master.
    Device &send(const std::string &bytes);
    // Writes the bytes, then waits until the program at the other end of
    // the line has read as many bytes, or has ended: whatever is sent next
    // can't reach it in the same read.
    Device &deliver(const std::string &bytes);
    Device &pause_ms(int milliseconds);
    // Waits (polling) until the condition holds, e.g. until the code under
    // test has seen a number of empty reads.
    Device &wait_until(std::function<bool()> condition);
    // Waits until the program at the other end of the line is blocked in
    // a read of it that it began after this step started and less than
    // 0.1 s ago, so the read has at least half of its 0.2 s timer left: a
    // hang-up next lands inside it.
    Device &await_read();
    Device &hang_up();

    void start();
    void finish();

    // Every byte the device received, and what went wrong in its script.
    std::string received() const { return record_.received(); }
    std::string failures() const { return record_.failures(); }

private:
    void fail(const std::string &what) { record_.fail(what); }
    bool write_all(const std::string &bytes);
    pid_t await_line_holder();
    void run();

    Pty &pty_;
    std::vector<std::function<void()>> steps_;
    std::thread thread_;
    DeviceRecord record_;
};
