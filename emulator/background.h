// The caller's streams, and --background: the command returns once the
// path leads to a ready tty, printing it as one line, and the emulator
// goes on serving in a process of its own until its runs are done or it
// is signalled. So `p=$(sysquery-emulator --background ...); sysquery "$p"`
// cannot race, and a caller that captures both streams gets them back
// the moment the path is printed: the serving process then holds none of
// the descriptors it was given.
//
// Where things go: the path to standard output; the log to standard
// error, or to the file of --log; the messages of a failure (stdio's
// stderr) to the caller's standard error for as long as the emulator has
// it: the whole run in the foreground, until the path is printed in the
// background, and to the --log file (or nowhere) after that.
#ifndef SYSQUERY_EMULATOR_BACKGROUND_H
#define SYSQUERY_EMULATOR_BACKGROUND_H

#include <string>

// Before anything else is opened: standard output must take writes, or
// nobody could be given the path (a write of nothing fails on a stream
// that is closed, read-only or /dev/full, and poll tells a pipe whose
// reader is gone); a closed standard input or error is given /dev/null,
// so that nothing the emulator opens lands there. False, with a message
// on standard error, when the path cannot be printed.
bool check_standard_streams();

// Notes the descriptors above standard error, all inherited when called
// before anything is opened, for hand_over_announcement to close: until
// then the emulator may still open what they lead to (--replay <(...)).
void note_inherited_descriptors();

// --log FILE: FILE is made or emptied and becomes standard error, where
// the log is written, while stdio's stderr is pointed at the caller's
// standard error (glibc lets stderr be set) for the messages. False with
// a message naming FILE when it cannot be opened for writing.
bool send_log_to(const std::string &path);

enum background_role {
    background_serve, // the serving process: go on
    background_done,  // the command's process: exit with the status given
};

// Forks. The serving process leaves the caller's session and process
// group (job control and a terminal's hang-up do not reach it), reads
// from /dev/null, and writes its standard output into a pipe to the
// command's process until its first announcement; its standard error is
// the one it was given, or the --log file. The command's process waits
// for that line and copies it to its standard output (status 0), or, if
// the serving process ends first, takes its exit status (its message is
// on standard error). If the line cannot be copied, the serving process
// is stopped and waited for, so that it has removed its link and pid
// file when the command exits with status 1.
background_role start_in_background(int &status);

// The first announcement of the serving process: `line` goes whole to the
// command waiting for it; then the serving process lets go of the
// caller's descriptors: those noted are closed, standard output is
// /dev/null, and the messages go
// where the log goes (the --log file, or /dev/null), so that the command,
// and a `$(...)` around it that captures either stream, can end. False
// if the command was gone: nobody has the path.
bool hand_over_announcement(const std::string &line);

// An announcement of the path, as the device makes it. The first goes out
// whole or fails: in the background through hand_over_announcement; in
// the foreground as far as standard output takes it at once, which must
// be all of it. False then, with the message on standard error ("the
// path cannot be printed: standard output: REASON"): nobody has the path,
// and the device ends with status 1. A later one goes, in the foreground,
// as far as standard output takes it at once, and in the background
// nowhere.
bool print_announcement(const std::string &line, bool background, bool first);

#endif
