// What a program did to the line: the speed, character size, parity and
// stop bits of the emulator's own tty, read back and logged whenever they
// differ from what was last logged ("line 115200 8N1"). Behind a pty they
// are whatever the tool set; behind a virtual machine's serial backend,
// whatever the guest's driver programmed into its UART.
#ifndef SYSQUERY_EMULATOR_LINE_SETTINGS_H
#define SYSQUERY_EMULATOR_LINE_SETTINGS_H

#include "log.h"

#include <string>
#include <termios.h>

// The settings in the short form, "115200 8N1".
std::string describe_line(const struct termios &tio);

// Logs the line settings of `tty_fd` (of the tty `tty`) when they are not
// `last_shown`, which then becomes them.
void log_line_settings(event_log &log, const char *tty, int tty_fd,
                       std::string &last_shown);

#endif
