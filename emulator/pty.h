// The tty that the device sits behind. Mostly a pseudo-terminal of the
// emulator's own: the master, which the emulator reads and writes, and the
// slave, whose path sysquery opens. With --tty, a tty that exists already
// (a USB gadget's port, one end of a null-modem cable), read and written
// itself, whose other end is somewhere the emulator cannot see.
#ifndef SYSQUERY_EMULATOR_PTY_H
#define SYSQUERY_EMULATOR_PTY_H

#include <string>

struct device_pty {
    int master = -1;       // non-blocking, in packet mode (TIOCPKT)
    int slave_holder = -1; // never read: keeps the slave open between runs
    int watch = -1;        // readable when the slave is opened or closed
    std::string path;      // of the slave, e.g. /dev/pts/7
    // False for a given tty: `master` is that tty, read as plain data, and
    // there is no slave to hold or watch (both -1).
    bool own_pty = true;
};

// Opens a pair, unlocks the slave and puts it in raw mode, puts the master
// in packet mode (each read starts with a status byte), and keeps one
// descriptor of the slave open: with no slave open the master reads EIO
// and polls POLLHUP without end, which the gap between two runs would be.
// Then starts watching the slave's path for the tool's opens and closes.
// Returns false with a message on standard error.
bool open_device_pty(device_pty &pty);

// Opens the existing tty at `path` as the device's end and puts it in raw
// mode for the device, leaving its speed, modem control and hardware flow
// control as they were; discards what was waiting to be read. Returns
// false with a message on standard error.
bool open_given_tty(device_pty &pty, const std::string &path);

// After the last run: lets go of the held slave and waits up to
// `timeout_ms` for the other side to close it too (POLLHUP on the master),
// so that the last answer is still on a live line when sysquery reads it.
// Bytes that still arrive are read and dropped. Returns early, false, when
// `signal_fd` becomes readable.
bool wait_for_slave_close(device_pty &pty, int signal_fd, int timeout_ms);

// Closes whatever is open. Closing the master hangs up every slave fd.
void close_device_pty(device_pty &pty);

#endif
