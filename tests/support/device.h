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
#include "run_tool.h"

#include <chrono>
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
    // 0.1 s ago, so the read has at least half of its 0.2 s timer left,
    // and hangs up then, to land inside that read. Whether it did is known
    // after finish(): played_as_scripted().
    Device &hang_up_inside_a_read();
    Device &hang_up();

    void start();
    void finish();

    // Every byte the device received, and what went wrong in its script.
    std::string received() const { return record_.received(); }
    std::string failures() const { return record_.failures(); }
    // After finish(): false when a hang_up_inside_a_read() is not known
    // to have come while the read it saw begin still waited for its first
    // byte, before the program wrote anything more. A device thread kept
    // off the processor for as long as the read's timer cannot know that
    // (the read may have ended empty before the hang-up), and one kept off
    // for a whole reply's silence may see the program end first.
    bool played_as_scripted() const { return played_as_scripted_; }

private:
    void fail(const std::string &what) { record_.fail(what); }
    bool write_all(const std::string &bytes);
    pid_t await_line_holder();
    bool await_fresh_read(std::chrono::steady_clock::time_point &began_after);
    void run();

    Pty &pty_;
    std::vector<std::function<void()>> steps_;
    std::thread thread_;
    DeviceRecord record_;
    // Written by the device's thread, read once finish() has joined it.
    bool played_as_scripted_ = true;
};

// What a run of the code under test against a scripted device gave.
struct DeviceRun {
    ToolRun run;
    std::string failures; // the device's
    std::string received; // by the device
};

// Plays `script` on a new pty while `run` runs the code under test on its
// slave, and again on another new pty while the device could not play the
// script as written (Device::played_as_scripted()), a few times at most:
// such a run shows nothing about what the script is there to show.
DeviceRun run_against_device(const std::function<void(Device &)> &script,
                             const std::function<ToolRun(const Pty &)> &run);
