// run_device: the device loop. One ppoll waits for requests on every tty
// that has a run, for the line to take more of a stuck answer, for the
// next answer or piece to fall due, for a program to start a run on the
// fresh tty, and for signals; nothing sleeps, so an idle device costs
// nothing and an answer without a delay goes out as soon as the request
// is read.
#include "device.h"

#include "background.h"
#include "clock.h"
#include "line_settings.h"
#include "link.h"
#include "outbox.h"
#include "output.h"
#include "protocol.h"
#include "pty.h"
#include "recorder.h"
#include "recording.h"
#include "requests.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <iterator>
#include <list>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

// Long enough for sysquery to read the last answer and its silence: the
// tool's whole silence budget three times over (3 s), for the answer's
// own time on the line and a tool slow to get to its reads.
constexpr int64_t last_close_wait_us = 3 * silence_budget_us;
// How often the device looks whether the tool has read the last of what
// a recorded device sent before it hung up.
constexpr int64_t follow_hang_up_poll_us = 2000;
// A pseudo-terminal hands what its master was given on to its slave a
// moment later, in a worker of the kernel's: until then the slave shows
// nothing unread, and a hang-up would throw it away.
constexpr int64_t follow_hang_up_settle_us = 100000;

// How soon the device tries again to make a fresh tty when it could not
// (out of descriptors or ptys), unless a tty is closed before.
constexpr int64_t fresh_retry_us = 1000000;

// Reads of one tty's requests before the device turns to the rest.
constexpr int reads_per_turn = 16;

// Ttys made ahead of the runs that take them.
constexpr size_t spare_count = 4;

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

// One tty and the run on it.
struct tty_state {
    device_pty pty;
    bool started = false;       // a program began a run here
    bool version_asked = false; // this run has sent its version request
    bool paused = false;        // requests wait: too many answers do
    int64_t hang_up_at_us = -1; // shared: hung up then, unserved till then
    // --record: the device hung up; this run's tty follows once it has
    // sent and the tool has read what came before, or at this time.
    int64_t follow_hang_up_by_us = -1;
    int64_t follow_out_at_us = -1; // when the last of it was written
    outbox box{};
    request_reader requests{};
    long requests_in_run = 0; // since the last hash request
    long requests_seen = 0;   // on this tty, in every run
    int set_ups = 0;          // flushes of its input before its first request
    std::string line_settings_shown{};
    replay_cursor replay{}; // --replay: the recorded run this tty plays
    bool replay_played = false; // counted in replay_runs_played
    // How long before the recorded hang-up queued falls due the tty was
    // last written, at least.
    int64_t replay_hang_up_pause_us = 0;

    const char *name() const { return pty.path.c_str(); }
};

struct device {
    const emulator_options &options;
    const std::string &link_path;
    event_log &log;
    std::string &linked_to;
    long runs_done = 0;
    long requests_since_hangup = 0;
    std::list<tty_state> ttys{};  // a list: handling one never moves another
    tty_state *fresh = nullptr;   // the unused tty the path leads to
    std::vector<tty_state *> spares{}; // unused ttys to be the next fresh ones
    bool announce = true;         // print the path: at the start, after a hang-up
    bool announced = false;       // it has been printed once
    int64_t linger_until_us = -1; // set once the runs are done
    int64_t fresh_retry_at_us = -1; // no fresh tty could be made: try then
    std::string flood_bytes{};
    int open_watch = -1; // inotify: the fresh tty's opens, -1 if none
    int fresh_watch = -1; // the watch on the fresh tty's path
    const recording *replayed = nullptr; // --replay
    long replay_runs_begun = 0;
    // Without --runs and --loop the replay ends once every recorded run
    // has been played: played through, or its tty closed or hung up.
    bool replay_to_the_end = false;
    long replay_runs_played = 0;
    recorder *rec = nullptr;           // --record
    tty_state *rec_target = nullptr;   // the run being recorded
    bool recorded_device_gone = false; // it hung up: the emulator ends
};

void end_runs(device &dev, const tty_state &t, long count, const char *how)
{
    for (long i = 0; i < count; ++i) {
        ++dev.runs_done;
        if (dev.options.runs > 0)
            log_event(dev.log, event_end, t.name(), "run %ld of %ld ended%s",
                      dev.runs_done, dev.options.runs, how);
        else
            log_event(dev.log, event_end, t.name(), "run %ld ended%s",
                      dev.runs_done, how);
    }
}

bool runs_complete(const device &dev)
{
    if (dev.replay_to_the_end)
        return dev.replay_runs_played >= long(dev.replayed->runs.size());
    return dev.options.runs > 0 && dev.runs_done >= dev.options.runs;
}

