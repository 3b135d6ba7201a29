// Pseudo-terminal helpers for the tests.
#include "pty.h"
#include "timing.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <unistd.h>

Pty::Pty()
{
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    path = name;
    // The executable under test must not inherit the device's end, or
    // closing it here would not hang the line up.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    termios tio{};
    tcgetattr(slave, &tio);
    // With OPOST set, the line's usual translation would turn a "\n" written to the slave into
    // "\r\n" at the master.
    tio.c_oflag &= ~OPOST;
    tcsetattr(slave, TCSANOW, &tio);
}

Pty::~Pty()
{
    hang_up();
    if (slave >= 0)
        close(slave);
}

void Pty::hang_up()
{
    if (master >= 0)
        close(master);
    // The -1 makes a second call harmless: the destructor calls this again after a test's own
    // hang-up, when the number may already belong to another descriptor.
    master = -1;
}

termios Pty::attributes() const
{
    // Settings belong to the tty and not to a descriptor, so this slave also shows what a program
    // set through its own.
    termios tio{};
    if (tcgetattr(slave, &tio) != 0)
        throw std::runtime_error("tcgetattr on the test's slave failed");
    return tio;
}

void make_cooked(int fd)
{
    termios tio{};
    // Starting from the current settings keeps the flags not named below as they are.
    tcgetattr(fd, &tio);
    tio.c_iflag |= ICRNL | IXON;
    tio.c_oflag |= OPOST | ONLCR;
    tio.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetospeed(&tio, B9600);
    cfsetispeed(&tio, B9600);
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        throw std::runtime_error("could not make the pty cooked");
}

bool wait_for_input(int fd, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    // A hang-up with nothing left to read sets POLLHUP without POLLIN and so counts as no input,
    // as does a failed poll.
    return poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
}

std::string unread_output(const Pty &pty)
{
    // A hex digit right after \x01 would be taken into the escape, so the text has to begin with
    // some other character.
    const std::string marker = "\x01--- end of what the slave wrote ---\x01";
    if (write(pty.slave, marker.data(), marker.size()) != ssize_t(marker.size()))
        throw std::runtime_error("could not write the marker to the slave");
    std::string got;
    // Only the tail is compared, over everything gathered so far, because the marker can be split
    // between two reads.
    while (got.size() < marker.size()
           || got.compare(got.size() - marker.size(), marker.size(), marker) != 0) {
        if (!wait_for_input(pty.master, time_bound_ms(5000)))
            throw std::runtime_error("the marker never reached the master");
        char chunk[512];
        ssize_t n = read(pty.master, chunk, sizeof chunk);
        if (n <= 0)
            throw std::runtime_error("reading the master failed");
        got.append(chunk, size_t(n));
    }
    got.resize(got.size() - marker.size());
    return got;
}

std::string read_far_end(int fd, size_t length)
{
    std::string got;
    // The wait starts afresh for each read. A read takes up to 256 bytes whatever is still
    // lacking, so the result can be longer than `length`.
    while (got.size() < length && wait_for_input(fd, time_bound_ms(2000))) {
        char buffer[256];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, size_t(n));
    }
    return got;
}

bool write_far_end(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only a part: if 60 of 100 bytes go, the next one starts at byte 60 with
        // the remaining 40.
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        done += size_t(n);
    }
    return true;
}
