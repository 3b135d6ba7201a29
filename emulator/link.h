// The stable path: a symbolic link (--link PATH, or one in a directory of
// the emulator's own) to the fresh tty, so that a user keeps one path
// while every run gets a tty of its own.
#ifndef SYSQUERY_EMULATOR_LINK_H
#define SYSQUERY_EMULATOR_LINK_H

#include <string>

// Makes `link_path` point at `target`, replacing in one step a link that
// is already there (ours after a hang-up, or a stale one). Anything at
// `link_path` that is not a symbolic link is left alone and is an error.
// Returns false with a message on standard error.
bool point_link(const std::string &link_path, const std::string &target);

// Removes `link_path` if it still points at `target`: a link that someone
// else has repointed since is theirs now.
void remove_link(const std::string &link_path, const std::string &target);

// Makes a directory of the emulator's own for the link when no --link is
// given: under $XDG_RUNTIME_DIR, $TMPDIR or /tmp (the first that is
// set), readable by its user only. Its path goes
// to `dir`. Returns false with a message on standard error.
bool make_link_directory(std::string &dir);

#endif