// The tty's recorded run has been played, to its end or as far as the
// tty went.
void replay_played(device &dev, tty_state &t)
{
    if (t.replay.run == nullptr || t.replay_played)
        return;
    t.replay_played = true;
    ++dev.replay_runs_played;
}

// The recorded run that the tty's run plays, taken when the run begins,
// so that a run that holds several of the tool's, or none, plays as it
// was recorded. A recorded hang-up before the run's first request comes
// at its time from the start.
void replay_begin(device &dev, tty_state &t, int64_t now)
{
    replay_played(dev, t);
    t.replay = replay_run(*dev.replayed, dev.replay_runs_begun++, dev.options.loop);
    t.replay_played = false;
    const recorded_answer *opening = replay_opening(t.replay);
    if (opening == nullptr)
        return;
    t.replay_hang_up_pause_us = opening->hang_up_pause_us; // nothing sent before it
    outbox_add_recorded(t.box, opening->bytes, opening->piece_ends, opening->pauses_us,
                        opening->hang_up_pause_us, now, false);
}

// Why a request gets no answer, or nullptr if it gets one. A recording
// played knows the requests it holds (`recorded`, nullptr for none); one
// being made sends every line on to the device.
const char *why_unanswered(const device &dev, const tty_state &t,
                           request_kind kind, const recorded_answer *recorded)
{
    if (runs_complete(dev))
        return "the runs asked for are done";
    if (dev.rec)
        return nullptr;
    if (dev.replayed && recorded == nullptr)
        return t.replay.run ? "the recording has no answer for it"
                            : "the recording's runs have all been played";
    if (dev.replayed && recorded->piece_ends.empty() && !recorded->hangs_up())
        return "the device was silent here when it was recorded";
    if (!dev.replayed && kind == other_kind)
        return "not a request this device knows";
    if (dev.options.silent)
        return "silent";
    if (dev.options.answer_first && t.requests_in_run > 1)
        return "only the first request of a run is answered";
    return nullptr;
}

void forget_spare(device &dev, const tty_state &t)
{
    auto spare = std::find(dev.spares.begin(), dev.spares.end(), &t);
    if (spare != dev.spares.end())
        dev.spares.erase(spare);
}

std::list<tty_state>::iterator find(device &dev, const tty_state &t)
{
    auto it = dev.ttys.begin();
    while (&*it != &t)
        ++it;
    return it;
}
// Closes the master, which hangs up every program that still has the
// slave open, and forgets the tty. A descriptor is free again, so a fresh
// tty that could not be made is tried again at once.
void close_tty(device &dev, tty_state &t)
{
    replay_played(dev, t);
    if (dev.rec_target == &t) {
        recorder_end(*dev.rec, now_us(), "the tool's tty closed");
        dev.rec_target = nullptr;
    }
    if (dev.fresh == &t)
        dev.fresh = nullptr;
    forget_spare(dev, t);
    close_device_pty(t.pty);
    dev.ttys.erase(find(dev, t));
    if (dev.fresh_retry_at_us >= 0)
        dev.fresh_retry_at_us = 0;
}

bool lead_path_to_fresh(device &dev);

