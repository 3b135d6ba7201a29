// bench_rounds: times commands in shuffled, interleaved rounds and prints,
// for each run, its wall time, its peak RSS and its CPU.
//
//   bench_rounds ROUNDS OUTDIR :: NAME PROGRAM [ARG]... [:: NAME PROGRAM ...]
//
// Every round runs every command once, so a slow spell of the machine
// falls on all of them alike. The order is shuffled afresh each round (the
// same shuffles every time): a run is slowed or sped up by what ran just
// before it, so each command must follow each other one about equally
// often. A command's standard output is appended to OUTDIR/NAME.out and
// its standard error to OUTDIR/NAME.err; its standard input is /dev/null.
// One line per run:
//
//   ROUND NAME START_US WALL_NS MAXRSS_KB USER_US SYSTEM_US STATUS
//
// START_US is CLOCK_MONOTONIC at the start, in microseconds: the clock the
// device's log is stamped with, so each run can be matched with what the
// device saw of it. WALL_NS is taken on the same clock. STATUS is the exit
// status, or 128 + the signal that ended the run.
//
// The runner allocates nothing and prints with write(): a forked child
// carries the runner's own memory until its exec, and that is counted in
// the child's peak RSS, so the runner keeps it to a few pages.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int max_commands = 16;
constexpr long max_rounds = 100000;

struct command {
    const char *name;
    char **argv; // PROGRAM first, ended by the nullptr put where "::" was
    int out_fd;
    int err_fd;
};

int64_t now_ns(clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t to_us(const struct timeval &tv)
{
    return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec;
}

void say(const char *text)
{
    size_t length = strlen(text);
    while (length > 0) {
        ssize_t n = write(STDOUT_FILENO, text, length);
        if (n <= 0)
            exit(1);
        text += n;
        length -= size_t(n);
    }
}

int open_output(const char *dir, const char *name, const char *suffix)
{
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/%s.%s", dir, name, suffix);
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        fprintf(stderr, "bench_rounds: cannot open %s: %m\n", path);
        exit(1);
    }
    return fd;
}

// Splits argv at each "::" into NAME PROGRAM [ARG]...; returns the count,
// or -1 for a malformed list. Each "::" after the first becomes the
// nullptr that ends the argv of the command before it.
int parse_commands(int argc, char *argv[], const char *dir,
                   command (&commands)[max_commands])
{
    int separators[max_commands];
    int count = 0;
    int i = 3;
    while (i < argc) {
        if (strcmp(argv[i], "::") != 0 || i + 2 >= argc
            || strcmp(argv[i + 1], "::") == 0
            || strcmp(argv[i + 2], "::") == 0 || count == max_commands)
            return -1;
        separators[count] = i;
        command &c = commands[count++];
        c.name = argv[i + 1];
        c.argv = &argv[i + 2];
        c.out_fd = open_output(dir, c.name, "out");
        c.err_fd = open_output(dir, c.name, "err");
        i += 3;
        while (i < argc && strcmp(argv[i], "::") != 0)
            ++i;
    }
    for (int k = 1; k < count; ++k)
        argv[separators[k]] = nullptr;
    return count;
}

// Fisher-Yates with a small generator seeded by the round number.
void shuffle(long round, int (&order)[max_commands], int count)
{
    uint64_t state = uint64_t(round) * 0x9e3779b97f4a7c15ULL + 1;
    for (int k = 0; k < count; ++k)
        order[k] = k;
    for (int k = count - 1; k > 0; --k) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        int pick = int(state % uint64_t(k + 1));
        int kept = order[k];
        order[k] = order[pick];
        order[pick] = kept;
    }
}

void run_once(long round, const command &c, int null_fd)
{
    int64_t start = now_ns(CLOCK_MONOTONIC);
    pid_t pid = fork();
    if (pid < 0) {
        perror("bench_rounds: fork");
        exit(1);
    }
    if (pid == 0) {
        dup2(null_fd, STDIN_FILENO);
        dup2(c.out_fd, STDOUT_FILENO);
        dup2(c.err_fd, STDERR_FILENO);
        execv(c.argv[0], c.argv);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) {
        perror("bench_rounds: wait4");
        exit(1);
    }
    int64_t wall = now_ns(CLOCK_MONOTONIC) - start;
    int code = WIFEXITED(status) ? WEXITSTATUS(status)
                                 : 128 + WTERMSIG(status);
    char line[256];
    snprintf(line, sizeof line, "%ld %s %lld %lld %ld %lld %lld %d\n",
             round, c.name, (long long)(start / 1000), (long long)wall,
             usage.ru_maxrss,
             (long long)to_us(usage.ru_utime), (long long)to_us(usage.ru_stime),
             code);
    say(line);
}

} // namespace

int main(int argc, char *argv[])
{
    char *end = nullptr;
    long rounds = argc > 3 ? strtol(argv[1], &end, 10) : 0;
    command commands[max_commands];
    int count = rounds > 0 && rounds <= max_rounds && *end == '\0'
                    ? parse_commands(argc, argv, argv[2], commands)
                    : -1;
    if (count <= 0) {
        fputs("Usage: bench_rounds ROUNDS OUTDIR :: NAME PROGRAM [ARG]... "
              "[:: NAME PROGRAM [ARG]...]...\n", stderr);
        return 2;
    }
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0) {
        perror("bench_rounds: /dev/null");
        return 1;
    }
    int order[max_commands];
    for (long round = 0; round < rounds; ++round) {
        shuffle(round, order, count);
        for (int k = 0; k < count; ++k)
            run_once(round, commands[order[k]], null_fd);
    }
    return 0;
}
