// A regular file with known contents, removed when it goes out of scope:
// something that is not a terminal to hand sysquery, or a place for a
// run's record.
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

struct ScratchFile {
    explicit ScratchFile(const std::string &contents);
    ~ScratchFile();
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;

    std::string contents() const;
    struct stat status() const;

    std::string path;
};

// The whole contents of a file; empty if it can't be read.
std::string file_contents(const std::string &path);

// Whether nothing was written to the file: same size and modification time.
bool same_size_and_time(const struct stat &before, const struct stat &after);

// A fresh directory of the test's own, removed with all it holds when it
// goes out of scope: a place for links, files and directories of a
// user's that the code under test must leave alone.
struct ScratchDirectory {
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;

    // `name` inside it.
    std::string at(const std::string &name) const { return path + "/" + name; }

    std::string path;
};

// The names in `directory` but . and .., sorted.
std::vector<std::string> names_in(const std::string &directory);

// What is at `path`, not following a link there, as a line that changes
// whenever it does: a file's contents, a link's target, a directory's
// names, a device's number; "nothing" when nothing is there.
std::string what_is_at(const std::string &path);
