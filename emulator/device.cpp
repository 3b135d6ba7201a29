// run_device: the device loop. One ppoll waits for requests on every tty
// that has a run, for the line to take more of a stuck answer, for the
// next answer or piece to fall due, for a program to start a run on the
// fresh tty, and for signals; nothing sleeps, so an idle device costs
// nothing and an answer without a delay goes out as soon as the request
// is read. What each event means for a tty is decided in tty_phase.h.
#include "device.h"

#include "answers.h"
#include "background.h"
#include "clock.h"
#include "device_state.h"
#include "fresh_path.h"
#include "recorder.h"
#include "tty_events.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

// Whoever started the emulator reads this line and goes straight to the
// path: the tty behind it is ready by now. The first line goes out whole
// or the device ends (nobody has the path); a later one (after a
// hang-up) goes as far as a reader takes it at once, in the foreground,
// and nowhere in the background. False when the first could not go.
bool announce(device &dev)
{
    std::string line = (dev.options.tty_path.empty() ? dev.link_path
                                                     : dev.options.tty_path)
                       + "\n";
    bool first = !dev.announced;
    dev.announce = false;
    dev.announced = true;
    return print_announcement(line, dev.options.background, first);
}

// Whether the runs are done and their ttys closed, or waited for long
// enough. The fresh tty, which no run has, does not count.
bool finished(device &dev, int64_t now)
{
    if (!runs_complete(dev))
        return false;
    if (!dev.options.tty_path.empty())
        return true; // a given tty shows nobody's close: the answer is out
    if (dev.linger_until_us < 0)
        dev.linger_until_us = now + last_close_wait_us;
    for (const tty_state &t : dev.ttys)
        if (t.started())
            return now >= dev.linger_until_us;
    return true;
}

// The earlier of two wake-up times, -1 being none.
int64_t earlier(int64_t a, int64_t b)
{
    if (a < 0)
        return b;
    return b < 0 || a < b ? a : b;
}

enum device_outcome { device_more, device_hung_up, device_read_failed };

// What the real device sent (--record), each read one piece, on its way
// to the run being recorded; or its hang-up, which ends the recording:
// the run's tty is hung up too, once what came before has gone out.
device_outcome handle_recorded_device(device &dev, short events)
{
    recorder &rec = *dev.rec;
    bool poll_hung_up = events & (POLLHUP | POLLERR | POLLNVAL);
    for (int reads = 0; reads < reads_per_turn; ++reads) {
        char bytes[line_capacity];
        ssize_t n = read(rec.device, bytes, sizeof bytes);
        if (n < 0 && errno == EINTR)
            continue;
        // A hang-up that poll reports and the read does not must not make
        // the loop spin.
        bool nothing = n < 0 && errno == EAGAIN;
        if (nothing && !poll_hung_up)
            return device_more;
        int64_t now = now_us();
        if (n == 0 || nothing || (n < 0 && errno == EIO)) {
            log_event(dev.log, event_hangup, rec.device_path.c_str(), "the device hung up");
            recorder_hang_up(rec, now);
            dev.recorded_device_gone = true;
            if (dev.rec_target == nullptr)
                return device_hung_up;
            // Closed at once, the tty would throw away what the tool has
            // not read yet, and what the line has not carried.
            recorder_end(rec, now, "the device hung up");
            tty_event event{tty_event_kind::device_hung_up, now};
            tty_on_event(dev.rec_target->run, event);
            dev.rec_target = nullptr;
            return device_more;
        }
        if (n < 0) {
            log_event(dev.log, event_error, rec.device_path.c_str(),
                      "read from the device failed: %s", strerror(errno));
            return device_read_failed;
        }
        recorder_piece(rec, now, bytes, size_t(n));
        if (dev.rec_target)
            outbox_add_echo(dev.rec_target->box, bytes, size_t(n), now);
        else
            log_event(dev.log, event_drop, rec.device_path.c_str(),
                      "%zd bytes from the device, and no run to take them", n);
    }
    return device_more;
}

bool following_device_hang_up(const device &dev)
{
    for (const tty_state &t : dev.ttys)
        if (service_of(t.run.phase) == tty_service::following)
            return true;
    return false;
}

