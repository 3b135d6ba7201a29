// The tty that the device sits behind. Mostly a pseudo-terminal of the
// emulator's own: the master, which the emulator reads and writes, and the
// slave, whose path sysquery opens. With --tty, a tty that exists already
// (a USB gadget's port, one end of a null-modem cable), read and written
// itself, whose other end is somewhere the emulator cannot see.
#ifndef SYSQUERY_EMULATOR_PTY_H
#define SYSQUERY_EMULATOR_PTY_H

#include <string>
#include <termios.h>

struct device_pty {
    int master = -1;       // non-blocking, in packet mode (TIOCPKT)
    // Never read: keeps the slave open until a program starts a run on
    // it. With no slave open the master reads EIO and polls POLLHUP, which
    // is how the device learns that every program has closed the tty.
    int slave_holder = -1;
    std::string path;      // of the slave, e.g. /dev/pts/7
    // False for a given tty: `master` is that tty, read as plain data, and
    // there is no slave to hold (-1).
    bool own_pty = true;
    // The slave's settings as the device set them: a program that changed
    // none of them has not set the tty up.
    struct termios made_with {};
};

// Opens a pair, unlocks the slave and puts it in raw mode at 115200 baud,
// holds one descriptor of the slave, and then puts the master in packet
// mode (each read starts with a status byte), so that the first status it
// shows is a program's, not the emulator's own set-up. Returns false with
// the failed step and the system's reason in `why` (the device may be out
// of descriptors or the system out of ptys: the caller decides whether
// that ends it).
bool open_device_pty(device_pty &pty, std::string &why);

// Opens the existing tty at `path` as the device's end and puts it in raw
// mode for the device, leaving its speed, modem control and hardware flow
// control as they were; discards what was waiting to be read. Returns
// false with a message on standard error.
bool open_given_tty(device_pty &pty, const std::string &path);

// Closes whatever is open. Closing the master hangs up every slave fd.
void close_device_pty(device_pty &pty);

#endif
