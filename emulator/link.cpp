// point_link, remove_link and make_link_directory: the symbolic link to
// the fresh tty.
#include "link.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

bool point_link(const std::string &link_path, const std::string &target)
{
    struct stat st;
    if (lstat(link_path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        fprintf(stderr,
                "sysquery-emulator: %s exists and is not a symbolic link; "
                "not replacing it\n",
                link_path.c_str());
        return false;
    }
    // A new link under a temporary name, renamed over the old one: the
    // path never points nowhere while it is repointed.
    std::string temporary = link_path + ".tmp" + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0) {
        fprintf(stderr, "sysquery-emulator: making link %s: %m\n",
                link_path.c_str());
        return false;
    }
    if (rename(temporary.c_str(), link_path.c_str()) != 0) {
        fprintf(stderr, "sysquery-emulator: making link %s: %m\n",
                link_path.c_str());
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

void remove_link(const std::string &link_path, const std::string &target)
{
    char points_at[PATH_MAX];
    ssize_t length = readlink(link_path.c_str(), points_at, sizeof points_at);
    if (length < 0 || size_t(length) != target.size()
        || target.compare(0, target.size(), points_at, size_t(length)) != 0)
        return;
    unlink(link_path.c_str());
}

bool make_link_directory(std::string &dir)
{
    // The user's runtime directory is a tmpfs where there is one, which
    // repoints the link in half the time of a disk.
    const char *base = getenv("XDG_RUNTIME_DIR");
    if (base == nullptr || *base == '\0')
        base = getenv("TMPDIR");
    std::string name = std::string(base && *base ? base : "/tmp")
                       + "/sysquery-emulator.XXXXXX";
    if (mkdtemp(&name[0]) == nullptr) {
        fprintf(stderr, "sysquery-emulator: making a directory %s: %m\n",
                name.c_str());
        return false;
    }
    dir = name;
    return true;
}
