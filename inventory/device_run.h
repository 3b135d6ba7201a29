// One device's query in a thread of its own: the open, the line set-up
// and the two exchanges that sysquery makes, through the same line code.
//
//   DeviceStart start{&sync, tty, &result};
//   pthread_create(..., device_thread, &start) ... sem_wait(&start.ready);
//   DeviceRun *run = start.run;  // under sync.mutex, each time it is read
//
// While the thread runs, its run lives on its stack. It publishes each
// exchange as it ends (its reply is final from then on). At its end it
// copies the run into `result`, the main thread's, points start.run there
// under sync.mutex and is gone: the main thread joins it later. At the
// device's deadline the main thread may instead abandon the run (under
// the mutex) and detach the thread: the thread, wherever it is stuck,
// never touches the fleet again except the count and the flags in `sync`,
// which outlive every thread.
#ifndef SYSQUERY_INVENTORY_DEVICE_RUN_H
#define SYSQUERY_INVENTORY_DEVICE_RUN_H

#include "diagnostics.h"
#include "requests.h"

#include <atomic>
#include <cstddef>
#include <pthread.h>
#include <semaphore.h>

struct DeviceRun;

struct FleetSync {
    pthread_mutex_t mutex;
    // Broadcast when a run ends that the main thread awaits, or a
    // descriptor comes free while it wants one.
    pthread_cond_t changed;
    int descriptor_holders = 0; // threads that hold or may yet get a tty open
    const DeviceRun *awaited = nullptr; // the run whose end the main thread waits for
    bool wants_descriptor = false;      // a device waits for one to start
};

enum class RunState { running, finished, abandoned };

constexpr int exchange_count = 2; // the version, then the hash

// Exit statuses the tool would have had for the tty.
constexpr int status_ran = 0;
constexpr int status_no_device = 2;
// The inventory's own: another program holds the tty's lock, and nothing
// was sent or read (sysexits' EX_TEMPFAIL: try again later).
constexpr int status_locked = 75;

// Plain data, without constructors, so that the main thread's many are
// pages of zeros until used; start_run makes one ready.
struct DeviceRun {
    // Read and written under FleetSync::mutex.
    RunState state;
    long long end_ns;
    int status;

    // Published without the lock, which a thousand devices would contend
    // for: exchange i's fields are written before exchanges_done passes i
    // (a release), and read after it is seen to (an acquire).
    std::atomic<int> exchanges_done;
    long long exchange_end_ns[exchange_count];
    bool exchange_failed[exchange_count];
    size_t diagnostics_after[exchange_count];

    // Written by the thread alone; reply[i] is final once exchanges_done > i,
    // diagnostics.text up to diagnostics_after[i] likewise, and all of it
    // once the run has finished.
    char reply[exchange_count][reply_capacity];
    DiagnosticSink diagnostics;

    // The tty's descriptor while the inventory holds its exclusive flag,
    // else -1; under FleetSync::mutex. The flag belongs to the tty: a run
    // abandoned at its deadline has it taken away by the main thread, so
    // that a device stuck in the kernel leaves no tty closed to others.
    int exclusive_fd;
};

struct DeviceStart {
    FleetSync *sync;
    const char *tty;
    // Where the finished run goes: the main thread's, untouched by it
    // until start.run points there.
    DeviceRun *result;
    // Set by the thread before it posts `ready`; then changed by it only
    // under sync.mutex, to `result`, as the run finishes.
    DeviceRun *run = nullptr;
    sem_t ready;
};

// A run that has not begun: running, no exchange done, no diagnostics.
void start_run(DeviceRun &run);

// Clears the tty's exclusive flag if the run holds it; under
// FleetSync::mutex.
void let_go_of_exclusive(DeviceRun &run);

// The monotonic clock in nanoseconds.
long long monotonic_ns();

// The thread's body; `argument` is a DeviceStart that the thread stops
// using once it has posted `ready`.
void *device_thread(void *argument);

#endif
