// --background: the command returns once the path leads to a ready tty,
// printing it as one line, and the emulator goes on serving in a process
// of its own until its runs are done or it is signalled. So
// `p=$(sysquery-emulator --background ...); sysquery "$p"` cannot race.
#ifndef SYSQUERY_EMULATOR_BACKGROUND_H
#define SYSQUERY_EMULATOR_BACKGROUND_H

#include <string>

enum background_role {
    background_serve, // the serving process: go on
    background_done,  // the command's process: exit with the status given
};

// Forks. The serving process leaves the caller's session and process
// group (job control and a terminal's hang-up do not reach it), reads
// from /dev/null, and writes its standard output into a pipe to the
// command's process until its first announcement; its standard error is
// the one it was given. The command's process waits for that line and
// copies it to its standard output (status 0), or, if the serving process
// ends first, takes its exit status (its message is on standard error).
background_role start_in_background(int &status);

// The first announcement of the serving process: `line` goes whole to the
// command waiting for it, and standard output is /dev/null from then on,
// so that the command, and a `$(...)` around it, can end.
void hand_over_announcement(const std::string &line);

#endif
