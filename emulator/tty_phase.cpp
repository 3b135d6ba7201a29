// tty_on_event: each event, phase by phase. Every switch names every
// phase, so a phase added later is decided in each of them.
#include "tty_phase.h"

namespace {

bool flushed_after_a_request(const tty_run &run, const tty_event &)
{
    return run.requests_seen > 0;
}

bool version_asked_again(const tty_run &run, const tty_event &event)
{
    return event.request == version_kind && run.version_asked;
}

// A request that opens a run after the tty's first.
bool opens_a_later_run(const tty_run &run)
{
    return run.requests_in_run == 0 && run.requests_seen > 0;
}

bool later_run_on_a_tty_set_up_twice(const tty_run &run, const tty_event &)
{
    return opens_a_later_run(run) && run.set_ups > 1;
}

bool later_run_before_the_answer_was_read(const tty_run &run, const tty_event &event)
{
    return opens_a_later_run(run)
           && (event.facts.runs_queued > 0 || event.facts.answer_unread);
}

// The first row that holds for this event, or nullptr. Only a tty of the
// device's own shows them: on a given tty one program may do all of it.
const char *sign_of_sharing(const tty_run &run, const tty_event &event)
{
    if (!event.facts.own_pty)
        return nullptr;
    for (int i = 0; i < sharing_sign_count; ++i) {
        const sharing_sign &sign = sharing_signs[i];
        if (sign.kind == event.kind && sign.holds(run, event))
            return sign.says;
    }
    return nullptr;
}

// Two programs on one tty would read each other's answers, so neither
// gets more of them: the tty is hung up a moment later, and each sees its
// reads or writes fail. Both runs end: the one the tty began with, unless
// its hash request had come already, and the other program's.
tty_decision share(tty_run &run, const tty_event &event, const char *sign)
{
    tty_decision d;
    d.action = tty_action::share_hang_up;
    d.sign = sign;
    d.queued = {event.facts.runs_queued, " (it shared its tty)"};
    d.cut = {run.requests_in_run > 0 ? 2 : 1, " (it shared its tty)"};
    d.wake_at_us = event.at_us + shared_hang_up_delay_us;
    run.phase = tty_phase::shared;
    run.requests_in_run = 0;
    run.hang_up_by_us = d.wake_at_us;
    return d;
}

// The first sign of a program on the tty that the device sees starts a
// run: a flush of its input (the set-up), or bytes.
tty_decision start(tty_run &run, bool flushed)
{
    run.phase = tty_phase::set_up;
    run.set_ups = flushed ? 1 : 0;
    tty_decision d;
    d.action = tty_action::start_run;
    return d;
}

tty_decision on_flush(tty_run &run, const tty_event &event)
{
    switch (service_of(run.phase)) {
    case tty_service::unstarted:
        return start(run, true);
    case tty_service::served:
        break;
    case tty_service::hanging_up:
    case tty_service::following:
    case tty_service::gone:
        return {};
    }
    if (const char *sign = sign_of_sharing(run, event))
        return share(run, event, sign);
    ++run.set_ups;
    tty_decision d;
    d.action = tty_action::note_flush;
    return d;
}

tty_decision on_request(tty_run &run, const tty_event &event)
{
    switch (service_of(run.phase)) {
    case tty_service::unstarted:
        start(run, false); // bytes came first; the loop says so before
        break;
    case tty_service::served:
        break;
    case tty_service::hanging_up:
    case tty_service::following:
    case tty_service::gone:
        return {};
    }
    // A request that the recording holds is played as recorded, though it
    // shows what a second program would (a second version request in one
    // run, say): the recording has it from one.
    if (!event.facts.request_recorded && !event.facts.runs_end_with_tty)
        if (const char *sign = sign_of_sharing(run, event))
            return share(run, event, sign);
    ++run.requests_in_run;
    ++run.requests_seen;
    run.request_number = run.requests_in_run;
    tty_decision d;
    if (event.facts.hang_up_now) {
        d.action = tty_action::hang_up;
        d.queued = {event.facts.runs_queued, " (hang-up)"};
        d.cut = {1, " (hang-up)"};
        run.phase = tty_phase::closed;
        return d;
    }
    d.action = tty_action::serve_request;
    run.phase = tty_phase::in_run;
    if (event.request == version_kind)
        run.version_asked = true;
    if (event.request == hash_kind && !event.facts.runs_end_with_tty) {
        run.phase = tty_phase::between_runs;
        run.requests_in_run = 0;
        run.version_asked = false;
    }
    return d;
}

// Every program has closed the tty, as far as the master can tell. The
// kernel is asked again first: a program that opened it since holds it.
tty_decision on_close(tty_run &run, const tty_event &event)
{
    tty_decision d;
    if (event.facts.still_held)
        return d;
    switch (run.phase) {
    case tty_phase::fresh:
    case tty_phase::closed:
        return d;
    case tty_phase::opened:
        // Opened and closed again, with nothing set and nothing sent: as
        // good as new, and a program may be on its way to it.
        d.action = event.facts.untouched ? tty_action::keep_fresh : tty_action::close;
        run.phase = event.facts.untouched ? tty_phase::fresh : tty_phase::closed;
        return d;
    case tty_phase::set_up:
    case tty_phase::in_run:
    case tty_phase::between_runs:
        // What is queued is for nobody, and so is a request cut off. A
        // run being recorded ends when the tool lets go of its tty.
        d.queued = {event.facts.runs_queued, ""};
        if (event.facts.recording)
            d.cut = {1, " (the tool closed its tty)"};
        else if (run.requests_in_run > 0)
            d.cut = {1, " (closed before its hash request)"};
        break;
    case tty_phase::shared:
        break; // its runs ended when it was found shared
    case tty_phase::following_hang_up:
        d.cut = {run.follow_ends_run ? 1 : 0, " (the device hung up)"};
        break;
    }
    d.action = tty_action::close;
    run.phase = tty_phase::closed;
    return d;
}

// What came before a hang-up has been read, or waited for long enough:
// the tty follows the device. A recorded device's run ends with it; a run
// whose recording hung up ended then, and the path moves on as at any
// hang-up of the device's.
tty_decision follow_through(tty_run &run)
{
    tty_decision d;
    d.action = run.follow_ends_run ? tty_action::close : tty_action::hang_up;
    if (run.follow_ends_run)
        d.cut = {1, " (the device hung up)"};
    run.phase = tty_phase::closed;
    return d;
}

tty_decision on_timer(tty_run &run, const tty_event &event)
{
    tty_decision d;
    switch (service_of(run.phase)) {
    case tty_service::hanging_up:
    case tty_service::following:
        break;
    case tty_service::unstarted:
    case tty_service::served:
    case tty_service::gone:
        return d;
    }
    if (event.at_us < run.hang_up_by_us) {
        d.wake_at_us = run.hang_up_by_us;
        return d;
    }
    if (run.phase == tty_phase::following_hang_up)
        return follow_through(run);
    d.action = tty_action::close;
    run.phase = tty_phase::closed;
    return d;
}

// A hang-up the recording holds, at the time the device made it: as
// --hangup-after, the run on the tty ends, unless its hash request ended
// it already; and as when it was recorded, the tty goes once the program
// has read what came before, or after the last-close wait. Closing a
// given tty hangs nobody up on its other end.
tty_decision on_answer_hung_up(tty_run &run, const tty_event &event)
{
    tty_decision d;
    if (!event.facts.own_pty || service_of(run.phase) != tty_service::served)
        return d;
    d.action = tty_action::follow;
    d.queued = {event.facts.runs_queued, " (hang-up)"};
    d.cut = {run.requests_in_run > 0 ? 1 : 0, " (hang-up)"};
    d.wake_at_us = event.at_us + last_close_wait_us;
    run.phase = tty_phase::following_hang_up;
    run.follow_ends_run = false;
    run.hang_up_by_us = d.wake_at_us;
    run.requests_in_run = 0;
    return d;
}

} // namespace

