// Seeing programs open and close the tty: inotify on the slave's path.
// The master hears nothing of either while the emulator holds the slave
// open itself, and the last close is when the device knows that nobody
// will read what it still has on the line.
#ifndef SYSQUERY_EMULATOR_TTY_WATCH_H
#define SYSQUERY_EMULATOR_TTY_WATCH_H

#include <string>
#include <vector>

enum tty_event { tty_opened, tty_closed };

// A non-blocking descriptor that becomes readable when `path` is opened or
// closed, or -1 with a message on standard error.
int open_tty_watch(const std::string &path);

// Takes every event that is waiting into `events` (emptied first), in the
// order they happened. An open is there before open() returns to whoever
// opened the tty, so before anything they write; a close, before close()
// returns or the closer has exited. The kernel folds an event into the one
// before it if that is the same and still unread: two programs that open
// (or close) the tty at the same moment may show as one.
void read_tty_watch(int watch_fd, std::vector<tty_event> &events);

#endif
