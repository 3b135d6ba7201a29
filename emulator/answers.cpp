// The three answer sources: the options' replies, a recording played, a
// real device recorded through.
#include "answers.h"

#include "clock.h"
#include "recorder.h"

#include <cerrno>
#include <cstring>

const char *behaviour_leaves_unanswered(const emulator_options &options,
                                        long request_number)
{
    if (options.silent)
        return "silent";
    if (options.answer_first && request_number > 1)
        return "only the first request of a run is answered";
    return nullptr;
}

configured_answers::configured_answers(const emulator_options &given)
    : options(given)
{
    if (options.flood <= 0)
        return;
    static const char pattern[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    flood_bytes.resize(size_t(options.flood));
    for (size_t i = 0; i < flood_bytes.size(); ++i)
        flood_bytes[i] = pattern[i % (sizeof pattern - 1)];
}

const char *configured_answers::why_unanswered(tty_state &t,
                                               const answer_request &request)
{
    switch (request.kind) {
    case version_kind:
    case hash_kind:
        return behaviour_leaves_unanswered(options, t.run.request_number);
    case other_kind:
        return "not a request this device knows";
    }
    return "not a request this device knows";
}

void configured_answers::answer(device &, tty_state &t, const answer_request &request)
{
    const std::string *reply = nullptr;
    switch (request.kind) {
    case version_kind: reply = &options.version_reply; break;
    case hash_kind: reply = &options.hash_reply; break;
    case other_kind: return; // never let through
    }
    if (options.flood > 0)
        reply = &flood_bytes;
    outbox_add(t.box, *reply, options.pieces,
               request.at_us + int64_t(options.delay_ms) * 1000,
               request.kind == hash_kind);
}

replayed_answers::replayed_answers(const emulator_options &given,
                                   const recording &recorded)
    : options(given), played(recorded), to_the_end(!given.loop && given.runs == 0)
{
}

// The tty's recorded run has been played, to its end or as far as the
// tty went; each tty's run counts once.
void replayed_answers::sent(tty_state &t, bool closing)
{
    if (t.replay.run == nullptr || t.replay_played)
        return;
    if (!closing && !(replay_played_through(t.replay) && t.box.queue.empty()))
        return;
    t.replay_played = true;
    ++runs_played;
}

long replayed_answers::runs_left() const
{
    if (!to_the_end)
        return -1;
    long left = long(played.runs.size()) - runs_played;
    return left > 0 ? left : 0;
}

// A recorded hang-up before the run's first request comes at its time
// from the start.
void replayed_answers::run_begins(device &, tty_state &t, int64_t now)
{
    sent(t, true);
    t.replay = replay_run(played, runs_begun++, options.loop);
    t.replay_played = false;
    const recorded_answer *opening = replay_opening(t.replay);
    if (opening == nullptr)
        return;
    t.replay_hang_up_pause_us = opening->hang_up_pause_us; // nothing sent before it
    outbox_add_recorded(t.box, opening->bytes, opening->piece_ends, opening->pauses_us,
                        opening->hang_up_pause_us, now, false);
}

// A given tty shows no run begin: its runs go on in the recorded run
// while it holds their requests, and take the next where it does not.
bool replayed_answers::holds(device &dev, tty_state &t, const answer_request &request)
{
    if (!t.pty.own_pty && t.run.requests_in_run == 0
        && !replay_holds(t.replay, request.line, request.shown))
        run_begins(dev, t, now_us());
    t.recorded = replay_answer(t.replay, request.line, request.shown);
    return t.recorded != nullptr;
}

const char *replayed_answers::why_unanswered(tty_state &t, const answer_request &)
{
    if (t.recorded == nullptr)
        return t.replay.run ? "the recording has no answer for it"
                            : "the recording's runs have all been played";
    if (t.recorded->piece_ends.empty() && !t.recorded->hangs_up())
        return "the device was silent here when it was recorded";
    return behaviour_leaves_unanswered(options, t.run.request_number);
}

void replayed_answers::answer(device &, tty_state &t, const answer_request &request)
{
    const recorded_answer &recorded = *t.recorded;
    // Its pieces are written after what waits before them; with none, the
    // last write may be that of an answer still waiting.
    if (recorded.hangs_up())
        t.replay_hang_up_pause_us = !recorded.piece_ends.empty() || t.box.queue.empty()
                                        ? recorded.hang_up_pause_us
                                        : 0;
    outbox_add_recorded(t.box, recorded.bytes, recorded.piece_ends, recorded.pauses_us,
                        recorded.hang_up_pause_us, request.at_us,
                        request.kind == hash_kind);
}

recorded_answers::recorded_answers(recorder &recording) : rec(recording) {}

const char *recorded_answers::why_unanswered(tty_state &, const answer_request &)
{
    return nullptr;
}

// Sent on whoever asks; the device's bytes go to the run that began last.
void recorded_answers::answer(device &dev, tty_state &t, const answer_request &request)
{
    int fd = borrow_slave(t);
    recorder_follow_line(rec, request.at_us, fd);
    put_slave(t, fd);
    if (dev.rec_target == &t)
        recorder_request(rec, request.at_us, request.line, request.length,
                         request.shown);
    else
        rec.to_device.append(request.line, request.length);
    if (!recorder_send(rec))
        log_event(dev.log, event_error, rec.device_path.c_str(),
                  "write to the device failed: %s", strerror(errno));
}
