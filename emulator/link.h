// The stable path (--link): a symbolic link to the current tty, so a user
// can keep one path while hang-ups bring fresh ttys.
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

#endif
