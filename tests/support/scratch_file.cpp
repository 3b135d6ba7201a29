// Scratch files of the tests.
#include "scratch_file.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

ScratchFile::ScratchFile(const std::string &contents)
{
    char name[] = "/tmp/sysquery-plain-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    path = name;
    bool written = write(fd, contents.data(), contents.size()) == ssize_t(contents.size());
    close(fd);
    if (!written)
        throw std::runtime_error("could not write " + path);
}

ScratchFile::~ScratchFile() { unlink(path.c_str()); }

std::string file_contents(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ScratchFile::contents() const { return file_contents(path); }

struct stat ScratchFile::status() const
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st;
}

bool same_size_and_time(const struct stat &before, const struct stat &after)
{
    return before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec
           && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
}
