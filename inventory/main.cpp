// sysquery-inventory: asks the device on every given tty for its version
// and hash, as sysquery would, all at once, and prints one JSON Lines
// record per tty in the order given.
#include "fleet.h"
#include "output.h"
#include "stable_name.h"
#include "tty_list.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

namespace {

constexpr int status_usage = 1;
// One day: a longer deadline is a mistake, not a device.
constexpr double longest_timeout_seconds = 86400;

constexpr char usage_text[] =
    "Usage: sysquery-inventory [--timeout SECONDS] [--append FILE] [--by-id] [--]\n"
    "                          [TTY...]\n";
constexpr char version_text[] = "sysquery-inventory " SYSQUERY_VERSION "\n";
constexpr char help_text[] =
    "Asks the device on each TTY for its system software's version and hash,\n"
    "as sysquery does, all devices at once, and prints one JSON Lines record\n"
    "per TTY in the order given:\n"
    "\n"
    "  {\"tty\":\"/dev/ttyUSB0\",\"status\":0,\"version\":\"...\\n\",\"hash\":\"...\\n\"}\n"
    "\n"
    "Without a TTY it queries every entry of /dev/serial/by-id. Each tty is\n"
    "locked while it is queried; one that another program has locked is left\n"
    "alone. A TTY given again, or through another name, is queried once.\n"
    "\n"
    "  -t, --timeout SECONDS  give each device this long from its start\n"
    "                         (default 10); one past it gets status 124\n"
    "      --append FILE      add the records to the end of FILE, each line\n"
    "                         whole under FILE's lock and synced to disk, a\n"
    "                         torn last line cut off first; many runs at once\n"
    "                         may share FILE\n"
    "      --by-id            query and record each TTY under its name in\n"
    "                         /dev/serial/by-id, where it has one\n"
    "  -h, --help             print this help and exit\n"
    "      --version          print the version and exit\n"
    "\n"
    "A record's status: 0 it ran, 2 it could not be opened or set up,\n"
    "75 another program holds its lock, 124 past the deadline.\n"
    "\n"
    "Exit status: 0 every tty ran, 2 some tty did not, 1 a usage error or\n"
    "no tty to query, 3 the records could not be written.\n";

// The storage of the default listing, and of the names --by-id looks
// through, is too large for a stack.
TtyList listed;
DeviceNames stable_names;

// A descriptor among 0..2 that the caller closed would be handed to the
// first tty opened, and a record would go to a device: each is taken by
// /dev/null for reading, so that output to it fails as to a closed one.
void hold_standard_streams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF)
            open("/dev/null", O_RDONLY);
}

// A decimal number as the manual gives it: digits with at most one
// point, nothing else (strtod alone would take blanks, signs, exponents,
// hexadecimal and "inf").
bool is_decimal(const char *text)
{
    size_t digits = strspn(text, "0123456789");
    if (text[digits] == '.')
        digits += 1 + strspn(text + digits + 1, "0123456789");
    return digits > 0 && text[digits] == '\0' && strcmp(text, ".") != 0;
}

bool parse_timeout(const char *text, double &seconds)
{
    if (!is_decimal(text))
        return false;
    char *end = nullptr;
    errno = 0;
    double value = strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(value) || value <= 0
        || value > longest_timeout_seconds)
        return false;
    seconds = value;
    return true;
}

int usage_error()
{
    fputs(usage_text, stderr);
    fputs("Try 'sysquery-inventory --help' for more.\n", stderr);
    return status_usage;
}

} // namespace

int main(int argc, char *argv[])
{
    hold_standard_streams();
    static const option options[] = {
        {"timeout", required_argument, nullptr, 't'},
        {"append", required_argument, nullptr, 'A'},
        {"by-id", no_argument, nullptr, 'B'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    FleetOptions fleet;
    const char *records_path = nullptr;
    bool by_id = false;
    for (;;) {
        int option = getopt_long(argc, argv, "t:h", options, nullptr);
        if (option == -1)
            break;
        switch (option) {
        case 't':
            if (!parse_timeout(optarg, fleet.timeout_seconds)) {
                fprintf(stderr, "sysquery-inventory: not a number of seconds from 0 to %g: %s\n",
                        longest_timeout_seconds, optarg);
                return usage_error();
            }
            break;
        case 'A':
            records_path = optarg;
            break;
        case 'B':
            by_id = true;
            break;
        case 'h':
            fputs(usage_text, stdout);
            fputs(help_text, stdout);
            return fflush(stdout) == 0 ? 0 : status_usage;
        case 'V':
            fputs(version_text, stdout);
            return fflush(stdout) == 0 ? 0 : status_usage;
        default:
            return usage_error();
        }
    }

    // Before any tty is touched: a record with nowhere to go is not worth
    // a device's time.
    if (records_path != nullptr) {
        fleet.output_fd = open_records_file(records_path);
        if (fleet.output_fd < 0) {
            fprintf(stderr, "sysquery-inventory: cannot append to %s: %s\n", records_path,
                    strerror(errno));
            return fleet_output_lost;
        }
        fleet.append = true;
    }

    if (optind < argc) {
        // The arguments' own array takes the stable names in their place.
        const char **given = const_cast<const char **>(argv + optind);
        fleet.ttys = given;
        fleet.tty_count = static_cast<size_t>(argc - optind);
        if (by_id && use_stable_names(default_tty_directory, given, fleet.tty_count,
                                      stable_names) == ListResult::too_many) {
            fprintf(stderr, "sysquery-inventory: more entries in %s than %zu\n",
                    default_tty_directory, max_listed_ttys);
            return status_usage;
        }
    } else {
        ListResult result = list_ttys(default_tty_directory, listed);
        if (result == ListResult::too_many) {
            fprintf(stderr, "sysquery-inventory: more entries in %s than %zu\n",
                    default_tty_directory, max_listed_ttys);
            return status_usage;
        }
        if (result == ListResult::missing || listed.count == 0) {
            fprintf(stderr, "sysquery-inventory: no tty given and none in %s\n",
                    default_tty_directory);
            return status_usage;
        }
        fleet.ttys = listed.paths;
        fleet.tty_count = listed.count;
    }
    fleet.progress_fd = isatty(STDERR_FILENO) ? STDERR_FILENO : -1;

    // A device left stuck in the kernel would keep a return from main
    // waiting in nothing, but exit's clean-up could meet its thread:
    // every record is out, so the process ends here.
    _exit(run_fleet(fleet));
}