// What is due on every tty: answers and pieces sent, hang-ups made,
// answers stuck too long given up, requests that waited for room read.
// False when a tty failed (logged).
bool send_what_is_due(device &dev)
{
    bool failed = false;
    for (auto it = dev.ttys.begin(); it != dev.ttys.end();) {
        tty_state &t = *it++; // handling `t` may close it, and only it
        switch (service_of(t.run.phase)) {
        case tty_service::hanging_up: {
            tty_event event{tty_event_kind::timer, now_us()};
            carry_out(dev, t, tty_on_event(t.run, event));
            continue;
        }
        case tty_service::following:
            answers_taken(dev, t, outbox_send(t.box, t.pty.master, now_us(), dev.log, failed));
            follow_device_hang_up(dev, t, now_us());
            continue;
        case tty_service::unstarted:
        case tty_service::served:
        case tty_service::gone:
            break;
        }
        if (t.box.queue.empty()) {
            dev.answers.sent(t, false);
            continue; // most ttys, most turns: nothing to send, nothing paused
        }
        answers_taken(dev, t, outbox_send(t.box, t.pty.master, now_us(), dev.log, failed));
        if (t.box.hang_up_due) {
            hang_up_as_recorded(dev, t);
            continue;
        }
        answers_taken(dev, t, outbox_drop_stale(t.box, now_us(), dev.log));
        dev.answers.sent(t, false);
        if (t.paused && !outbox_full(t.box) && handle_tty(dev, t, 0) == read_failed)
            failed = true;
    }
    return !failed;
}

// The next run's tty is there before the loop waits again, so before any
// answer of the run that took the last one has gone out in full: a
// program that starts after a run has ended finds the path leading to a
// fresh tty. False when the path cannot be pointed.
bool keep_path_fresh(device &dev, int64_t now)
{
    if (!dev.options.tty_path.empty() || runs_complete(dev))
        return true;
    if (dev.fresh == nullptr
        && (dev.fresh_retry_at_us < 0 || dev.fresh_retry_at_us <= now)
        && !lead_path_to_fresh(dev))
        return false;
    make_spares_when_idle(dev);
    return true;
}

// What the loop waits for on each tty, from `fds` on, and the earliest
// time it must wake at.
int64_t poll_ttys(const device &dev, int64_t now, std::vector<struct pollfd> &fds)
{
    int64_t wake_at = -1;
    for (const tty_state &t : dev.ttys) {
        bool want_writable = false;
        int64_t due = -1;
        outbox_wait(t.box, now, want_writable, due);
        bool unserved = true;
        switch (service_of(t.run.phase)) {
        case tty_service::hanging_up:
            due = earlier(due, t.run.hang_up_by_us);
            break;
        case tty_service::following:
            // Nothing tells the device when the tool has read its tty.
            due = earlier(due, std::min(now + follow_hang_up_poll_us,
                                        t.run.hang_up_by_us));
            break;
        case tty_service::unstarted:
        case tty_service::served:
        case tty_service::gone:
            unserved = false;
            break;
        }
        short events = short((t.paused || unserved ? 0 : POLLIN)
                             | (want_writable ? POLLOUT : 0));
        fds.push_back({t.pty.master, events, 0});
        wake_at = earlier(wake_at, due);
    }
    return wake_at;
}

