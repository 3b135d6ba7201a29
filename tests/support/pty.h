// A pseudo-terminal pair for the tests: the test plays the device on the
// master side, and the code under test opens or uses the slave, a real tty
// with real termios.
#pragma once

#include <string>
#include <termios.h>

// The line starts with the kernel's defaults for a new pty, except that
// output processing is off, so the device sees the bytes as written.
struct Pty {
    int master = -1;
    int slave = -1; // kept open by the test, as a device's own end would be
    std::string path;

    Pty();
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    // Closing the master is a real hang-up of every open slave descriptor.
    void hang_up();
    termios attributes() const;
};

// A line as a tty would come up before sysquery sees it: cooked, with echo,
// signals and carriage-return translation on, at 9600 baud.
void make_cooked(int fd);

// Waits until the slave has input waiting (what the device sent has passed
// through the line discipline). Returns false after `timeout_ms`.
bool wait_for_input(int fd, int timeout_ms);

// What the far end of a line (`fd`) reads until it holds `length` bytes
// or the line has been quiet for two seconds (longer on a slow machine).
std::string read_far_end(int fd, size_t length);
// Writes all of `bytes` to the far end of a line (`fd`), whatever takes
// them in pieces; false when a write fails.
bool write_far_end(int fd, const std::string &bytes);

// Everything written to the slave that the master has not read yet. The
// kernel hands a write on to the master in a worker of its own, perhaps
// after the writer has ended: a marker the test writes to its own slave
// comes out behind all of it, and shows where it ends.
std::string unread_output(const Pty &pty);
