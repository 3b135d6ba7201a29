// point_link, remove_link, link_apart_from_tty and make_link_directory:
// the symbolic link to the fresh tty.
#include "link.h"

#include "paths.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char pts_directory[] = "/dev/pts/";

// Random names for the new link tried before giving up: a clash with a
// name that is there is rare, and each try is one failed symlink().
constexpr int temporary_attempts = 100;

// What `link_path` points at, as written in the link; false if it is no
// link or cannot be read.
bool read_link(const std::string &link_path, std::string &points_at)
{
    char text[PATH_MAX];
    ssize_t length = readlink(link_path.c_str(), text, sizeof text);
    if (length < 0 || size_t(length) >= sizeof text)
        return false;
    points_at.assign(text, size_t(length));
    return true;
}

// A pseudo-terminal's slave: /dev/pts/ and a number, a character device.
bool is_pseudo_terminal(const char *path)
{
    size_t prefix = sizeof pts_directory - 1;
    if (strncmp(path, pts_directory, prefix) != 0 || path[prefix] == '\0')
        return false;
    for (const char *p = path + prefix; *p != '\0'; ++p)
        if (*p < '0' || *p > '9')
            return false;
    struct stat st;
    return stat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

// Whether the link at `link_path` may be replaced by one to `target`: it
// leads nowhere (an earlier emulator's pseudo-terminal is gone, say), to
// a pseudo-terminal, or to `target` already.
bool may_replace_link(const std::string &link_path, const std::string &target)
{
    std::string points_at;
    if (read_link(link_path, points_at) && points_at == target)
        return true;
    char resolved[PATH_MAX];
    if (realpath(link_path.c_str(), resolved) == nullptr) {
        if (errno == ENOENT)
            return true;
        fprintf(stderr,
                "sysquery-emulator: %s is a symbolic link that cannot be "
                "followed: %m; not replacing it\n",
                link_path.c_str());
        return false;
    }
    if (is_pseudo_terminal(resolved))
        return true;
    fprintf(stderr,
            "sysquery-emulator: %s is a symbolic link to %s, not to a "
            "pseudo-terminal; not replacing it\n",
            link_path.c_str(), points_at.c_str());
    return false;
}

// Whether `link_path` may be made a link to `target` now. A link that
// leads to `ours`, where the emulator made it lead last, is its own: one
// readlink tells, and the path moves on at once.
bool may_take(const std::string &link_path, const std::string &target,
              const std::string &ours)
{
    std::string points_at;
    if (!ours.empty() && read_link(link_path, points_at) && points_at == ours)
        return true;
    struct stat st;
    if (lstat(link_path.c_str(), &st) != 0)
        return true; // nothing there, or the making says why
    if (!S_ISLNK(st.st_mode)) {
        fprintf(stderr,
                "sysquery-emulator: %s exists and is not a symbolic link; "
                "not replacing it\n",
                link_path.c_str());
        return false;
    }
    return may_replace_link(link_path, target);
}

// A new link to `target` under a name beside `link_path` that nothing
// had: symlink() fails rather than replace what is there, so another
// random name is tried then. Its name goes to `temporary`.
bool make_temporary_link(const std::string &link_path, const std::string &target,
                         std::string &temporary)
{
    static std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
        char suffix[32];
        snprintf(suffix, sizeof suffix, ".tmp%012llx",
                 (unsigned long long)(random() & 0xffffffffffffULL));
        temporary = link_path + suffix;
        if (symlink(target.c_str(), temporary.c_str()) == 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    fprintf(stderr, "sysquery-emulator: making link %s: %m\n",
            link_path.c_str());
    return false;
}

} // namespace

bool point_link(const std::string &link_path, const std::string &target,
                const std::string &ours)
{
    if (!may_take(link_path, target, ours))
        return false;
    // The new link is renamed over the old one: the path never points
    // nowhere while it is repointed. What lands at the path between the
    // look above and the rename is not seen; rename refuses a directory.
    std::string temporary;
    if (!make_temporary_link(link_path, target, temporary))
        return false;
    if (rename(temporary.c_str(), link_path.c_str()) != 0) {
        fprintf(stderr, "sysquery-emulator: making link %s: %m\n",
                link_path.c_str());
        unlink(temporary.c_str()); // made by symlink() above: ours
        return false;
    }
    return true;
}

void remove_link(const std::string &link_path, const std::string &target)
{
    std::string points_at;
    if (read_link(link_path, points_at) && points_at == target)
        unlink(link_path.c_str());
}

bool link_apart_from_tty(const std::string &link_path,
                         const std::string &tty_path)
{
    std::string link_at = location_of(link_path);
    char tty_itself[PATH_MAX];
    bool resolved = realpath(tty_path.c_str(), tty_itself) != nullptr;
    if (link_at != location_of(tty_path) && !(resolved && link_at == tty_itself))
        return true;
    fprintf(stderr,
            "sysquery-emulator: %s is the tty given with --tty; a link there "
            "would lead to itself, not making it\n",
            link_path.c_str());
    return false;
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
