// handle_tty and the rest: a tty's bytes and statuses in, the phase's
// decisions carried out.
#include "tty_events.h"

#include "answers.h"
#include "clock.h"
#include "fresh_path.h"
#include "line_settings.h"
#include "recorder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Whether bytes the device sent wait unread on its own tty: the slave's
// input queue.
bool answer_unread(const tty_state &t)
{
    int fd = borrow_slave(t);
    int waiting = 0;
    bool unread = fd >= 0 && ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
    put_slave(t, fd);
    return unread;
}

// The master polls POLLHUP while no program has the slave open. What a
// poll or a read said a moment ago may be stale: a program may have
// opened the tty since. The kernel is asked again, as it is now.
bool still_held(const tty_state &t)
{
    struct pollfd fd = {t.pty.master, 0, 0};
    return poll(&fd, 1, 0) == 0 || !(fd.revents & POLLHUP);
}

// What the line was set to when a request was read: whatever its sender
// set up before writing it. A given tty is the device's only view of the
// line. Of a tty of its own the device needs the slave's settings, and it
// no longer holds the slave once a run has started: it borrows one for the
// moment, which is why only a log that is kept costs that.
void log_settings(device &dev, tty_state &t)
{
    if (dev.log.quiet)
        return;
    if (!t.pty.own_pty) {
        log_line_settings(dev.log, t.name(), t.pty.master, t.line_settings_shown);
        return;
    }
    int fd = borrow_slave(t);
    log_line_settings(dev.log, t.name(), fd, t.line_settings_shown);
    put_slave(t, fd);
}

// Takes the tty down for every program on it. The path leads to a fresh
// tty before the hang-up reaches them: they may start their next run at
// once.
void take_down(device &dev, tty_state &t)
{
    if (dev.fresh == nullptr && !runs_complete(dev))
        lead_path_to_fresh(dev); // if it fails, the loop tries again and says so
    close_tty(dev, t);
}

// The device reads the line settings that the program left while it
// still holds the slave, lets go of the slave so that the last close
// shows, and the tty is no longer the fresh one.
void start_run(device &dev, tty_state &t, const char *how)
{
    log_event(dev.log, event_start, t.name(), "a run began: %s", how);
    log_settings(dev, t);
    if (dev.rec) {
        int fd = borrow_slave(t);
        recorder_start(*dev.rec, now_us(), fd);
        put_slave(t, fd);
        dev.rec_target = &t;
    }
    dev.answers.run_begins(dev, t, now_us());
    let_go_of_slave(dev, t);
    if (dev.fresh == nullptr && dev.fresh_retry_at_us < 0 && !runs_complete(dev))
        lead_path_to_fresh(dev); // if it fails, the loop tries again and says so
}

// The request is answered, or the log says why not. What follows it is
// timed from its line in the log: no delay, recorded pause or recorded
// time the log shows is shorter than asked, however long the request
// took to handle and log.
void serve(device &dev, tty_state &t, answer_request &request)
{
    const char *unanswered = runs_complete(dev)
                                 ? "the runs asked for are done"
                                 : dev.answers.why_unanswered(t, request);
    char note[96] = "";
    if (unanswered)
        snprintf(note, sizeof note, " (no answer: %s)", unanswered);
    log_bytes(dev.log, event_recv, t.name(), "recv", request.line, request.shown, note);
    // People read the reason on the request's line; programs get it as an
    // event of its own, so that a request's text is only the request.
    if (unanswered && dev.log.format == log_tsv)
        log_event(dev.log, event_unanswered, t.name(), "%s", unanswered);
    request.at_us = now_us();
    if (runs_complete(dev))
        return;
    bool queued = dev.answers.queues_run_ends();
    if (dev.options.echo && queued)
        outbox_add_echo(t.box, request.line, request.length, request.at_us);
    if (!unanswered)
        dev.answers.answer(dev, t, request);
    else if (request.kind == hash_kind && queued)
        outbox_add_end(t.box, request.at_us); // ends in turn behind the rest
}