// The kernel tells a pty's master nothing of the slave's opens, but it
// tells inotify: the device watches the fresh tty's path, so that the
// path leads elsewhere the moment a program opens it, long before that
// program's first flush or byte reaches the master. Two programs that
// open the path in the same few microseconds still share a tty, and are
// found out by what they send. Without inotify, the flush or byte moves
// the path on.
void watch_fresh(device &dev)
{
    if (dev.open_watch < 0)
        return;
    if (dev.fresh_watch >= 0)
        inotify_rm_watch(dev.open_watch, dev.fresh_watch);
    dev.fresh_watch = -1;
    if (dev.fresh != nullptr)
        dev.fresh_watch =
            inotify_add_watch(dev.open_watch, dev.fresh->name(), IN_OPEN);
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

// --hangup-after: the tty goes without an answer, and the run on it ends.
void hang_up(device &dev, tty_state &t)
{
    log_event(dev.log, event_hangup, t.name(), "hang-up: request %ld on this tty",
              dev.requests_since_hangup);
    end_runs(dev, t, outbox_runs_pending(t.box) + 1, " (hang-up)");
    dev.requests_since_hangup = 0;
    dev.announce = true;
    take_down(dev, t);
}

void follow_device_hang_up(device &dev, tty_state &t, int64_t now);

// A recorded hang-up, at the time the device made it: as --hangup-after,
// the run on the tty ends, unless its hash request ended it already. As
// when it was recorded, the tty goes once the program has read what came
// before (follow_device_hang_up).
void hang_up_as_recorded(device &dev, tty_state &t, int64_t now)
{
    t.box.hang_up_due = false;
    if (!t.pty.own_pty) {
        // Closing a given tty hangs nobody up on its other end.
        log_event(dev.log, event_hangup, t.name(),
                  "the device hung up here when recorded: a given tty is kept");
        return;
    }
    log_event(dev.log, event_hangup, t.name(), "hang-up, as the device did when recorded");
    end_runs(dev, t, outbox_clear(t.box, dev.log) + (t.requests_in_run > 0 ? 1 : 0),
             " (hang-up)");
    t.requests_in_run = 0;
    dev.requests_since_hangup = 0;
    t.follow_hang_up_by_us = now + last_close_wait_us;
    t.follow_out_at_us = now - t.replay_hang_up_pause_us;
    follow_device_hang_up(dev, t, now);
}

// A descriptor of the slave of a tty of its own: the one the device holds
// while nobody has the tty, else one opened for the moment (TIOCGPTPEER,
// about 6 µs), which put_slave closes again. -1 if none can be had.
int borrow_slave(const tty_state &t)
{
    if (t.pty.slave_holder >= 0)
        return t.pty.slave_holder;
    return ioctl(t.pty.master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
}

void put_slave(const tty_state &t, int fd)
{
    if (fd >= 0 && fd != t.pty.slave_holder)
        close(fd);
}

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

// The device hung up (--record), or its recorded hang-up is due
// (--replay): the run's tty follows once what the device sent before has
// gone out and the tool has read it, or when it has waited long enough
// for that.
void follow_device_hang_up(device &dev, tty_state &t, int64_t now)
{
    if (!t.box.queue.empty())
        t.follow_out_at_us = -1;
    else if (t.follow_out_at_us < 0)
        t.follow_out_at_us = now;
    bool read_by_now = t.follow_out_at_us >= 0
                       && now >= t.follow_out_at_us + follow_hang_up_settle_us
                       && !answer_unread(t);
    if (now < t.follow_hang_up_by_us && !read_by_now)
        return;
    if (dev.replayed) {
        // Its runs ended when the hang-up fell due.
        dev.announce = true;
        take_down(dev, t);
        return;
    }
    end_runs(dev, t, 1, " (the device hung up)");
    close_tty(dev, t);
}

bool following_device_hang_up(const device &dev)
{
    for (const tty_state &t : dev.ttys)
        if (t.follow_hang_up_by_us >= 0)
            return true;
    return false;
}

// The runs on a tty of its own follow one another. A run is what
// sysquery makes of a tty: a set-up, which flushes the input, then one
// version request and one hash request. A program that keeps the tty (a
// virtual machine's serial line, a bridge) starts the next run only once
// it has read the last answer, and sets the tty up once, if at all. What
// else comes is another program's, which opened the tty in the same
// instant as the first, before the path moved on: the signs of it, or
// nullptr. A second program's set-up after the first's request would
// throw the first's answer away; one before it leaves two set-ups behind
// (unless the two came so close that the kernel reported them as one),
// and then a second run is the other program's, which may take the
// first's last answer for its own. A run that begins while the last
// one's answer is still to be sent or read is the other program's too.
const char *second_program_flushed(const tty_state &t)
{
    if (t.requests_seen > 0)
        return "the input was flushed after the tty's first request";
    return nullptr;
}

const char *second_program_asked(const tty_state &t, request_kind kind)
{
    if (kind == version_kind && t.version_asked)
        return "a second version request came in one run";
    if (t.requests_in_run > 0 || t.requests_seen == 0)
        return nullptr;
    if (t.set_ups > 1)
        return "a second run began on a tty set up twice";
    if (outbox_runs_pending(t.box) > 0 || answer_unread(t))
        return "a run began before the last one's answer was read";
    return nullptr;
}

// Two programs on one tty would read each other's answers, so neither
// gets more of them: the tty is hung up, and each sees its reads or
// writes fail. Both runs end: the one the tty began with, unless its hash
// request had come already, and the other program's. Till the hang-up
// nothing more is read or sent.
void hang_up_shared(device &dev, tty_state &t, const char *sign)
{
    log_event(dev.log, event_shared, t.name(),
              "two programs share this tty (%s): hanging it up", sign);
    long runs = outbox_runs_pending(t.box) + (t.requests_in_run > 0 ? 2 : 1);
    outbox_clear(t.box, dev.log);
    end_runs(dev, t, runs, " (it shared its tty)");
    t.requests_in_run = 0;
    t.paused = false;
    t.hang_up_at_us = now_us() + shared_hang_up_delay_us;
}

// Every program has closed the tty: what is still queued is for nobody,
// and so is a request cut off. Its run ends here if it had not ended yet.
void retire(device &dev, tty_state &t)
{
    log_event(dev.log, event_closed, t.name(), "every program has closed the tty");
    end_runs(dev, t, outbox_clear(t.box, dev.log), "");
    // A run being recorded ends when the tool lets go of its tty.
    if (dev.rec && dev.rec_target == &t)
        end_runs(dev, t, 1, " (the tool closed its tty)");
    else if (t.requests_in_run > 0)
        end_runs(dev, t, 1, " (closed before its hash request)");
    close_tty(dev, t);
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

// The recorded answer to a request. A given tty shows no run begin: its
// runs go on in the recorded run while it holds their requests, and take
// the next where it does not.
const recorded_answer *replay_request(device &dev, tty_state &t, const char *line,
                                      size_t length)
{
    if (!t.pty.own_pty && t.requests_in_run == 0 && !replay_holds(t.replay, line, length))
        replay_begin(dev, t, now_us());
    return replay_answer(t.replay, line, length);
}

// One request line, its line feed included in `length`. Returns false
// when the device hangs the tty up on it (`t` is gone then).
bool handle_line(device &dev, tty_state &t, const char *raw, size_t length)
{
    int64_t now = now_us();
    size_t shown_length = 0;
    request_kind kind = classify_line(raw, length, shown_length);
    log_settings(dev, t);

    // An answer stuck on a line that nobody reads goes first: nobody can
    // read it for another program either.
    end_runs(dev, t, outbox_drop_stuck(t.box, dev.log, "a new request arrived"),
             "");
    // A request that the recorded run holds is played as recorded, though
    // it shows what a second program would (a second version request in
    // one run, say): the recording has it from one.
    const recorded_answer *recorded =
        dev.replayed ? replay_request(dev, t, raw, shown_length) : nullptr;
    const char *shared =
        t.pty.own_pty && recorded == nullptr ? second_program_asked(t, kind) : nullptr;
    if (shared) {
        log_bytes(dev.log, event_recv, t.name(), "recv", raw, shown_length);
        hang_up_shared(dev, t, shared);
        return false;
    }
    ++dev.requests_since_hangup;
    ++t.requests_in_run;
    ++t.requests_seen;
    if (dev.options.hangup_after > 0
        && dev.requests_since_hangup >= dev.options.hangup_after) {
        log_bytes(dev.log, event_recv, t.name(), "recv", raw, shown_length);
        hang_up(dev, t);
        return false;
    }

    const char *unanswered = why_unanswered(dev, t, kind, recorded);
    char note[96] = "";
    if (unanswered)
        snprintf(note, sizeof note, " (no answer: %s)", unanswered);
    log_bytes(dev.log, event_recv, t.name(), "recv", raw, shown_length, note);
    // People read the reason on the request's line; programs get it as an
    // event of its own, so that a request's text is only the request.
    if (unanswered && dev.log.format == log_tsv)
        log_event(dev.log, event_unanswered, t.name(), "%s", unanswered);
    // What follows the request is timed from its line in the log: no
    // delay, recorded pause or recorded time the log shows is shorter than
    // asked, however long the request took to handle and log.
    now = now_us();
    if (runs_complete(dev))
        return true;
    if (dev.rec) {
        // Sent on whoever asks; the device's bytes go to the asker.
        int fd = borrow_slave(t);
        recorder_follow_line(*dev.rec, now, fd);
        put_slave(t, fd);
        if (dev.rec_target == &t)
            recorder_request(*dev.rec, now, raw, length, shown_length);
        else
            dev.rec->to_device.append(raw, length);
        if (!recorder_send(*dev.rec))
            log_event(dev.log, event_error, dev.rec->device_path.c_str(),
                      "write to the device failed: %s", strerror(errno));
        return true;
    }

    if (dev.options.echo)
        outbox_add_echo(t.box, raw, length, now);
    bool ends_run = kind == hash_kind;
    if (unanswered) {
        // Nothing to send, but the run still ends in turn behind whatever
        // is queued before it.
        if (ends_run)
            outbox_add_end(t.box, now);
    } else if (recorded) {
        // Its pieces are written after what waits before them; with none,
        // the last write may be that of an answer still waiting.
        if (recorded->hangs_up())
            t.replay_hang_up_pause_us =
                !recorded->piece_ends.empty() || t.box.queue.empty()
                    ? recorded->hang_up_pause_us
                    : 0;
        outbox_add_recorded(t.box, recorded->bytes, recorded->piece_ends,
                            recorded->pauses_us,
                            recorded->hang_up_pause_us,
                            now, ends_run);
    } else {
        const std::string &answer = dev.options.flood > 0 ? dev.flood_bytes
                                    : kind == version_kind
                                        ? dev.options.version_reply
                                        : dev.options.hash_reply;
        outbox_add(t.box, answer, dev.options.pieces,
                   now + int64_t(dev.options.delay_ms) * 1000, ends_run);
    }
    if (kind == version_kind)
        t.version_asked = true;
    if (ends_run) {
        t.requests_in_run = 0;
        t.version_asked = false;
    }
    return true;
}

// A program has the tty: the device lets go of its own hold on the slave,
// so that the last close shows, and the tty is no longer the fresh one:
// the loop makes the next before it waits again.
void let_go_of_slave(device &dev, tty_state &t)
{
    if (t.pty.slave_holder >= 0)
        close(t.pty.slave_holder);
    t.pty.slave_holder = -1;
    if (dev.fresh == &t) {
        dev.fresh = nullptr;
        watch_fresh(dev);
    }
    forget_spare(dev, t); // someone found it without the path
}

// The fresh tty's path was opened: it is that program's now, and the path
// leads to the next fresh tty at once.
bool handle_opens(device &dev)
{
    alignas(struct inotify_event) char events[4096];
    ssize_t n = read(dev.open_watch, events, sizeof events);
    bool fresh_opened = false;
    for (ssize_t at = 0; at < n;) {
        const auto *event = reinterpret_cast<const struct inotify_event *>(events + at);
        fresh_opened |= event->wd == dev.fresh_watch && (event->mask & IN_OPEN);
        at += ssize_t(sizeof *event + event->len);
    }
    if (!fresh_opened || dev.fresh == nullptr)
        return true;
    // The path moves on first: a second program is on its way to it.
    tty_state &opened = *dev.fresh;
    dev.fresh = nullptr;
    bool led = runs_complete(dev) || lead_path_to_fresh(dev);
    let_go_of_slave(dev, opened);
    return led;
}

// The first thing a program does on the fresh tty that the device can see
// starts a run: the status of a flush of its input, or bytes. Other
// statuses (a change of IXON, a flush of its output) do not. The device
// reads the line settings that program left while it still holds the
// slave, lets go of the slave so that the last close shows, and the tty
// is no longer the fresh one: the loop makes the next before it waits
// again. Returns whether this status started the run.
bool maybe_start(device &dev, tty_state &t, char status)
{
    bool flushed = status != TIOCPKT_DATA && (status & TIOCPKT_FLUSHREAD);
    if (t.started || (status != TIOCPKT_DATA && !flushed))
        return false;
    t.started = true;
    t.set_ups = flushed ? 1 : 0;
    log_event(dev.log, event_start, t.name(), "a run began: %s",
              flushed ? "the tty's input was flushed" : "bytes arrived");
    log_settings(dev, t);
    if (dev.rec) {
        int fd = borrow_slave(t);
        recorder_start(*dev.rec, now_us(), fd);
        put_slave(t, fd);
        dev.rec_target = &t;
    }
    if (dev.replayed)
        replay_begin(dev, t, now_us());
    let_go_of_slave(dev, t);
    if (dev.fresh == nullptr && dev.fresh_retry_at_us < 0 && !runs_complete(dev))
        lead_path_to_fresh(dev); // if it fails, the loop tries again and says so
    return true;
}

enum read_outcome { read_more, read_tty_gone, read_failed };

// A status of the tty other than data. A program flushing the input
// discards what is waiting for it, and the device the rest of a stuck
// answer with it; on a tty of its own, once a request has come there,
// that program is another one. Returns false when the tty is gone.
bool handle_status(device &dev, tty_state &t, char status)
{
    if (!(status & TIOCPKT_FLUSHREAD))
        return true;
    end_runs(dev, t,
             outbox_drop_stuck(t.box, dev.log, "the tty's input was flushed"),
             "");
    const char *shared = t.pty.own_pty ? second_program_flushed(t) : nullptr;
    if (shared) {
        hang_up_shared(dev, t, shared);
        return false;
    }
    log_event(dev.log, event_flush, t.name(), "the tty's input was flushed");
    ++t.set_ups;
    return true;
}

// The lines held for `t`, as far as its answers leave room. Returns false
// when the tty is gone.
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

// Everything there is to read on `t` now, unless too many answers wait:
// then the requests wait in the kernel, and the program's writes block
// once the line is full, as on a real port. It stops after
// reads_per_turn reads, so that a program that never stops sending
// cannot keep the device from its other ttys and from signals. A tty of
// its own whose master reads EIO or polls POLLHUP has been closed by
// every program (and the device holds it no more); a given tty that reads nothing has been hung
// up (its port went away, or the other end of a pty closed), which raw
// mode's VMIN of 1 leaves as the only meaning of an empty read. `events`
// are what poll said: a hang-up reported there but not by the read must
// not make the loop spin.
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
            errno = EAGAIN; // nobody is left to read the answers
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
        bool hung_up = (n < 0 && errno == EIO) || n == 0
                       || (nothing && poll_hung_up);
        if (hung_up && t.pty.own_pty) {
            retire(dev, t);
            return read_tty_gone;
        }
        if (hung_up) {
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
        // The flush that started the run is the run's set-up, not a flush
        // in the middle of it.
        bool started = maybe_start(dev, t, packet[0]);
        if (packet[0] != TIOCPKT_DATA) {
            if (!started && !handle_status(dev, t, packet[0]))
                return read_tty_gone;
            continue;
        }
        requests_take(t.requests, packet + 1, size_t(n) - 1);
    }
}

// A new tty of the device's own, nobody's yet, or nullptr with the reason
// in `why`.
tty_state *open_tty(device &dev, std::string &why)
{
    dev.ttys.emplace_back();
    tty_state &t = dev.ttys.back();
    if (!open_device_pty(t.pty, why)) {
        dev.ttys.pop_back();
        return nullptr;
    }
    t.box.piece_gap_us = int64_t(dev.options.piece_gap_ms) * 1000;
    t.box.line_rate = dev.options.line_rate;
    t.box.tty = t.name();
    return &t;
}

// A fresh tty behind the path, in place of the one a run has taken: a
// spare if there is one, for making a tty costs more than a run's whole
// answer (the kernel sets up both ends and their buffers), and a new one
// otherwise. When none can be made (the device is out of descriptors, the
// system out of ptys), the path is taken away rather than left leading
// to a tty that a run has, the runs going on are served, and the device
// tries again when a tty closes or after a while. False only when the
// link cannot be pointed; the reason is on standard error.
bool lead_path_to_fresh(device &dev)
{
    std::string why;
    tty_state *t = nullptr;
    if (!dev.spares.empty()) {
        t = dev.spares.back();
        dev.spares.pop_back();
    } else {
        t = open_tty(dev, why);
    }
    if (t == nullptr) {
        if (!dev.announced) {
            fprintf(stderr, "sysquery-emulator: %s\n", why.c_str());
            return false;
        }
        if (dev.fresh_retry_at_us < 0) {
            log_event(dev.log, event_error, nullptr,
                      "no fresh tty can be made (%s): %s is taken away "
                      "until one can", why.c_str(), dev.link_path.c_str());
            remove_link(dev.link_path, dev.linked_to);
            dev.linked_to.clear();
        }
        dev.fresh_retry_at_us = now_us() + fresh_retry_us;
        return true;
    }
    if (!point_link(dev.link_path, t->pty.path, dev.linked_to)) {
        close_tty(dev, *t);
        return false;
    }
    dev.linked_to = t->pty.path;
    dev.fresh = t;
    dev.fresh_retry_at_us = -1;
    watch_fresh(dev);
    log_event(dev.log, event_ready, t->name(), "ready behind %s",
              dev.link_path.c_str());
    return true;
}

// The spares are made while no run is going on, and only for runs that
// may come after the one that the fresh tty waits for. Programs started
// together each open the path a few microseconds apart: a spare per
// program lets the path move on to the next at once every time.
void make_spares_when_idle(device &dev)
{
    size_t wanted = spare_count;
    if (dev.options.runs > 0) {
        long after_fresh = dev.options.runs - dev.runs_done - 1;
        wanted = after_fresh < 0 ? 0 : std::min(wanted, size_t(after_fresh));
    }
    if (dev.fresh == nullptr || dev.spares.size() >= wanted)
        return;
    for (const tty_state &t : dev.ttys)
        if (t.started)
            return;
    std::string why;
    while (dev.spares.size() < wanted) {
        tty_state *t = open_tty(dev, why);
        if (t == nullptr)
            return; // the next runs make their own
        dev.spares.push_back(t);
    }
}

// The given tty (--tty), which serves every run, and the link to it if
// one was asked for.
bool open_given(device &dev)
{
    dev.ttys.emplace_back();
    tty_state &t = dev.ttys.back();
    if (!open_given_tty(t.pty, dev.options.tty_path)) {
        dev.ttys.pop_back();
        return false;
    }
    t.started = true;
    t.box.piece_gap_us = int64_t(dev.options.piece_gap_ms) * 1000;
    t.box.line_rate = dev.options.line_rate;
    t.box.tty = t.name();
    if (!dev.link_path.empty()) {
        if (!point_link(dev.link_path, t.pty.path))
            return false;
        dev.linked_to = t.pty.path;
    }
    log_event(dev.log, event_ready, t.name(), "tty %s", t.name());
    return true;
}

// Whoever started the emulator reads this line and goes straight to the
// path: the tty behind it is ready by now. A reader that has stopped
// reading misses it rather than stopping the device. In the background
// the first line goes to the command that waits for it, and no later one
// goes anywhere.
void announce(device &dev)
{
    std::string line = (dev.options.tty_path.empty() ? dev.link_path
                                                     : dev.options.tty_path)
                       + "\n";
    if (dev.options.background && !dev.announced) {
        hand_over_announcement(line);
    } else if (!dev.options.background) {
        size_t taken = 0;
        write_without_waiting(STDOUT_FILENO, line.data(), line.size(), taken);
    }
    dev.announce = false;
    dev.announced = true;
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
        if (t.started)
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
            if (dev.rec_target) {
                // Closed at once, the tty would throw away what the tool
                // has not read yet, and what the line has not carried.
                recorder_end(rec, now, "the device hung up");
                dev.rec_target->follow_hang_up_by_us = now + last_close_wait_us;
                dev.rec_target = nullptr;
                return device_more;
            }
            return device_hung_up;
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

// The device loop, until the device ends.
device_end serve(device &dev, int signal_fd)
{
    const emulator_options &options = dev.options;
    event_log &log = dev.log;
    std::vector<struct pollfd> fds;
    for (;;) {
        bool failed = false;
        int64_t now = now_us();
        for (auto it = dev.ttys.begin(); it != dev.ttys.end();) {
            tty_state &t = *it++;
            if (t.hang_up_at_us >= 0) {
                if (now_us() >= t.hang_up_at_us)
                    close_tty(dev, t);
                continue;
            }
            end_runs(dev, t, outbox_send(t.box, t.pty.master, log, failed), "");
            if (t.follow_hang_up_by_us >= 0) {
                follow_device_hang_up(dev, t, now_us());
                continue;
            }
            if (t.box.hang_up_due) {
                hang_up_as_recorded(dev, t, now_us());
                continue;
            }
            end_runs(dev, t, outbox_drop_stale(t.box, now_us(), log), "");
            if (replay_played_through(t.replay) && t.box.queue.empty())
                replay_played(dev, t);
            // Requests that waited for room go on; this may close `t`.
            if (t.paused && !outbox_full(t.box)
                && handle_tty(dev, t, 0) == read_failed)
                failed = true;
        }
        if (failed) {
            log_flush(log);
            return device_failed;
        }
        if (dev.recorded_device_gone && !following_device_hang_up(dev)) {
            log_flush(log);
            return device_runs_done;
        }
        if (finished(dev, now)) {
            log_flush(log);
            return device_runs_done;
        }
        // The next run's tty is there before this loop waits again, so
        // before any answer of the run that took the last one has gone
        // out in full: a program that starts after a run has ended finds
        // the path leading to a fresh tty.
        if (options.tty_path.empty() && !runs_complete(dev)) {
            if (dev.fresh == nullptr
                && (dev.fresh_retry_at_us < 0 || dev.fresh_retry_at_us <= now)
                && !lead_path_to_fresh(dev)) {
                log_flush(log);
                return device_failed;
            }
            make_spares_when_idle(dev);
        }
        if (dev.announce && !runs_complete(dev) && dev.fresh_retry_at_us < 0)
            announce(dev);
        log_flush(log);

        fds.assign(1, {signal_fd, POLLIN, 0});
        fds.push_back({dev.open_watch, POLLIN, 0});
        int64_t wake_at = earlier(dev.linger_until_us, dev.fresh_retry_at_us);
        // A log that waits for its reader is offered again now and then.
        if (!log.pending.empty())
            wake_at = earlier(wake_at, now + stuck_retry_us);
        for (const tty_state &t : dev.ttys) {
            bool want_writable = false;
            int64_t due = -1;
            outbox_wait(t.box, now, want_writable, due);
            if (t.hang_up_at_us >= 0)
                due = earlier(due, t.hang_up_at_us);
            // Nothing tells the device when the tool has read its tty.
            if (t.follow_hang_up_by_us >= 0)
                due = earlier(due, std::min(now + follow_hang_up_poll_us,
                                            t.follow_hang_up_by_us));
            bool unserved = t.hang_up_at_us >= 0 || t.follow_hang_up_by_us >= 0;
            short events = short((t.paused || unserved ? 0 : POLLIN)
                                 | (want_writable ? POLLOUT : 0));
            fds.push_back({t.pty.master, events, 0});
            wake_at = earlier(wake_at, due);
        }
        const size_t ttys_end = fds.size();
        if (dev.rec && !dev.recorded_device_gone) {
            // What the device sends waits in the kernel while its run's
            // tty has as many answers waiting as it may.
            bool room = dev.rec_target == nullptr || !outbox_full(dev.rec_target->box);
            fds.push_back({dev.rec->device,
                           short((room ? POLLIN : 0)
                                 | (dev.rec->to_device.empty() ? 0 : POLLOUT)),
                           0});
        }
        struct timespec timeout = us_to_timespec(wake_at - now);
        if (ppoll(fds.data(), fds.size(), wake_at >= 0 ? &timeout : nullptr,
                  nullptr) < 0) {
            if (errno == EINTR)
                continue;
            log_event(log, event_error, nullptr, "poll failed: %s", strerror(errno));
            log_flush(log);
            return device_failed;
        }
        if (fds[0].revents & POLLIN)
            return device_signalled;
        if ((fds[1].revents & POLLIN) && !handle_opens(dev)) {
            log_flush(log);
            return device_failed;
        }
        // Handling a tty may close it, and only it, and a hang-up may add
        // a fresh one at the end, which was not polled.
        size_t k = 2;
        for (auto it = dev.ttys.begin(); it != dev.ttys.end() && k < ttys_end; ++k) {
            tty_state &t = *it++;
            short events = fds[k].revents;
            if (!(events & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
                continue;
            if (t.hang_up_at_us >= 0) {
                log_event(log, event_closed, t.name(), "every program has closed the tty");
                close_tty(dev, t);
                continue;
            }
            if (t.follow_hang_up_by_us >= 0) {
                log_event(log, event_closed, t.name(), "every program has closed the tty");
                if (!dev.replayed) // a replayed run ended at the hang-up
                    end_runs(dev, t, 1, " (the device hung up)");
                close_tty(dev, t);
                continue;
            }
            if (handle_tty(dev, t, events) == read_failed) {
                log_flush(log);
                return device_failed;
            }
        }
        if (dev.rec && !dev.recorded_device_gone && fds.back().revents != 0) {
            if ((fds.back().revents & POLLOUT) && !recorder_send(*dev.rec)) {
                log_event(log, event_error, dev.rec->device_path.c_str(),
                          "write to the device failed: %s", strerror(errno));
                log_flush(log);
                return device_failed;
            }
            device_outcome outcome = handle_recorded_device(dev, fds.back().revents);
            if (outcome != device_more) {
                log_flush(log);
                return outcome == device_hung_up ? device_runs_done : device_failed;
            }
        }
    }
}

device_end serve_device(const emulator_options &options,
                        const std::string &link_path, int signal_fd,
                        event_log &log, std::string &linked_to,
                        const recording *replayed, recorder *rec)
{
    device dev{options, link_path, log, linked_to};
    dev.replayed = replayed;
    // Without --loop or --runs the recorded runs are played once each.
    dev.replay_to_the_end = replayed && !options.loop && options.runs == 0;
    dev.rec = rec;
    if (options.flood > 0) {
        static const char pattern[] = "0123456789abcdefghijklmnopqrstuvwxyz";
        dev.flood_bytes.resize(size_t(options.flood));
        for (size_t i = 0; i < dev.flood_bytes.size(); ++i)
            dev.flood_bytes[i] = pattern[i % (sizeof pattern - 1)];
    }
    if (!options.tty_path.empty() && !open_given(dev)) {
        log_flush(log);
        return device_failed;
    }
    if (options.tty_path.empty())
        dev.open_watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    device_end end = serve(dev, signal_fd);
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
    recording replayed;
    if (!options.replay_path.empty()) {
        if (!load_recording(options.replay_path, options.replay_speed, replayed))
            return device_failed;
    }
    recorder rec;
    if (!options.record_path.empty()
        && !recorder_open(rec, options.record_path, options.through_path)) {
        recorder_close(rec, now_us());
        return device_failed;
    }
    device_end end = serve_device(options, link_path, signal_fd, log, linked_to,
                                  options.replay_path.empty() ? nullptr : &replayed,
                                  options.record_path.empty() ? nullptr : &rec);
    if (!options.record_path.empty() && !recorder_close(rec, now_us()))
        end = device_failed;
    return end;
}
