// A regular file with known contents, removed when it goes out of scope:
// something that is not a terminal to hand sysquery, or a place for a
// run's record.
#pragma once

#include <string>
#include <sys/stat.h>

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
