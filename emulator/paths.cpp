// make_absolute, parent_directory, last_part and location_of.
#include "paths.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// The length of `path` without the slashes at its end; "/" keeps its one.
size_t trimmed_length(const std::string &path)
{
    size_t length = path.size();
    // Stopping at length 1 keeps "/" whole; an empty path gives 0.
    while (length > 1 && path[length - 1] == '/')
        --length;
    return length;
}

} // namespace

bool make_absolute(std::string &path)
{
    if (!path.empty() && path[0] == '/')
        return true;
    char directory[PATH_MAX];
    if (getcwd(directory, sizeof directory) == nullptr) {
        fprintf(stderr, "sysquery-emulator: %s: the working directory: %m\n",
                path.c_str());
        return false;
    }
    std::string here = directory;
    // A working directory of "/" adds nothing before the slash, so "x" becomes "/x" and not "//x".
    path = (here == "/" ? "" : here) + "/" + path;
    return true;
}

std::string parent_directory(const std::string &path)
{
    size_t length = trimmed_length(path);
    // Searching back from the last kept character passes over slashes at the end: "/a/b//" has
    // length 4, the slash found is at 2, and "/a" is returned.
    size_t slash = path.rfind('/', length - 1);
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string last_part(const std::string &path)
{
    size_t length = trimmed_length(path);
    size_t slash = path.rfind('/', length - 1);
    // For "/" the start equals the length, 1, which gives the empty name.
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(start, length - start);
}

std::string location_of(const std::string &path)
{
    char directory[PATH_MAX];
    if (realpath(parent_directory(path).c_str(), directory) == nullptr)
        return path;
    std::string name = last_part(path);
    // These names stand for a directory found elsewhere, so the whole path is resolved: "/a/b/.."
    // gives "/a" if neither is a link.
    if (name.empty() || name == "." || name == "..") {
        char whole[PATH_MAX];
        return realpath(path.c_str(), whole) ? std::string(whole) : path;
    }
    std::string resolved = directory;
    return (resolved == "/" ? "" : resolved) + "/" + name;
}
