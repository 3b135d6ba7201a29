// run_fleet: starting the device threads, waiting on the one whose record
// is next, and writing the records in order.
#include "fleet.h"

#include "device_run.h"
#include "duplicates.h"
#include "output.h"
#include "progress.h"
#include "record.h"
#include "stop_signals.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Descriptors kept free for the standard streams and the C library.
constexpr rlim_t reserved_descriptors = 16;
// Devices started and not yet written, at most.
constexpr size_t max_devices_at_once = 16384;
// A device thread's stack: its two replies and little else, as the fleet
// floor's, with room for a sanitizer's red zones where there are some.
// Small stacks matter: glibc keeps 40 MiB of ended threads' stacks for new
// ones and unmaps the rest, and each unmapping in a process of a thousand
// threads interrupts every processor that runs one of them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SYSQUERY_STACK_RED_ZONES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SYSQUERY_STACK_RED_ZONES 1
#endif
#endif
#ifdef SYSQUERY_STACK_RED_ZONES
constexpr size_t device_stack_bytes = 256 * 1024;
#else
constexpr size_t device_stack_bytes = 64 * 1024;
#endif
static_assert(device_stack_bytes >= sizeof(DeviceRun) + 32 * 1024,
              "a device's run lives on its thread's stack, beside the line code's calls");
// The longest argument the kernel passes a program (MAX_ARG_STRLEN) bounds
// a tty's path; /dev/serial/by-id's names are far shorter.
constexpr size_t longest_tty = 32 * 4096;
// Released threads not joined yet. Each is joined this many records
// later, when it has long since ended: joining it at once would hold
// every record behind it until the thread had been scheduled once more
// just to end.
constexpr size_t joins_deferred = 16;
constexpr size_t record_capacity =
    record_frame_bytes
    + record_bytes_per_byte
          * (2 * longest_tty + exchange_count * reply_capacity + error_capacity + reason_capacity);

// What the main thread knows of a device it has started.
struct Slot {
    long long start_ns;
    int start_error; // errno of a thread that could not be started, else 0
    pthread_t thread;
    bool started; // a thread runs for it, whose `ready` is in `starts`
    bool ready;   // that `ready` is taken: the start's run is set
    bool copy;    // a later argument for an earlier one's tty: no thread
};

FleetSync fleet_sync = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, nullptr, false};
Slot slots[max_devices_at_once];
// Each slot's handshake with its thread, taken up only when the main
// thread first needs the run: a thread is started without waiting for it
// to be scheduled, so a thousand start in the time of their clones.
DeviceStart starts[max_devices_at_once];
// Each slot's finished run is copied by its thread as it ends into memory
// of the main thread's, so that the thread need not wait for its record
// to be written: zeroed pages, one run for each slot the ttys can use,
// which cost nothing until a device's run lands in them.
static_assert(std::is_trivially_default_constructible<DeviceRun>::value,
              "calloc's zeros are a DeviceRun: no constructor need run over them");
char record[record_capacity];
char error_text[error_capacity];
char reason_text[reason_capacity];

// Raises the soft descriptor limit to the hard one; how many devices can
// then hold a tty open at once.
size_t descriptor_budget()
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY)
        return max_devices_at_once;
    if (limit.rlim_cur <= reserved_descriptors + 1)
        return 1;
    rlim_t budget = limit.rlim_cur - reserved_descriptors;
    return budget < max_devices_at_once ? static_cast<size_t>(budget) : max_devices_at_once;
}

void wait_until(long long deadline_ns)
{
    timespec until;
    until.tv_sec = static_cast<time_t>(deadline_ns / 1000000000LL);
    until.tv_nsec = static_cast<long>(deadline_ns % 1000000000LL);
    pthread_cond_timedwait(&fleet_sync.changed, &fleet_sync.mutex, &until);
}

// Whether `left` and `right` are one terminal.
bool same_terminal(int left, int right)
{
    struct stat a, b;
    return fstat(left, &a) == 0 && fstat(right, &b) == 0 && S_ISCHR(a.st_mode)
           && S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
}

// The run's progress and its records as they go out.
class Fleet {
public:
    Fleet(const FleetOptions &options, const TtyPlan &plan) : options_(options), plan_(plan)
    {
        timeout_ns_ = static_cast<long long>(options.timeout_seconds * 1e9);
        snprintf(timeout_message_, sizeof timeout_message_, "no answer within %g s",
                 options.timeout_seconds);
        pthread_attr_init(&attributes_);
        pthread_attr_setstacksize(&attributes_, device_stack_bytes);
        progress_shares_output_ = options.progress_fd >= 0
                                  && same_terminal(options.progress_fd, options.output_fd);
    }

