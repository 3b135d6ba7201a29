// device_thread: what sysquery does for one tty, with its output kept for
// the record instead of printed.
#include "device_run.h"

#include "serial/serial.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

long long monotonic_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

void start_run(DeviceRun &run)
{
    run.state = RunState::running;
    run.end_ns = 0;
    run.status = status_ran;
    run.exchanges_done.store(0, std::memory_order_relaxed);
    empty_sink(run.diagnostics);
    run.exclusive_fd = -1;
}

void let_go_of_exclusive(DeviceRun &run)
{
    if (run.exclusive_fd < 0)
        return;
    ioctl(run.exclusive_fd, TIOCNXCL);
    run.exclusive_fd = -1;
}

namespace {

struct Locked {
    explicit Locked(FleetSync &sync) : sync_(sync) { pthread_mutex_lock(&sync_.mutex); }
    ~Locked() { pthread_mutex_unlock(&sync_.mutex); }
    FleetSync &sync_;
};

// The main thread is woken only for what it waits for: this run's end,
// or a descriptor. An exchange's end waits for the deadline or the run's
// end to be read, and a thousand devices wake it a thousand times less.
void wake_if_awaited(FleetSync &sync, const DeviceRun &run)
{
    if (sync.awaited == &run || sync.wants_descriptor)
        pthread_cond_broadcast(&sync.changed);
}

// One request out, one reply in. Clearing the buffer first is what marks
// the reply's end, as in the tool: everything before the first zero byte.
bool exchange(int fd, const char *request, uint32_t length, char (&reply)[reply_capacity])
{
    memset(reply, 0, sizeof reply);
    return write_buffer(fd, request, length) == 0
           && read_reply(fd, reply, reply_capacity) == 0;
}

void publish_exchange(DeviceRun &run, int index, bool ran)
{
    run.exchange_failed[index] = !ran;
    run.exchange_end_ns[index] = monotonic_ns();
    run.diagnostics_after[index] = run.diagnostics.length;
    run.exchanges_done.store(index + 1, std::memory_order_release);
}

// Another program's flock on the tty (a terminal program, a serial
// library in exclusive mode, a second inventory) is honoured, and this
// one's is held until the close: the kernel hands each byte to one reader
// only, so two programs on one line take each other's replies. Returns
// the status for a tty that cannot be had, or status_ran.
int take_tty(DeviceRun &run, int fd)
{
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return status_ran;
    int error = errno;
    add_diagnostic(run.diagnostics, error == EWOULDBLOCK ? locked_message : lock_failed_message,
                   error);
    return error == EWOULDBLOCK ? status_locked : status_no_device;
}

// A hung-up tty fails every call but a read, which returns nothing: the
// record of a board pulled while its reply was awaited says why its
// reply is short, where no call of the exchanges failed to say it.
void note_hang_up(DeviceRun &run, int fd)
{
    termios settings;
    if (run.diagnostics.first_error == 0 && tcgetattr(fd, &settings) != 0)
        add_diagnostic(run.diagnostics, hung_up_message, errno);
}

// The tool's run on the tty; returns its exit status.
int query(FleetSync &sync, DeviceRun &run, const char *tty)
{
    // Blocking, as in the tool: the line's read timer does the waiting,
    // and a stuck open or write holds this thread alone.
    int fd = open(tty, O_RDWR | O_NOCTTY);
    if (fd < 0) {
        add_diagnostic(run.diagnostics, open_failed_message, errno);
        return status_no_device;
    }
    int status = take_tty(run, fd);
    if (status != status_ran) {
        close(fd);
        return status;
    }
    // While it runs, no program that takes no lock can open the tty
    // either (root still can). What is not a tty fails its set-up below,
    // as in the tool.
    if (ioctl(fd, TIOCEXCL) == 0) {
        Locked locked(sync);
        run.exclusive_fd = fd;
    }
    if (config_serial_port(fd, line_speed) != 0) {
        add_diagnostic(run.diagnostics, setup_failed_message, errno);
        status = status_no_device;
    } else {
        publish_exchange(run, 0,
                         exchange(fd, version_request, sizeof version_request - 1, run.reply[0]));
        publish_exchange(run, 1,
                         exchange(fd, hash_request, sizeof hash_request - 1, run.reply[1]));
        note_hang_up(run, fd);
    }
    // The flag belongs to the tty, not to this descriptor: a program that
    // had the tty open before would keep it after this close. Unless the
    // main thread has taken it away already, the run being abandoned.
    {
        Locked locked(sync);
        let_go_of_exclusive(run);
    }
    close(fd);
    return status;
}

} // namespace

// The finished run into the main thread's storage, under the lock: an
// abandoned run's storage may be another device's by now. A reply is
// copied up to its end, the first zero byte.
void copy_run(const DeviceRun &run, DeviceRun &result)
{
    int done = run.exchanges_done.load(std::memory_order_relaxed);
    for (int i = 0; i < done; ++i) {
        result.exchange_end_ns[i] = run.exchange_end_ns[i];
        result.exchange_failed[i] = run.exchange_failed[i];
        result.diagnostics_after[i] = run.diagnostics_after[i];
        size_t length = strnlen(run.reply[i], reply_capacity);
        memcpy(result.reply[i], run.reply[i], length);
        if (length < reply_capacity)
            result.reply[i][length] = '\0';
    }
    result.exchanges_done.store(done, std::memory_order_relaxed);
    memcpy(result.diagnostics.text, run.diagnostics.text, run.diagnostics.length);
    result.diagnostics.length = run.diagnostics.length;
    result.diagnostics.first_error = run.diagnostics.first_error;
}

void *device_thread(void *argument)
{
    DeviceStart *start = static_cast<DeviceStart *>(argument);
    FleetSync &sync = *start->sync;
    DeviceRun run;
    start_run(run);
    start->run = &run;
    sem_post(&start->ready);

    catch_diagnostics(&run.diagnostics);
    int status = query(sync, run, start->tty);
    Locked locked(sync);
    --sync.descriptor_holders;
    wake_if_awaited(sync, run);
    if (run.state == RunState::abandoned)
        return nullptr;
    copy_run(run, *start->result);
    start->result->status = status;
    start->result->end_ns = monotonic_ns();
    start->result->state = RunState::finished;
    start->run = start->result;
    return nullptr;
}
