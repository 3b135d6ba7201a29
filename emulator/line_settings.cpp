// log_line_settings: the tty's settings in the usual short form.
#include "line_settings.h"

#include <cstdio>
#include <cstring>
#include <termios.h>

namespace {

struct speed_name {
    speed_t code;
    long baud;
};

constexpr speed_name speeds[] = {
    {B0, 0},           {B50, 50},         {B75, 75},
    {B110, 110},       {B134, 134},       {B150, 150},
    {B200, 200},       {B300, 300},       {B600, 600},
    {B1200, 1200},     {B1800, 1800},     {B2400, 2400},
    {B4800, 4800},     {B9600, 9600},     {B19200, 19200},
    {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
    {B230400, 230400}, {B460800, 460800}, {B500000, 500000},
    {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000},
    {B1152000, 1152000}, {B1500000, 1500000}, {B2000000, 2000000},
    {B2500000, 2500000}, {B3000000, 3000000}, {B3500000, 3500000},
    {B4000000, 4000000},
};

long baud_of(speed_t code)
{
    for (const speed_name &speed : speeds)
        if (speed.code == code)
            return speed.baud;
    return -1;
}

int character_bits(tcflag_t cflag)
{
    switch (cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
    }
}

char parity_letter(tcflag_t cflag)
{
    if (!(cflag & PARENB))
        return 'N';
    if (cflag & CMSPAR)
        return (cflag & PARODD) ? 'M' : 'S';
    return (cflag & PARODD) ? 'O' : 'E';
}

} // namespace

std::string describe_line(const struct termios &tio)
{
    char speed[32];
    long baud = baud_of(cfgetospeed(&tio));
    if (baud >= 0)
        snprintf(speed, sizeof speed, "%ld", baud);
    else
        snprintf(speed, sizeof speed, "speed code %#o",
                 unsigned(cfgetospeed(&tio)));
    char text[64];
    snprintf(text, sizeof text, "%s %d%c%d", speed,
             character_bits(tio.c_cflag), parity_letter(tio.c_cflag),
             (tio.c_cflag & CSTOPB) ? 2 : 1);
    return text;
}

void log_line_settings(event_log &log, const char *tty, int tty_fd,
                       std::string &last_shown)
{
    struct termios tio;
    if (tcgetattr(tty_fd, &tio) != 0)
        return; // the log would only repeat what the next read says
    std::string text = describe_line(tio);
    if (last_shown == text)
        return;
    last_shown = text;
    log_event(log, event_line, tty, "line %s", text.c_str());
}
