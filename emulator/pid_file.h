// --pid-file FILE: the serving emulator's process id, for a script that
// wants to stop it, written before the path is printed.
#ifndef SYSQUERY_EMULATOR_PID_FILE_H
#define SYSQUERY_EMULATOR_PID_FILE_H

#include <string>

// Writes this process's id and a line feed to `path`. The file is made
// under a fresh name beside it (O_CREAT|O_EXCL, so no link planted there
// is followed) and put into place; a file already at `path` that names a
// running process other than this one ("already running as PID N") is
// not replaced, and a stale one is. Returns false with a message on
// standard error.
bool write_pid_file(const std::string &path);

// Removes `path` if it still holds this process's id: a file that another
// process has written since is theirs.
void remove_pid_file(const std::string &path);

#endif