    int run();

private:
    Slot &slot(size_t index) { return slots[index % max_devices_at_once]; }
    // The run of the device at `index` (null for one without a thread);
    // waits, if it must, for the thread's first step, which takes no lock.
    DeviceRun *run_of(size_t index);
    size_t in_flight() const { return started_ - written_; }
    bool is_copy(size_t index) const
    {
        return plan_.first_of != nullptr && plan_.first_of[index] != index;
    }
    void start_devices(size_t at_once);
    bool start_device(size_t index);
    // Each returns false when the record could not be written.
    bool write_head();
    // The record of the device at `index`: the status, the replies of the
    // first `exchanges_kept` exchanges of `run` (none without one), its
    // diagnostics up to `diagnostics_kept`, then `last_words` or the
    // thread that could not be started. Called under the lock, which it
    // leaves while the record is written.
    bool write_record(size_t index, int status, const DeviceRun *run, int exchanges_kept,
                      size_t diagnostics_kept, const char *last_words, int start_error);
    // The record of an argument for the tty of an earlier one.
    bool write_copy(size_t index);
    // Writes `fields` as the record of `index`, releasing `run` first.
    bool send_record(size_t index, const RecordFields &fields, const DeviceRun *run);
    // Drawn only when the run is about to wait, no record being due.
    void show_progress(long long now_ns);
    void hide_progress();
    // Waits under the lock until `wake_ns` at the latest, the progress
    // line drawn first.
    void wait_for(long long wake_ns, long long now_ns);
    // Without the lock, which an ending thread takes.
    void join_later(pthread_t thread);
    void join_released();

    const FleetOptions &options_;
    const TtyPlan &plan_;
    DeviceRun *results_ = nullptr;
    size_t result_count_ = 0;
    long long timeout_ns_ = 0;
    char timeout_message_[64];
    pthread_attr_t attributes_;
    size_t started_ = 0;
    size_t written_ = 0;
    size_t failed_ = 0;
    pthread_t joins_[joins_deferred];
    size_t released_ = 0;
    long long next_progress_ns_ = 0;
    bool progress_shown_ = false;
    // Standard output on the progress line's terminal: the line is taken
    // away before each record, so that no record is written behind it.
    bool progress_shares_output_ = false;
    // Since when the next device has waited for a descriptor that only a
    // stuck device could give back; 0 when it is not waiting.
    long long starved_since_ns_ = 0;
};

DeviceRun *Fleet::run_of(size_t index)
{
    Slot &known = slot(index);
    if (!known.started)
        return nullptr;
    DeviceStart &start = starts[index % max_devices_at_once];
    if (!known.ready) {
        while (sem_wait(&start.ready) != 0) {
        }
        sem_destroy(&start.ready);
        known.ready = true;
    }
    return start.run;
}

bool Fleet::start_device(size_t index)
{
    DeviceStart &start = starts[index % max_devices_at_once];
    start.sync = &fleet_sync;
    start.tty = options_.ttys[index];
    start.result = &results_[index % result_count_];
    start.run = nullptr;
    sem_init(&start.ready, 0, 0);
    Slot &started = slot(index);
    started = Slot{monotonic_ns(), 0, pthread_t(), false, false, false};
    // Counted before it starts, so that a thread that ends at once never
    // takes the count below zero.
    ++fleet_sync.descriptor_holders;
    // The lock is let go while the thread starts: the devices started
    // before it publish their exchanges and go on to the next at once,
    // instead of waiting until the last device has been started. Only
    // this thread touches the slots.
    pthread_mutex_unlock(&fleet_sync.mutex);
    int error = pthread_create(&started.thread, &attributes_, device_thread, &start);
    pthread_mutex_lock(&fleet_sync.mutex);
    if (error != 0) {
        sem_destroy(&start.ready);
        --fleet_sync.descriptor_holders;
        started.start_error = error;
        return false;
    }
    started.started = true;
    return true;
}

void Fleet::start_devices(size_t at_once)
{
    fleet_sync.wants_descriptor = false;
    while (started_ < options_.tty_count && in_flight() < max_devices_at_once) {
        if (is_copy(started_)) {
            slot(started_) = Slot{monotonic_ns(), 0, pthread_t(), false, false, true};
            ++started_;
            continue;
        }
        if (static_cast<size_t>(fleet_sync.descriptor_holders) >= at_once) {
            fleet_sync.wants_descriptor = true;
            return;
        }
        if (!start_device(started_)) {
            // No thread to be had: another may end and leave room for
            // this one; with none in flight, the device gets its record.
            if (in_flight() > 0) {
                fleet_sync.wants_descriptor = true;
                return;
            }
        }
        starved_since_ns_ = 0;
        ++started_;
    }
}