const sharing_sign sharing_signs[] = {
    // A second program's set-up after the first's request would throw the
    // first's answer away.
    {tty_event_kind::flushed, flushed_after_a_request,
     "the input was flushed after the tty's first request"},
    {tty_event_kind::request, version_asked_again,
     "a second version request came in one run"},
    // One set-up before the first's request leaves two behind (unless the
    // two came so close that the kernel reported them as one), and then
    // a second run is the other program's, which may take the first's
    // last answer for its own.
    {tty_event_kind::request, later_run_on_a_tty_set_up_twice,
     "a second run began on a tty set up twice"},
    {tty_event_kind::request, later_run_before_the_answer_was_read,
     "a run began before the last one's answer was read"},
};
const int sharing_sign_count = int(sizeof sharing_signs / sizeof sharing_signs[0]);

tty_run given_tty_run()
{
    tty_run run;
    run.phase = tty_phase::set_up;
    return run;
}

tty_decision tty_on_event(tty_run &run, const tty_event &event)
{
    tty_decision d;
    switch (event.kind) {
    case tty_event_kind::opened:
        if (run.phase == tty_phase::fresh) {
            run.phase = tty_phase::opened;
            d.action = tty_action::let_go;
        }
        return d;
    case tty_event_kind::flushed:
        return on_flush(run, event);
    case tty_event_kind::bytes:
        if (run.phase == tty_phase::fresh || run.phase == tty_phase::opened)
            return start(run, false);
        return d;
    case tty_event_kind::request:
        return on_request(run, event);
    case tty_event_kind::answers_taken:
        // A run ends when its hash answer has gone, whatever the phase.
        d.queued = {event.facts.runs_ended, ""};
        return d;
    case tty_event_kind::closed:
        return on_close(run, event);
    case tty_event_kind::timer:
        return on_timer(run, event);
    case tty_event_kind::answer_hung_up:
        return on_answer_hung_up(run, event);
    case tty_event_kind::device_hung_up:
        if (run.phase == tty_phase::shared || run.phase == tty_phase::closed)
            return d;
        run.phase = tty_phase::following_hang_up;
        run.follow_ends_run = true;
        run.hang_up_by_us = event.at_us + last_close_wait_us;
        d.wake_at_us = run.hang_up_by_us;
        return d;
    case tty_event_kind::followed_out:
        if (run.phase != tty_phase::following_hang_up)
            return d;
        return follow_through(run);
    }
    return d;
}

const char *tty_phase_name(tty_phase phase)
{
    switch (phase) {
    case tty_phase::fresh: return "fresh";
    case tty_phase::opened: return "opened";
    case tty_phase::set_up: return "set up";
    case tty_phase::in_run: return "in a run";
    case tty_phase::between_runs: return "between runs";
    case tty_phase::shared: return "shared";
    case tty_phase::following_hang_up: return "following the device's hang-up";
    case tty_phase::closed: return "closed";
    }
    return "?";
}
