// Scratch files of the tests.
#include "scratch_file.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>
#include <vector>

// Makes temporary files and directories that their objects remove again, and describes what is at
// a path so that a test can compare before and after. Constructors throw when they can't make
// their file or directory, so a finished object has a path to work with. The reading functions
// don't throw on a missing path but give an empty or fixed result. what_is_at builds on names_in
// and file_contents, and relies on the sorted names for a stable description.
ScratchFile::ScratchFile(const std::string &contents)
{
    // A writable array, because mkstemp puts the name it chose in place of the Xs.
    char name[] = "/tmp/sysquery-plain-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    path = name;
    // A short write counts as a failure too. The result is kept so that the descriptor is closed
    // either way.
    bool written = write(fd, contents.data(), contents.size()) == ssize_t(contents.size());
    close(fd);
    if (!written)
        throw std::runtime_error("could not write " + path);
}

// The result is ignored: a file that the test already removed is no error.
ScratchFile::~ScratchFile() { unlink(path.c_str()); }

std::string file_contents(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ScratchFile::contents() const { return file_contents(path); }

// The structure starts zeroed, so a file that is gone gives size 0 and time 0.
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

ScratchDirectory::ScratchDirectory()
{
    char name[] = "/tmp/sysquery-scratch-XXXXXX";
    if (mkdtemp(name) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = name;
}

// remove() takes files and empty directories alike, which is why the contents must go first. A
// removal that fails ends the walk.
ScratchDirectory::~ScratchDirectory()
{
    // Depth first and without following links: a link to elsewhere is
    // removed, not what it leads to.
    nftw(
        path.c_str(),
        [](const char *name, const struct stat *, int, struct FTW *) { return remove(name); },
        16, FTW_DEPTH | FTW_PHYS);
}

// A directory that can't be opened gives an empty list, the same as an empty one.
std::vector<std::string> names_in(const std::string &directory)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(directory.c_str())) {
        while (dirent *entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string what_is_at(const std::string &path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return "nothing";
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        // readlink adds no terminating zero, so the string is built from the length it returns.
        ssize_t length = readlink(path.c_str(), target, sizeof target);
        return "link to " + std::string(target, length > 0 ? size_t(length) : 0);
    }
    // One level only: names a and b give "directory of a b", whatever they hold.
    if (S_ISDIR(st.st_mode)) {
        std::string listing = "directory of";
        for (const std::string &name : names_in(path))
            listing += " " + name;
        return listing;
    }
    if (S_ISCHR(st.st_mode))
        return "character device " + std::to_string(st.st_rdev);
    if (S_ISREG(st.st_mode))
        return "file of " + file_contents(path);
    return "something else";
}
