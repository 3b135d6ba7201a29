// open_device_pty, open_given_tty and close_device_pty.
#include "pty.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool failed(device_pty &pty, std::string &why, const std::string &step)
{
    why = step + ": " + strerror(errno);
    close_device_pty(pty);
    return false;
}

} // namespace

bool open_device_pty(device_pty &pty, std::string &why)
{
    pty = device_pty();
    pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (pty.master < 0)
        return failed(pty, why, "posix_openpt");
    char path[PATH_MAX];
    if (grantpt(pty.master) != 0 || unlockpt(pty.master) != 0
        || ptsname_r(pty.master, path, sizeof path) != 0)
        return failed(pty, why, "unlocking the pseudo-terminal");
    pty.path = path;
    pty.slave_holder = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.slave_holder < 0)
        return failed(pty, why, std::string("opening ") + path);
    // Raw: no echo of requests, no translation of bytes either way, so the
    // tool sees the replies byte for byte. The tool changes only what its
    // own set-up needs.
    struct termios tio;
    if (tcgetattr(pty.slave_holder, &tio) != 0)
        return failed(pty, why, "tcgetattr");
    cfmakeraw(&tio);
    cfsetospeed(&tio, B115200);
    cfsetispeed(&tio, B115200);
    if (tcsetattr(pty.slave_holder, TCSANOW, &tio) != 0)
        return failed(pty, why, "tcsetattr");
    pty.made_with = tio;
    // Packet mode: besides the data, a read tells when the slave's input
    // was flushed, which is how a run's set-up (TCSAFLUSH) shows here.
    int on = 1;
    if (ioctl(pty.master, TIOCPKT, &on) != 0)
        return failed(pty, why, "packet mode");
    return true;
}

bool open_given_tty(device_pty &pty, const std::string &path)
{
    pty = device_pty();
    pty.own_pty = false;
    pty.path = path;
    // Non-blocking also for the open: a port whose CLOCAL is off would
    // otherwise wait there for carrier.
    pty.master = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (pty.master < 0) {
        fprintf(stderr, "sysquery-emulator: opening %s: %m\n", path.c_str());
        return false;
    }
    // Raw for the device's side, as on a pty of its own: the requests
    // arrive as sent and the replies leave byte for byte. cfmakeraw keeps
    // the speed, CLOCAL, HUPCL and CRTSCTS, which belong to the port.
    struct termios tio;
    if (tcgetattr(pty.master, &tio) != 0) {
        fprintf(stderr, "sysquery-emulator: %s is not a terminal: %m\n",
                path.c_str());
        close_device_pty(pty);
        return false;
    }
    cfmakeraw(&tio);
    if (tcsetattr(pty.master, TCSANOW, &tio) != 0) {
        fprintf(stderr, "sysquery-emulator: setting up %s: %m\n",
                path.c_str());
        close_device_pty(pty);
        return false;
    }
    tcflush(pty.master, TCIFLUSH);
    return true;
}

void close_device_pty(device_pty &pty)
{
    if (pty.slave_holder >= 0)
        close(pty.slave_holder);
    if (pty.master >= 0)
        close(pty.master);
    pty.slave_holder = -1;
    pty.master = -1;
}
