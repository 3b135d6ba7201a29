// Paths given on the command line, made to work from anywhere: the
// emulator's links lead to absolute paths, and a path it prints is one
// that a program started elsewhere can open.
#ifndef SYSQUERY_EMULATOR_PATHS_H
#define SYSQUERY_EMULATOR_PATHS_H

#include <string>

// `path` as an absolute path: a relative one is put behind the working
// directory. Nothing is resolved, so the last part may be a link or not
// exist. Returns false with a message on standard error when the working
// directory cannot be told.
bool make_absolute(std::string &path);

// The directory that holds the last part of the absolute `path`, and that
// last part ("/" and "" for "/" itself). Slashes at the end are ignored.
std::string parent_directory(const std::string &path);
std::string last_part(const std::string &path);

// Where the last part of the absolute `path` sits: its directory with
// every link and "." or ".." in it resolved, then the last part as it is.
// Two spellings of one name give the same location. The path itself if
// its directory cannot be resolved.
std::string location_of(const std::string &path);

#endif