// What poll reported of the ttys, fds[first..end). Handling a tty may
// close it, and only it, and a hang-up may add a fresh one at the end,
// which was not polled. False when a tty failed (logged).
bool handle_polled_ttys(device &dev, const std::vector<struct pollfd> &fds,
                        size_t first, size_t end)
{
    size_t k = first;
    for (auto it = dev.ttys.begin(); it != dev.ttys.end() && k < end; ++k) {
        tty_state &t = *it++;
        short events = fds[k].revents;
        if (!(events & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
            continue;
        // Nothing more is read of a tty that is not served.
        tty_service service = service_of(t.run.phase);
        if (service == tty_service::hanging_up || service == tty_service::following) {
            handle_closed(dev, t, false);
            continue;
        }
        if (handle_tty(dev, t, events) == read_failed)
            return false;
    }
    return true;
}

// The real device's descriptor in the poll (--record), or false.
bool poll_recorded_device(const device &dev, std::vector<struct pollfd> &fds)
{
    if (dev.rec == nullptr || dev.recorded_device_gone)
        return false;
    // What the device sends waits in the kernel while its run's tty has as
    // many answers waiting as it may.
    bool room = dev.rec_target == nullptr || !outbox_full(dev.rec_target->box);
    fds.push_back({dev.rec->device,
                   short((room ? POLLIN : 0) | (dev.rec->to_device.empty() ? 0 : POLLOUT)),
                   0});
    return true;
}

// Whether the device goes on after what the real device did.
bool handle_polled_device(device &dev, short revents, device_end &end)
{
    if (revents == 0)
        return true;
    if ((revents & POLLOUT) && !recorder_send(*dev.rec)) {
        log_event(dev.log, event_error, dev.rec->device_path.c_str(),
                  "write to the device failed: %s", strerror(errno));
        end = device_failed;
        return false;
    }
    device_outcome outcome = handle_recorded_device(dev, revents);
    if (outcome == device_more)
        return true;
    end = outcome == device_hung_up ? device_runs_done : device_failed;
    return false;
}

// Whether the device has ended before it waits again, and how.
bool ended_before_wait(device &dev, int64_t now, device_end &end)
{
    end = device_failed;
    if (!send_what_is_due(dev))
        return true;
    end = device_runs_done;
    if (dev.recorded_device_gone && !following_device_hang_up(dev))
        return true;
    if (finished(dev, now))
        return true;
    end = device_failed;
    if (!keep_path_fresh(dev, now))
        return true;
    if (dev.announce && !runs_complete(dev) && dev.fresh_retry_at_us < 0
        && !announce(dev))
        return true;
    return false;
}

// One wait of the loop and what it brought. False when the device ends.
bool wait_and_handle(device &dev, int signal_fd, int64_t now,
                     std::vector<struct pollfd> &fds, device_end &end)
{
    fds.assign(1, {signal_fd, POLLIN, 0});
    fds.push_back({dev.open_watch, POLLIN, 0});
    int64_t wake_at = earlier(dev.linger_until_us, dev.fresh_retry_at_us);
    // A log that waits for its reader is offered again now and then.
    if (!dev.log.pending.empty())
        wake_at = earlier(wake_at, now + stuck_retry_us);
    wake_at = earlier(wake_at, poll_ttys(dev, now, fds));
    const size_t ttys_end = fds.size();
    bool device_polled = poll_recorded_device(dev, fds);
    struct timespec timeout = us_to_timespec(wake_at - now);
    if (ppoll(fds.data(), fds.size(), wake_at >= 0 ? &timeout : nullptr, nullptr) < 0) {
        if (errno == EINTR)
            return true;
        log_event(dev.log, event_error, nullptr, "poll failed: %s", strerror(errno));
        end = device_failed;
        return false;
    }
    if (fds[0].revents & POLLIN) {
        end = device_signalled;
        return false;
    }
    end = device_failed;
    if ((fds[1].revents & POLLIN) && !handle_opens(dev))
        return false;
    if (!handle_polled_ttys(dev, fds, 2, ttys_end))
        return false;
    return !device_polled || handle_polled_device(dev, fds.back().revents, end);
}

// The device loop, until the device ends.
device_end serve_device(device &dev, int signal_fd)
{
    std::vector<struct pollfd> fds;
    device_end end = device_failed;
    for (;;) {
        int64_t now = now_us();
        bool ended = ended_before_wait(dev, now, end);
        log_flush(dev.log);
        if (ended)
            return end;
        if (!wait_and_handle(dev, signal_fd, now, fds, end)) {
            log_flush(dev.log);
            return end;
        }
    }
}

device_end serve_with(const emulator_options &options, const std::string &link_path,
                      int signal_fd, event_log &log, std::string &linked_to,
                      answer_source &answers, recorder *rec)
{
    device dev{options, link_path, log, linked_to, answers};
    dev.rec = rec;
    if (!options.tty_path.empty() && !open_given(dev)) {
        log_flush(log);
        return device_failed;
    }
    if (options.tty_path.empty())
        dev.open_watch = open_fresh_watch();
    device_end end = serve_device(dev, signal_fd);
    if (dev.open_watch >= 0)
        close(dev.open_watch);
    return end;
}

} // namespace

// Plays the device as the options say, the recording to play loaded and
// checked, or the device to record opened, before anything is served.
device_end run_device(const emulator_options &given,
                      const std::string &link_path, int signal_fd,
                      event_log &log, std::string &linked_to)
{
    emulator_options options = given;
    if (!options.replay_path.empty()) {
        recording replayed;
        if (!load_recording(options.replay_path, options.replay_speed, replayed))
            return device_failed;
        replayed_answers answers(options, replayed);
        return serve_with(options, link_path, signal_fd, log, linked_to, answers,
                          nullptr);
    }
    if (!options.record_path.empty()) {
        recorder rec;
        if (!recorder_open(rec, options.record_path, options.through_path)) {
            recorder_close(rec, now_us());
            return device_failed;
        }
        recorded_answers answers(rec);
        device_end end = serve_with(options, link_path, signal_fd, log, linked_to,
                                    answers, &rec);
        if (!recorder_close(rec, now_us()))
            end = device_failed;
        return end;
    }
    configured_answers answers(options);
    return serve_with(options, link_path, signal_fd, log, linked_to, answers, nullptr);
}
