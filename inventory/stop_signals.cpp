// The signals' handler and the record writer meet in one atomic word, so
// that a signal that comes as the record ends is neither lost nor acted
// on twice, on whichever thread the kernel runs the handler.
#include "stop_signals.h"

#include <atomic>
#include <csignal>

namespace {

constexpr int idle = 0;
constexpr int writing = -1;
// idle, writing, or the signal that came while writing.
std::atomic<int> record_state{idle};
static_assert(std::atomic<int>::is_always_lock_free, "the handler takes the word");

// The signal again, with its default action: the process ends by it.
void end_by(int signal_number)
{
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void on_stop_signal(int signal_number)
{
    int expected = writing;
    if (record_state.compare_exchange_strong(expected, signal_number))
        return;
    // Blocked while its handler runs, the signal comes again at the return.
    end_by(signal_number);
}

void take(int signal_number)
{
    struct sigaction action = {};
    if (sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
        return;
    action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // A write interrupted after some bytes returns their count, and the
    // writer goes on; one interrupted before any starts again.
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
}

} // namespace

void defer_stop_signals()
{
    take(SIGTERM);
    take(SIGINT);
}

void begin_record() { record_state.store(writing); }

void end_record()
{
    int came = record_state.exchange(idle);
    if (came > 0)
        end_by(came);
}
