// The heart of the device: what one tty is doing (its phase), and what
// each thing a program does there means. No I/O and no clock of its own:
// the loop tells it what happened and when, with what only the kernel or
// the answer queue knows, and does what it is told. So every rule (when a
// run begins and ends, the signs that two programs share a tty, when a
// tty is hung up or kept) is here, in one place, and tested as it stands.
//
// The runs on a tty of its own follow one another. A run is what
// sysquery makes of a tty: a set-up, which flushes the input, then one
// version request and one hash request. A program that keeps the tty (a
// virtual machine's serial line, a bridge) starts the next run only once
// it has read the last answer, and sets the tty up once, if at all. What
// else comes is another program's, which opened the tty in the same
// instant as the first, before the path moved on: sharing_signs lists the
// signs, each a row.
#ifndef SYSQUERY_EMULATOR_TTY_PHASE_H
#define SYSQUERY_EMULATOR_TTY_PHASE_H

#include "protocol.h"
#include "requests.h"

#include <cstdint>

enum class tty_phase {
    fresh,         // nobody has shown themselves here; the device holds the slave
    opened,        // a program opened it, and has done nothing the device sees yet
    set_up,        // a run began (a flush of the input, or bytes): no request yet
    in_run,        // a run's requests are coming: its hash request has not
    between_runs,  // the last run's hash request came; the tty is kept
    shared,        // two programs: nothing more is read or sent till the hang-up
    following_hang_up, // a recorded device hung up: the tty follows it
    closed,        // gone: the loop forgets it
};

enum class tty_event_kind {
    opened,          // inotify: a program opened the tty's path
    flushed,         // a program flushed the tty's input
    bytes,           // bytes arrived (the loop frames them into requests)
    request,         // a whole request line, of `request`'s kind
    answers_taken,   // the line took the last of facts.runs_ended runs' answers
    closed,          // the master reads EIO or polls POLLHUP
    timer,           // the time the last decision asked to be woken at
    answer_hung_up,  // the answer queue reached a hang-up the recording holds
    device_hung_up,  // --record: the real device hung up
    followed_out,    // what the recorded device sent before its hang-up is read
};

// What the kernel and the answer queue know when an event comes, asked
// by the loop only where the event needs it.
struct tty_facts {
    long runs_queued = 0;     // runs that end when their queued answer does
    bool answer_unread = false; // bytes the device sent wait on the slave
    bool still_held = false;  // closed: yet the kernel shows a program on it
    bool untouched = false;   // closed: its line settings are as it was made
    bool hang_up_now = false; // request: the one --hangup-after hangs up on
    // request: the recording played holds this very request, so it is
    // played as recorded whatever a second program would show by it
    bool request_recorded = false;
    long runs_ended = 0;      // answers_taken: runs whose answers went out, or were given up
    bool own_pty = true;      // false: a given tty, whose opens, flushes and closes are not seen
    bool recording = false;   // --record: this tty's run is the one recorded
    // --record: a run lasts till its tty closes, whatever it asks; only a
    // flush after a request shows a second program
    bool runs_end_with_tty = false;
};

struct tty_event {
    tty_event_kind kind;
    int64_t at_us;
    request_kind request = other_kind; // with kind request
    tty_facts facts{};
};

// What the loop does with a tty, phase by phase.
enum class tty_service {
    unstarted,  // fresh or opened: read, for the first flush or byte
    served,     // a run's: read and answered
    hanging_up, // shared: neither read nor sent to, till its hang-up
    following,  // following the device's hang-up: not read; its queue goes out
    gone,       // closed
};
inline tty_service service_of(tty_phase phase)
{
    switch (phase) {
    case tty_phase::fresh:
    case tty_phase::opened:
        return tty_service::unstarted;
    case tty_phase::set_up:
    case tty_phase::in_run:
    case tty_phase::between_runs:
        return tty_service::served;
    case tty_phase::shared:
        return tty_service::hanging_up;
    case tty_phase::following_hang_up:
        return tty_service::following;
    case tty_phase::closed:
        return tty_service::gone;
    }
    return tty_service::gone;
}

// What the loop must do.
enum class tty_action {
    nothing,
    start_run,       // let go of the slave; the path moves on; log the start
    serve_request,   // answer it (or say why not) through the answer source
    note_flush,      // log the flush; a stuck answer is dropped with it
    let_go,          // let go of the slave; the path moves on
    share_hang_up,   // log the sign, drop what is queued; hang up at wake_at_us
    hang_up,         // the device hangs up: the path moves on, the tty closes
    follow,          // a recorded hang-up: drop what is queued; hang up once read
    close,           // close the master (hanging up whoever is left), forget it
    keep_fresh,      // take the slave again: the tty is as good as new
};

// Runs that end, and how, for the log ("" or " (hang-up)", say).
struct run_ends {
    long count = 0;
    const char *how = "";
};

struct tty_decision {
    tty_action action = tty_action::nothing;
    const char *sign = nullptr; // share_hang_up: what showed it
    // The runs that end with this event: those whose answers were queued,
    // then the one the event cuts off.
    run_ends queued{};
    run_ends cut{};
    int64_t wake_at_us = -1;    // when to send a timer event; -1: none
};

// How long a shared tty stays up, unread and unanswered, before it is hung
// up. A program whose read is waiting when the tty goes sees the read fail;
// one that starts a read after it reads nothing, as from a silent device.
// A pause far longer than the step from a write to its read, and shorter
// than the tool's silence budget (five empty reads, about 1 s), finds
// every program that shares the tty waiting in a read, or about to write,
// which fails too.
constexpr int64_t shared_hang_up_delay_us = 300000;
static_assert(shared_hang_up_delay_us < silence_budget_us,
              "every program sharing a tty must still be waiting when it is hung up");

// Long enough for sysquery to read the last answer and its silence: the
// tool's whole silence budget three times over (3 s), for the answer's
// own time on the line and a tool slow to get to its reads.
constexpr int64_t last_close_wait_us = 3 * silence_budget_us;

// One tty's run, as the rules see it.
struct tty_run {
    tty_phase phase = tty_phase::fresh;
    bool version_asked = false; // this run has sent its version request
    long requests_in_run = 0;   // since the run's start or its last hash request
    long request_number = 0;    // the last request's place in its run, from 1
    long requests_seen = 0;     // on this tty, in every run
    int set_ups = 0;            // flushes of its input before its first request
    int64_t hang_up_by_us = -1; // following_hang_up: closed then at the latest
    // following_hang_up: the run ends with the tty (a recorded device's
    // hang-up), or ended at the hang-up (one the recording holds)
    bool follow_ends_run = false;
};

// A sign that a second program is on the tty: the event it shows in, when
// it holds, and what the log says of it.
struct sharing_sign {
    tty_event_kind kind;
    bool (*holds)(const tty_run &run, const tty_event &event);
    const char *says;
};
extern const sharing_sign sharing_signs[];
extern const int sharing_sign_count;

// The run starts on a given tty (--tty): nothing shows its start there.
tty_run given_tty_run();

// What `event` means for `run`, which it moves on to its next phase.
tty_decision tty_on_event(tty_run &run, const tty_event &event);

// The phase's name, for the log and for tests.
const char *tty_phase_name(tty_phase phase);

#endif
