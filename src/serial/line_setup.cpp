// config_serial_port: the one place that writes terminal attributes.
#include "serial.h"

#include "protocol.h"

#include <cstdio>
#include <cstring>

int config_serial_port(int fd, speed_t speed)
{
    struct termios tio;
    memset(&tio, 0, sizeof tio);
    if (tcgetattr(fd, &tio) != 0) {
        fprintf(stderr, "tcgetattr failed. err=%m\n");
        return -1;
    }

    // The caller hands a valid B* code, so the results are not examined.
    cfsetospeed(&tio, speed);
    cfsetispeed(&tio, speed);

    // Bytes go to read as they arrive and are not sent back to the
    // device. Only these two bits change: input translation, flow control
    // and signal characters stay as the tty had them.
    tio.c_lflag &= ~(ICANON | ECHO);

    tio.c_cc[VMIN] = 0;                  // a read waits for no minimum count
    tio.c_cc[VTIME] = read_timer_tenths; // and at most 0.2 s for a first byte

    // TCSAFLUSH: output already written goes out first, and whatever the
    // device sent before now is dropped, so replies start clean.
    if (tcsetattr(fd, TCSAFLUSH, &tio) != 0) {
        fprintf(stderr, "tcsetattr failed. err=%m\n");
        return -1;
    }
    return 0;
}
