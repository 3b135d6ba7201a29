// The pseudo-terminal that the device sits behind: the master, which the
// emulator reads and writes, and the slave, whose path sysquery opens.
#ifndef SYSQUERY_EMULATOR_PTY_H
#define SYSQUERY_EMULATOR_PTY_H

#include <string>

struct device_pty {
    int master = -1;       // non-blocking, in packet mode (TIOCPKT)
    int slave_holder = -1; // never read: keeps the slave open between runs
    int watch = -1;        // readable when the slave is opened or closed
    std::string path;      // of the slave, e.g. /dev/pts/7
};

// Opens a pair, unlocks the slave and puts it in raw mode, puts the master
// in packet mode (each read starts with a status byte), and keeps one
// descriptor of the slave open: with no slave open the master reads EIO
// and polls POLLHUP without end, which the gap between two runs would be.
// Then starts watching the slave's path for the tool's opens and closes.
// Returns false with a message on standard error.
bool open_device_pty(device_pty &pty);

// After the last run: lets go of the held slave and waits up to
// `timeout_ms` for the other side to close it too (POLLHUP on the master),
// so that the last answer is still on a live line when sysquery reads it.
// Bytes that still arrive are read and dropped. Returns early, false, when
// `signal_fd` becomes readable.
bool wait_for_slave_close(device_pty &pty, int signal_fd, int timeout_ms);

// Closes whatever is open. Closing the master hangs up every slave fd.
void close_device_pty(device_pty &pty);

#endif
