// Seeing the tool open and close the tty: inotify on the slave's path.
// The master hears nothing of either while the emulator holds the slave
// open itself, and a close is when the device knows that nobody will read
// what it still has on the line.
#ifndef SYSQUERY_EMULATOR_TTY_WATCH_H
#define SYSQUERY_EMULATOR_TTY_WATCH_H

#include <cstddef>
#include <string>

enum tty_event { tty_opened, tty_closed };

// A non-blocking descriptor that becomes readable when `path` is opened or
// closed, or -1 with a message on standard error.
int open_tty_watch(const std::string &path);

// Takes the events that are waiting, in the order they happened, into
// `events`. Returns how many there were (those past `capacity` are lost
// except that the last of them is kept in the last place).
size_t read_tty_watch(int watch_fd, tty_event *events, size_t capacity);

#endif
