// Where answers come from: the replies and behaviours the options give, a
// recording played back (--replay), or a real device recorded through
// (--record). The loop frames a request and asks the source of the run;
// the source either says why it does not answer, or answers through the
// tty's outbox (or, for a real device, sends the request on: its answer
// comes back later, read by read).
#ifndef SYSQUERY_EMULATOR_ANSWERS_H
#define SYSQUERY_EMULATOR_ANSWERS_H

#include "device_state.h"

#include <cstddef>
#include <cstdint>
#include <string>

// One request line as the loop read it.
struct answer_request {
    const char *line;   // its line feed included in `length`
    size_t length;
    size_t shown;       // the line less its line feed, as the log shows it
    request_kind kind;
    int64_t at_us;      // its line in the log: answers are timed from it
};

struct answer_source {
    virtual ~answer_source() = default;
    // A run began on `t` at `now`.
    virtual void run_begins(device &, tty_state &, int64_t) {}
    // Whether the source holds this very request on `t` (a recording
    // does): it is then played, whatever a second program would show by
    // it. Called once for every request, first.
    virtual bool holds(device &, tty_state &, const answer_request &) { return false; }
    // nullptr when the source answers `request` on `t`, else why not.
    // Called once for every request, before answer.
    virtual const char *why_unanswered(tty_state &t, const answer_request &request) = 0;
    // Answers `request`, which why_unanswered has let through.
    virtual void answer(device &dev, tty_state &t, const answer_request &request) = 0;
    // Whether a request that gets no answer still ends its run in turn
    // behind what is queued (a recorded device's runs end with their tty).
    virtual bool queues_run_ends() const { return true; }
    // What was sent on `t` this turn has gone out, or `t` is closing.
    virtual void sent(tty_state &, bool /* closing */) {}
    // How many runs are left to play, for a source that ends the runs
    // itself; -1 for one that does not (the runs end at --runs, or never).
    virtual long runs_left() const { return -1; }
};

// The replies and behaviours of the options.
struct configured_answers final : answer_source {
    explicit configured_answers(const emulator_options &options);
    const char *why_unanswered(tty_state &t, const answer_request &request) override;
    void answer(device &dev, tty_state &t, const answer_request &request) override;

    const emulator_options &options;
    std::string flood_bytes{}; // --flood: held once for every answer
};

// A recording: each run plays the next recorded run, each request its
// recorded pieces after their recorded pauses.
// The recorded run is taken when the tty's run begins, so that a run that
// holds several of the tool's, or none, plays as it was recorded. Without
// --runs and --loop the runs end once every recorded run has been played:
// played through, or its tty closed or hung up.
struct replayed_answers final : answer_source {
    replayed_answers(const emulator_options &options, const recording &played);
    void run_begins(device &dev, tty_state &t, int64_t now) override;
    bool holds(device &dev, tty_state &t, const answer_request &request) override;
    const char *why_unanswered(tty_state &t, const answer_request &request) override;
    void answer(device &dev, tty_state &t, const answer_request &request) override;
    void sent(tty_state &t, bool closing) override;
    long runs_left() const override;

    const emulator_options &options;
    const recording &played;
    bool to_the_end = false; // the runs end once every recorded run is played
    long runs_begun = 0;
    long runs_played = 0;
};

// A real device (--record --through): every request goes on to it.
struct recorded_answers final : answer_source {
    explicit recorded_answers(recorder &rec);
    const char *why_unanswered(tty_state &t, const answer_request &request) override;
    void answer(device &dev, tty_state &t, const answer_request &request) override;
    bool queues_run_ends() const override { return false; }

    recorder &rec;
};

// Why the options leave a request of a run unanswered, or nullptr.
const char *behaviour_leaves_unanswered(const emulator_options &options,
                                        long request_number);

#endif