bool Fleet::write_record(size_t index, int status, const DeviceRun *run, int exchanges_kept,
                         size_t diagnostics_kept, const char *last_words, int start_error)
{
    RecordFields fields;
    const char *tty = options_.ttys[index];
    fields.tty = RecordText{tty, strlen(tty)};
    fields.status = status;
    RecordText *replies[exchange_count] = {&fields.version, &fields.hash};
    size_t error_length = 0;
    int reason = start_error;
    if (run != nullptr) {
        for (int i = 0; i < exchanges_kept; ++i)
            if (!run->exchange_failed[i])
                *replies[i] = RecordText{run->reply[i], strnlen(run->reply[i], reply_capacity)};
        memcpy(error_text, run->diagnostics.text, diagnostics_kept);
        error_length = diagnostics_kept;
        // The first error is that of the first line, kept with it.
        if (diagnostics_kept > 0)
            reason = run->diagnostics.first_error;
    }
    if (start_error != 0)
        error_length = static_cast<size_t>(snprintf(error_text, sizeof error_text,
                                                    "Failed to start a thread. err=%s\n",
                                                    strerror(start_error)));
    if (last_words != nullptr)
        error_length += static_cast<size_t>(snprintf(error_text + error_length,
                                                     sizeof error_text - error_length, "%s\n",
                                                     last_words));
    // Lines as the tool writes them, less the last line feed.
    if (error_length > 0 && error_text[error_length - 1] == '\n')
        --error_length;
    fields.error = RecordText{error_text, error_length};
    if (reason != 0)
        fields.reason = RecordText{reason_text, describe_errno(reason, reason_text,
                                                               sizeof reason_text)};
    keep_record(plan_, index, fields);
    return send_record(index, fields, run);
}

bool Fleet::write_copy(size_t index)
{
    RecordFields fields = copied_record(plan_, index, options_.ttys);
    return send_record(index, fields, nullptr);
}

bool Fleet::send_record(size_t index, const RecordFields &fields, const DeviceRun *run)
{
    size_t length = build_record(fields, record, sizeof record);
    if (fields.status != status_ran)
        ++failed_;
    ++written_;
    bool finished = run != nullptr && run->state == RunState::finished;
    // An abandoned run may be gone from here on; the record holds what it
    // said.
    pthread_mutex_unlock(&fleet_sync.mutex);
    if (progress_shares_output_)
        hide_progress();
    begin_record();
    bool written = length > 0
                   && (options_.append ? append_whole(options_.output_fd, record, length)
                                       : write_whole(options_.output_fd, record, length));
    end_record();
    if (!written) {
        hide_progress();
        fprintf(stderr, "Failed to write output. err=%s\n",
                length > 0 ? strerror(errno) : "record too long");
    }
    // A finished thread is waited for, so that no thread's remains outlive
    // the run but a stuck one's, which is let go.
    if (finished)
        join_later(slot(index).thread);
    else if (run != nullptr)
        pthread_detach(slot(index).thread);
    pthread_mutex_lock(&fleet_sync.mutex);
    return written;
}

bool Fleet::write_head()
{
    Slot &head = slot(written_);
    if (head.copy)
        return write_copy(written_);
    if (head.start_error != 0)
        return write_record(written_, status_no_device, nullptr, 0, 0, nullptr,
                            head.start_error);
    DeviceRun *run = run_of(written_);
    long long deadline_ns = head.start_ns + timeout_ns_;
    if (run->state == RunState::finished && run->end_ns <= deadline_ns)
        return write_record(written_, run->status, run,
                            run->exchanges_done.load(std::memory_order_acquire),
                            run->diagnostics.length, nullptr, 0);

    // Past the deadline: what ended in time keeps its reply.
    int kept = 0;
    int done = run->exchanges_done.load(std::memory_order_acquire);
    while (kept < done && run->exchange_end_ns[kept] <= deadline_ns)
        ++kept;
    size_t diagnostics_kept = kept > 0 ? run->diagnostics_after[kept - 1] : 0;
    if (run->state == RunState::running) {
        run->state = RunState::abandoned;
        let_go_of_exclusive(*run);
    }
    // An abandoned run is read here for the last time, still under the
    // lock: its thread cannot end before the lock is released.
    return write_record(written_, status_timed_out, run, kept, diagnostics_kept,
                        timeout_message_, 0);
}

