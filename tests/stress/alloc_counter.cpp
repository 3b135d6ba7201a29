// An LD_PRELOAD library for the tests, never installed: it counts the
// heap allocations a program makes from the moment its main starts, and
// when the program ends writes them to the file named by
// SYSQUERY_ALLOC_REPORT, one line each ("malloc 4096"), with a last line
// "counted N".
//
// One allocation is left out: standard output's buffer, which the C
// library makes at the first output (as large as st_blksize of
// descriptor 1 says) and keeps in stdout. It is told apart by its address,
// which at the end is stdout's buffer. Telling it by size would also hide
// any allocation of the program's own of that size, and telling it by
// caller (inside the C library) would hide what the program has the C
// library allocate for it, such as strdup or fopen.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *address, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
}

namespace {

struct Allocation {
    const char *call;
    void *address;
    size_t size;
};

constexpr int most_recorded = 256;
Allocation recorded[most_recorded];
int allocations = 0;
bool counting = false;

void *note(const char *call, void *address, size_t size)
{
    if (counting) {
        if (allocations < most_recorded)
            recorded[allocations] = {call, address, size};
        ++allocations;
    }
    return address;
}

using main_function = int (*)(int, char **, char **);
main_function program_main;

int counted_main(int argc, char **argv, char **envp)
{
    counting = true;
    return program_main(argc, argv, envp);
}

// Runs among the destructors at exit, before the C library flushes and
// drops standard output's buffer.
__attribute__((destructor)) void report()
{
    counting = false;
    const char *path = getenv("SYSQUERY_ALLOC_REPORT");
    if (path == nullptr)
        return;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return;
    char line[128];
    int counted = 0;
    for (int i = 0; i < allocations && i < most_recorded; ++i) {
        if (recorded[i].address == stdout->_IO_buf_base && recorded[i].address != nullptr)
            continue;
        ++counted;
        int n = snprintf(line, sizeof line, "%s %zu\n", recorded[i].call, recorded[i].size);
        if (write(fd, line, size_t(n)) != n)
            break;
    }
    if (allocations > most_recorded)
        counted += allocations - most_recorded;
    int n = snprintf(line, sizeof line, "counted %d\n", counted);
    if (write(fd, line, size_t(n)) != n) {
        // nothing more to be done at exit
    }
    close(fd);
}

} // namespace

extern "C" {

void *malloc(size_t size) { return note("malloc", __libc_malloc(size), size); }

void *calloc(size_t count, size_t size)
{
    return note("calloc", __libc_calloc(count, size), count * size);
}

void *realloc(void *address, size_t size)
{
    return note("realloc", __libc_realloc(address, size), size);
}

void *memalign(size_t alignment, size_t size)
{
    return note("memalign", __libc_memalign(alignment, size), size);
}

void *aligned_alloc(size_t alignment, size_t size)
{
    return note("aligned_alloc", __libc_memalign(alignment, size), size);
}

int posix_memalign(void **address, size_t alignment, size_t size)
{
    *address = note("posix_memalign", __libc_memalign(alignment, size), size);
    return *address != nullptr ? 0 : ENOMEM;
}

void *valloc(size_t size)
{
    return note("valloc", __libc_memalign(size_t(sysconf(_SC_PAGESIZE)), size), size);
}

// The program's main is handed over here; the counting starts when it runs.
int __libc_start_main(main_function main, int argc, char **argv, void (*init)(),
                      void (*fini)(), void (*rtld_fini)(), void *stack_end)
{
    using start_function = int (*)(main_function, int, char **, void (*)(), void (*)(),
                                   void (*)(), void *);
    auto real_start = reinterpret_cast<start_function>(dlsym(RTLD_NEXT, "__libc_start_main"));
    program_main = main;
    return real_start(counted_main, argc, argv, init, fini, rtld_fini, stack_end);
}

} // extern "C"
