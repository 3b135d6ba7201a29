// The wrapped read, write and tcsetattr of the test binaries.
#include "syscall_script.h"

#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <termios.h>

extern "C" {
// With the linker's --wrap option, calls to read, write and tcsetattr go to the __wrap_ functions
// below, and these names reach the real ones.
ssize_t __real_read(int fd, void *buffer, size_t count);
ssize_t __real_write(int fd, const void *buffer, size_t count);
int __real_tcsetattr(int fd, int action, const struct termios *tio);
}

namespace {

struct Script {
    std::mutex mutex;
    // Atomic because the read and write wrappers compare it without taking the mutex. -1 matches
    // no open descriptor.
    std::atomic<int> fd{-1};
    std::deque<Scripted> writes, reads;
    int tcsetattr_error = 0;
    std::vector<SeenCall> writes_seen, reads_seen;
    std::atomic<int> empty_reads{0};
};

Script &script()
{
    // Made at the first call, so a read or write during static initialization finds it ready.
    static Script instance;
    return instance;
}

// The caller must hold the mutex. Once the script has run out, calls are real again.
Scripted next_result(std::deque<Scripted> &queue)
{
    if (queue.empty())
        return real_call();
    Scripted next = queue.front();
    queue.pop_front();
    return next;
}

// Carries out one scripted or real transfer call and records it.
template <class Real>
ssize_t transfer(std::deque<Scripted> &queue, std::vector<SeenCall> &seen,
                 const void *buffer, size_t count, Real real)
{
    Script &s = script();
    Scripted what;
    {
        // Held only while taking the result, not during the real call: a read that blocks would
        // otherwise hold up the other functions here.
        std::lock_guard<std::mutex> lock(s.mutex);
        what = next_result(queue);
    }
    ssize_t result;
    int saved_errno = 0;
    switch (what.kind) {
    case Scripted::accept_at_most:
        // With a value of 3, a call for 10 bytes really transfers 3 at most.
        result = real(count < size_t(what.value) ? count : size_t(what.value));
        break;
    case Scripted::accept_nothing:
        result = 0;
        break;
    case Scripted::fail:
        result = -1;
        break;
    default:
        result = real(count);
    }
    // Kept before the lock and push_back, which may change errno, and put back just before
    // returning. A scripted failure has its error number in `value`.
    saved_errno = what.kind == Scripted::fail ? what.value : errno;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // `count` is what the caller asked for, even where the script shortened the call.
        seen.push_back({static_cast<const char *>(buffer), count, result});
    }
    errno = saved_errno;
    return result;
}

} // namespace

extern "C" ssize_t __wrap_write(int fd, const void *buffer, size_t count)
{
    Script &s = script();
    if (fd != s.fd)
        return __real_write(fd, buffer, count);
    return transfer(s.writes, s.writes_seen, buffer, count,
                    [&](size_t n) { return __real_write(fd, buffer, n); });
}

extern "C" ssize_t __wrap_read(int fd, void *buffer, size_t count)
{
    Script &s = script();
    if (fd != s.fd)
        return __real_read(fd, buffer, count);
    ssize_t result = transfer(s.reads, s.reads_seen, buffer, count,
                              [&](size_t n) { return __real_read(fd, buffer, n); });
    // Counts real and scripted results of 0 alike.
    if (result == 0)
        ++s.empty_reads;
    return result;
}

extern "C" int __wrap_tcsetattr(int fd, int action, const struct termios *tio)
{
    Script &s = script();
    std::unique_lock<std::mutex> lock(s.mutex);
    // The error is used up by one call; the next reaches the real function.
    if (fd == s.fd && s.tcsetattr_error != 0) {
        errno = s.tcsetattr_error;
        s.tcsetattr_error = 0;
        return -1;
    }
    // Let go first, so that the real call runs without the mutex.
    lock.unlock();
    return __real_tcsetattr(fd, action, tio);
}

// Clears scripts and records as well, so call it before script_writes, script_reads or
// fail_next_tcsetattr, not after.
void watch_descriptor(int fd)
{
    Script &s = script();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.fd = fd;
    s.writes.clear();
    s.reads.clear();
    s.tcsetattr_error = 0;
    s.writes_seen.clear();
    s.reads_seen.clear();
    s.empty_reads = 0;
}

// Replaces what is left of an earlier script instead of adding to it.
void script_writes(std::vector<Scripted> results)
{
    std::lock_guard<std::mutex> lock(script().mutex);
    script().writes.assign(results.begin(), results.end());
}

void script_reads(std::vector<Scripted> results)
{
    std::lock_guard<std::mutex> lock(script().mutex);
    script().reads.assign(results.begin(), results.end());
}

void fail_next_tcsetattr(int error)
{
    std::lock_guard<std::mutex> lock(script().mutex);
    script().tcsetattr_error = error;
}

// A copy made under the lock, so the caller can go through it while further calls are recorded.
std::vector<SeenCall> writes_seen()
{
    std::lock_guard<std::mutex> lock(script().mutex);
    return script().writes_seen;
}

std::vector<SeenCall> reads_seen()
{
    std::lock_guard<std::mutex> lock(script().mutex);
    return script().reads_seen;
}

int empty_reads_seen() { return script().empty_reads; }