// One request line, its line feed included in `length`. False when the
// tty is gone or no longer read.
bool handle_line(device &dev, tty_state &t, const char *raw, size_t length)
{
    answer_request request{raw, length, 0, other_kind, 0};
    request.kind = classify_line(raw, length, request.shown);
    log_settings(dev, t);
    // An answer stuck on a line that nobody reads goes first: nobody can
    // read it for another program either.
    answers_taken(dev, t, outbox_drop_stuck(t.box, dev.log, "a new request arrived"));
    tty_event event{tty_event_kind::request, now_us(), request.kind, facts_of(dev, t)};
    event.facts.request_recorded = dev.answers.holds(dev, t, request);
    // Only a run that begins after the last one's needs to know.
    if (t.pty.own_pty && t.run.phase == tty_phase::between_runs)
        event.facts.answer_unread = answer_unread(t);
    event.facts.hang_up_now = dev.options.hangup_after > 0
                              && dev.requests_since_hangup + 1 >= dev.options.hangup_after;
    tty_decision decision = tty_on_event(t.run, event);
    if (decision.action == tty_action::serve_request
        || decision.action == tty_action::hang_up)
        ++dev.requests_since_hangup;
    if (decision.action == tty_action::serve_request) {
        serve(dev, t, request);
        return true;
    }
    log_bytes(dev.log, event_recv, t.name(), "recv", raw, request.shown);
    if (decision.action == tty_action::hang_up)
        log_event(dev.log, event_hangup, t.name(), "hang-up: request %ld on this tty",
                  dev.requests_since_hangup);
    return carry_out(dev, t, decision) && decision.action != tty_action::share_hang_up;
}

// A status of the tty other than data: only a flush of its input counts.
// A program flushing the input discards what is waiting for it, and the
// device the rest of a stuck answer with it. False when the tty is gone
// or no longer read.
bool handle_status(device &dev, tty_state &t, char status)
{
    if (!(status & TIOCPKT_FLUSHREAD))
        return true;
    tty_event event{tty_event_kind::flushed, now_us(), other_kind, facts_of(dev, t)};
    tty_decision decision = tty_on_event(t.run, event);
    if (decision.action == tty_action::start_run) {
        // The flush that starts the run is its set-up, not a flush in it.
        start_run(dev, t, "the tty's input was flushed");
        return true;
    }
    answers_taken(dev, t, outbox_drop_stuck(t.box, dev.log, "the tty's input was flushed"));
    if (decision.action == tty_action::share_hang_up) {
        carry_out(dev, t, decision);
        return false;
    }
    if (decision.action == tty_action::note_flush)
        log_event(dev.log, event_flush, t.name(), "the tty's input was flushed");
    return true;
}

// The lines held for `t`, as far as its answers leave room. False when
// the tty is gone or no longer read.
bool handle_held_lines(device &dev, tty_state &t)
{
    const char *line = nullptr;
    size_t length = 0;
    while (!outbox_full(t.box) && requests_next(t.requests, line, length)) {
        if (!handle_line(dev, t, line, length))
            return false;
    }
    t.paused = outbox_full(t.box);
    return true;
}

} // namespace

read_outcome handle_closed(device &dev, tty_state &t, bool read_says_so)
{
    tty_event event{tty_event_kind::closed, now_us(), other_kind, facts_of(dev, t)};
    event.facts.still_held = !read_says_so && still_held(t);
    if (!event.facts.still_held && t.run.phase == tty_phase::opened)
        event.facts.untouched = tty_untouched(t);
    tty_decision decision = tty_on_event(t.run, event);
    if (decision.action == tty_action::nothing)
        return read_more;
    if (decision.action == tty_action::close)
        log_event(dev.log, event_closed, t.name(), "every program has closed the tty");
    carry_out(dev, t, decision);
    return read_tty_gone;
}

void answers_taken(device &dev, tty_state &t, long runs)
{
    if (runs == 0)
        return; // the loop asks every turn
    tty_event event{tty_event_kind::answers_taken, now_us()};
    event.facts.runs_ended = runs;
    end_runs(dev, t, tty_on_event(t.run, event).queued);
}

tty_facts facts_of(const device &dev, const tty_state &t)
{
    tty_facts facts;
    facts.runs_queued = outbox_runs_pending(t.box);
    facts.own_pty = t.pty.own_pty;
    facts.recording = dev.rec != nullptr && dev.rec_target == &t;
    facts.runs_end_with_tty = dev.rec != nullptr;
    return facts;
}

