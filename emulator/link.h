// The stable path: a symbolic link (--link PATH, or one in a directory of
// the emulator's own) to the fresh tty, so that a user keeps one path
// while every run gets a tty of its own.
//
// The link takes only what is its own. At the path it replaces nothing
// but a symbolic link that leads to a pseudo-terminal (/dev/pts/N: its
// own, or a stale one of an earlier emulator), that leads nowhere, or
// that leads where it would make it lead already. A regular file, a
// directory, or a link to anything else is someone's, and is left alone.
#ifndef SYSQUERY_EMULATOR_LINK_H
#define SYSQUERY_EMULATOR_LINK_H

#include <string>

// Makes `link_path` point at `target` (an absolute path), replacing in
// one step a link that it may replace. What is at the path is looked at
// every time, for it may have changed since the last. The new link is
// made under a random name beside the path that nothing had (symlink()
// fails rather than replace a name) and renamed over it, so no name of
// anyone else's is touched. A link that leads to `ours` (where the
// emulator made it lead last; empty for none) is known for its own by one
// readlink, so that the path moves on at once. Returns false with a
// message on standard error that names the path and why.
bool point_link(const std::string &link_path, const std::string &target,
                const std::string &ours = "");

// Removes `link_path` if it still points at `target`: a link that someone
// else has repointed since is theirs now.
void remove_link(const std::string &link_path, const std::string &target);

// Whether a link at `link_path` may be made to the given tty `tty_path`:
// not if it would be that tty itself, however either is spelled. Both
// paths are absolute. Returns false with a message on standard error.
bool link_apart_from_tty(const std::string &link_path,
                         const std::string &tty_path);

// Makes a directory of the emulator's own for the link when no --link is
// given: under $XDG_RUNTIME_DIR, $TMPDIR or /tmp (the first that is
// set), readable by its user only. Its path goes
// to `dir`. Returns false with a message on standard error.
bool make_link_directory(std::string &dir);

#endif