void Fleet::join_later(pthread_t thread)
{
    pthread_t &place = joins_[released_ % joins_deferred];
    if (released_ >= joins_deferred)
        pthread_join(place, nullptr);
    place = thread;
    ++released_;
}

void Fleet::join_released()
{
    size_t pending = released_ < joins_deferred ? released_ : joins_deferred;
    for (size_t i = 0; i < pending; ++i)
        pthread_join(joins_[i], nullptr);
    released_ = 0;
}

void Fleet::show_progress(long long now_ns)
{
    if (options_.progress_fd < 0 || (progress_shown_ && now_ns < next_progress_ns_))
        return;
    next_progress_ns_ = now_ns + progress_interval_ns;
    Progress progress;
    progress.done = written_;
    progress.all = options_.tty_count;
    progress.failed = failed_;
    for (size_t i = written_; i < started_; ++i) {
        const Slot &waiting = slot(i);
        const DeviceRun *run = run_of(i);
        if (run != nullptr && run->state == RunState::running) {
            progress.slowest = options_.ttys[i];
            progress.slowest_seconds = static_cast<double>(now_ns - waiting.start_ns) / 1e9;
            break;
        }
    }
    draw_progress(options_.progress_fd, progress);
    progress_shown_ = true;
}

void Fleet::hide_progress()
{
    if (options_.progress_fd < 0 || !progress_shown_)
        return;
    clear_progress(options_.progress_fd);
    progress_shown_ = false;
}

void Fleet::wait_for(long long wake_ns, long long now_ns)
{
    show_progress(now_ns);
    if (options_.progress_fd >= 0 && next_progress_ns_ < wake_ns)
        wake_ns = next_progress_ns_;
    wait_until(wake_ns);
}

int Fleet::run()
{
    result_count_ = options_.tty_count < max_devices_at_once ? options_.tty_count
                                                             : max_devices_at_once;
    results_ = static_cast<DeviceRun *>(calloc(result_count_ + 1, sizeof(DeviceRun)));
    if (results_ == nullptr) {
        fprintf(stderr, "sysquery-inventory: no memory for %zu devices at once\n",
                result_count_);
        return fleet_output_lost;
    }
    size_t at_once = options_.devices_at_once > 0 ? options_.devices_at_once
                                                  : descriptor_budget();
    if (at_once > max_devices_at_once)
        at_once = max_devices_at_once;
    if (at_once < options_.tty_count)
        fprintf(stderr,
                "sysquery-inventory: %zu ttys, but descriptors for %zu at once: "
                "querying them in batches\n",
                options_.tty_count, at_once);

    pthread_mutex_lock(&fleet_sync.mutex);
    while (written_ < options_.tty_count) {
        start_devices(at_once);
        long long now_ns = monotonic_ns();
        if (in_flight() == 0) {
            // Every descriptor is held by a device past its deadline: the
            // next device waits as long as its own deadline for one.
            if (starved_since_ns_ == 0)
                starved_since_ns_ = now_ns;
            if (now_ns - starved_since_ns_ >= timeout_ns_) {
                slot(started_) = Slot{now_ns, 0, pthread_t(), false, false, false};
                ++started_;
                starved_since_ns_ = 0;
                if (!write_record(written_, status_timed_out, nullptr, 0, 0, timeout_message_, 0))
                    return fleet_output_lost;
                continue;
            }
            wait_for(starved_since_ns_ + timeout_ns_, now_ns);
            continue;
        }
        Slot &head = slot(written_);
        long long deadline_ns = head.start_ns + timeout_ns_;
        if (head.copy || head.start_error != 0
            || run_of(written_)->state == RunState::finished || now_ns >= deadline_ns) {
            if (!write_head())
                return fleet_output_lost;
            continue;
        }
        fleet_sync.awaited = run_of(written_);
        wait_for(deadline_ns, now_ns);
        fleet_sync.awaited = nullptr;
    }
    pthread_mutex_unlock(&fleet_sync.mutex);
    join_released();
    hide_progress();
    return failed_ > 0 ? fleet_some_failed : fleet_all_ran;
}

} // namespace

int run_fleet(const FleetOptions &options)
{
    // The deadlines are on the monotonic clock, and so are the waits.
    pthread_condattr_t clock;
    pthread_condattr_init(&clock);
    pthread_condattr_setclock(&clock, CLOCK_MONOTONIC);
    pthread_cond_init(&fleet_sync.changed, &clock);
    defer_stop_signals();
    TtyPlan plan = plan_copies(options.ttys, options.tty_count);
    Fleet fleet(options, plan);
    int result = fleet.run();
    free_plan(plan, options.tty_count);
    return result;
}