bool carry_out(device &dev, tty_state &t, const tty_decision &decision)
{
    switch (decision.action) {
    case tty_action::nothing:
    case tty_action::start_run:
    case tty_action::serve_request:
    case tty_action::note_flush:
    case tty_action::let_go:
        return true;
    case tty_action::share_hang_up:
        log_event(dev.log, event_shared, t.name(),
                  "two programs share this tty (%s): hanging it up", decision.sign);
        outbox_clear(t.box, dev.log);
        end_runs(dev, t, decision.queued);
        end_runs(dev, t, decision.cut);
        t.paused = false;
        return true;
    case tty_action::hang_up:
        end_runs(dev, t, decision.queued);
        end_runs(dev, t, decision.cut);
        dev.requests_since_hangup = 0;
        dev.announce = true;
        take_down(dev, t);
        return false;
    case tty_action::follow: {
        outbox_clear(t.box, dev.log);
        end_runs(dev, t, decision.queued);
        end_runs(dev, t, decision.cut);
        dev.requests_since_hangup = 0;
        t.paused = false;
        return true; // hang_up_as_recorded follows the program's reading
    }
    case tty_action::close:
        outbox_clear(t.box, dev.log);
        end_runs(dev, t, decision.queued);
        end_runs(dev, t, decision.cut);
        close_tty(dev, t);
        return false;
    case tty_action::keep_fresh:
        if (!keep_as_spare(dev, t))
            close_tty(dev, t);
        return false;
    }
    return false;
}

read_outcome handle_tty(device &dev, tty_state &t, short events)
{
    bool poll_hung_up = events & (POLLHUP | POLLERR | POLLNVAL);
    for (int reads = 0;; ++reads) {
        if (!handle_held_lines(dev, t))
            return read_tty_gone;
        ssize_t n = -1;
        char packet[1 + line_capacity];
        if (t.paused) {
            if (!poll_hung_up)
                return read_more;
            errno = EAGAIN; // nobody may be left to read the answers
        } else if (reads == reads_per_turn) {
            return read_more; // poll reports the rest at once
        } else {
            // A given tty is read as plain data, which goes in behind a
            // data status byte of the device's own.
            size_t room = requests_room(t.requests);
            n = t.pty.own_pty ? read(t.pty.master, packet, 1 + room)
                              : read(t.pty.master, packet + 1, room);
            if (n > 0 && !t.pty.own_pty) {
                packet[0] = TIOCPKT_DATA;
                ++n;
            }
        }
        if (n < 0 && errno == EINTR)
            continue;
        bool nothing = n < 0 && errno == EAGAIN;
        bool hung_up = (n < 0 && errno == EIO) || n == 0 || (nothing && poll_hung_up);
        if (hung_up && t.pty.own_pty)
            return handle_closed(dev, t, n < 0 && errno == EIO);
        if (hung_up) {
            // Raw mode's VMIN of 1 leaves an empty read of a given tty no
            // meaning but a hang-up: its port went away, or its far end.
            log_event(dev.log, event_error, nullptr, "the tty was hung up");
            return read_failed;
        }
        if (nothing)
            return read_more;
        if (n < 0) {
            log_event(dev.log, event_error, t.name(), "read from the tty failed: %s",
                      strerror(errno));
            return read_failed;
        }
        if (packet[0] != TIOCPKT_DATA) {
            if (!handle_status(dev, t, packet[0]))
                return read_tty_gone;
            continue;
        }
        tty_event event{tty_event_kind::bytes, now_us()};
        if (tty_on_event(t.run, event).action == tty_action::start_run)
            start_run(dev, t, "bytes arrived");
        requests_take(t.requests, packet + 1, size_t(n) - 1);
    }
}

void follow_device_hang_up(device &dev, tty_state &t, int64_t now)
{
    if (!t.box.queue.empty())
        t.followed_out_at_us = -1;
    else if (t.followed_out_at_us < 0)
        t.followed_out_at_us = now;
    bool read_by_now = t.followed_out_at_us >= 0
                       && now >= t.followed_out_at_us + follow_hang_up_settle_us
                       && !answer_unread(t);
    tty_event event{read_by_now ? tty_event_kind::followed_out : tty_event_kind::timer,
                    now};
    carry_out(dev, t, tty_on_event(t.run, event));
}

void hang_up_as_recorded(device &dev, tty_state &t)
{
    t.box.hang_up_due = false;
    tty_event event{tty_event_kind::answer_hung_up, now_us(), other_kind,
                    facts_of(dev, t)};
    tty_decision decision = tty_on_event(t.run, event);
    if (decision.action != tty_action::follow) {
        if (!t.pty.own_pty)
            log_event(dev.log, event_hangup, t.name(),
                      "the device hung up here when recorded: a given tty is kept");
        return;
    }
    log_event(dev.log, event_hangup, t.name(), "hang-up, as the device did when recorded");
    carry_out(dev, t, decision);
    // The tty was last written that long before the hang-up fell due.
    t.followed_out_at_us = event.at_us - t.replay_hang_up_pause_us;
    follow_device_hang_up(dev, t, event.at_us);
}
