// The rules of a tty, in-process: what each thing a program does there
// means, at the time the test says, with nothing but the rules running.
#include "tty_phase.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr int64_t start_us = 1000000000;

// Plays a program on one tty at times of the test's own.
struct program_on_tty {
    tty_run run{};
    int64_t now = start_us;
    tty_facts facts{};

    tty_decision event(tty_event_kind kind, request_kind request = other_kind)
    {
        tty_event e{kind, now, request, facts};
        return tty_on_event(run, e);
    }
    tty_decision opens() { return event(tty_event_kind::opened); }
    tty_decision sets_up() { return event(tty_event_kind::flushed); }
    tty_decision asks(request_kind kind) { return event(tty_event_kind::request, kind); }
    tty_decision closes() { return event(tty_event_kind::closed); }
    tty_decision timer() { return event(tty_event_kind::timer); }
    // A run as sysquery makes it: set-up, version, hash.
    void runs_a_run()
    {
        sets_up();
        asks(version_kind);
        asks(hash_kind);
    }
};

TEST(TtyRules, ARunIsASetUpThenTheVersionThenTheHashRequest)
{
    program_on_tty tty;
    EXPECT_EQ(tty.opens().action, tty_action::let_go);
    EXPECT_EQ(tty.run.phase, tty_phase::opened);
    EXPECT_EQ(tty.sets_up().action, tty_action::start_run);
    EXPECT_EQ(tty.run.phase, tty_phase::set_up);
    EXPECT_EQ(tty.asks(version_kind).action, tty_action::serve_request);
    EXPECT_EQ(tty.run.phase, tty_phase::in_run);
    EXPECT_EQ(tty.run.request_number, 1);
    EXPECT_EQ(tty.asks(hash_kind).action, tty_action::serve_request);
    EXPECT_EQ(tty.run.request_number, 2);
    EXPECT_EQ(tty.run.phase, tty_phase::between_runs);
}

TEST(TtyRules, BytesBeforeAnySetUpStartTheRunToo)
{
    program_on_tty tty;
    EXPECT_EQ(tty.event(tty_event_kind::bytes).action, tty_action::start_run);
    EXPECT_EQ(tty.run.set_ups, 0);
    EXPECT_EQ(tty.event(tty_event_kind::bytes).action, tty_action::nothing);
}

TEST(TtyRules, AProgramThatKeepsItsTtyMakesRunAfterRunOnItSetUpOnceOrNever)
{
    for (bool set_up : {false, true}) {
        program_on_tty tty;
        if (set_up)
            tty.sets_up();
        for (int run = 0; run < 5; ++run) {
            EXPECT_EQ(tty.asks(version_kind).action, tty_action::serve_request);
            EXPECT_EQ(tty.asks(hash_kind).action, tty_action::serve_request);
        }
        EXPECT_EQ(tty.run.phase, tty_phase::between_runs);
    }
}

// Each sign of a second program, shown by what the two do.
struct sharing_case {
    const char *name;
    void (*plays)(program_on_tty &tty);
    tty_event_kind shown_by;
    request_kind request;
    const char *sign;
    long runs_ended; // with nothing queued
};

const sharing_case sharing_cases[] = {
    {"SetsUpInTheMiddleOfARun",
     [](program_on_tty &t) { t.sets_up(); t.asks(version_kind); },
     tty_event_kind::flushed, other_kind,
     "the input was flushed after the tty's first request", 2},
    {"SetsUpOnceTheFirstHasRunItsRun",
     [](program_on_tty &t) { t.runs_a_run(); },
     tty_event_kind::flushed, other_kind,
     "the input was flushed after the tty's first request", 1},
    {"AsksForTheVersionInTheFirstsRun",
     [](program_on_tty &t) { t.sets_up(); t.asks(version_kind); },
     tty_event_kind::request, version_kind,
     "a second version request came in one run", 2},
    {"SetUpBesideTheFirstAndAsksOnceItHasRunItsRun",
     [](program_on_tty &t) { t.sets_up(); t.sets_up(); t.asks(version_kind); t.asks(hash_kind); },
     tty_event_kind::request, version_kind,
     "a second run began on a tty set up twice", 1},
    {"AsksBeforeTheFirstsHashAnswerHasGoneOut",
     [](program_on_tty &t) { t.runs_a_run(); t.facts.runs_queued = 1; },
     tty_event_kind::request, version_kind,
     "a run began before the last one's answer was read", 1},
    {"AsksBeforeTheFirstHasReadItsHashAnswer",
     [](program_on_tty &t) { t.runs_a_run(); t.facts.answer_unread = true; },
     tty_event_kind::request, version_kind,
     "a run began before the last one's answer was read", 1},
};

void PrintTo(const sharing_case &c, std::ostream *out) { *out << c.name; }

class SecondProgram : public testing::TestWithParam<sharing_case> {};

TEST_P(SecondProgram, IsFoundOutAndBothRunsEndWithTheTtyHungUpAfterThePause)
{
    const sharing_case &c = GetParam();
    program_on_tty tty;
    c.plays(tty);
    tty_decision d = tty.event(c.shown_by, c.request);
    ASSERT_EQ(d.action, tty_action::share_hang_up);
    EXPECT_STREQ(d.sign, c.sign);
    EXPECT_EQ(d.queued.count, tty.facts.runs_queued);
    EXPECT_EQ(d.cut.count, c.runs_ended);
    EXPECT_EQ(d.wake_at_us, tty.now + shared_hang_up_delay_us);
    EXPECT_EQ(tty.run.phase, tty_phase::shared);

    // Nothing more is read or answered there.
    EXPECT_EQ(tty.asks(hash_kind).action, tty_action::nothing);
    EXPECT_EQ(tty.sets_up().action, tty_action::nothing);
    // Up till the pause is over, and hung up the moment it is.
    tty.now = start_us + shared_hang_up_delay_us - 1;
    tty_decision early = tty.timer();
    EXPECT_EQ(early.action, tty_action::nothing);
    EXPECT_EQ(early.wake_at_us, start_us + shared_hang_up_delay_us);
    tty.now = start_us + shared_hang_up_delay_us;
    EXPECT_EQ(tty.timer().action, tty_action::close);
    EXPECT_EQ(tty.run.phase, tty_phase::closed);
}

TEST_P(SecondProgram, OnAGivenTtyIsNoSignAtAll)
{
    const sharing_case &c = GetParam();
    program_on_tty tty;
    tty.run = given_tty_run();
    tty.facts.own_pty = false;
    c.plays(tty);
    tty_decision d = tty.event(c.shown_by, c.request);
    EXPECT_NE(d.action, tty_action::share_hang_up);
}

INSTANTIATE_TEST_SUITE_P(Signs, SecondProgram, testing::ValuesIn(sharing_cases),
                         [](const testing::TestParamInfo<sharing_case> &info) {
                             return std::string(info.param.name);
                         });

TEST(TtyRules, EverySignOfSharingHasARowOfTheTable)
{
    std::vector<std::string> said;
    for (int i = 0; i < sharing_sign_count; ++i)
        said.push_back(sharing_signs[i].says);
    for (const sharing_case &c : sharing_cases)
        EXPECT_NE(std::find(said.begin(), said.end(), std::string(c.sign)), said.end())
            << c.sign;
}

TEST(TtyRules, ARunOnATtyKeptOpenIsNoSignOnceTheLastAnswerIsRead)
{
    program_on_tty tty;
    tty.runs_a_run();
    tty.facts.runs_queued = 0;
    tty.facts.answer_unread = false;
    EXPECT_EQ(tty.asks(version_kind).action, tty_action::serve_request);
}

TEST(TtyRules, APathOpenedAndClosedWithNothingDoneLeavesTheTtyAsGoodAsNew)
{
    program_on_tty tty;
    tty.opens();
    tty.facts.untouched = true;
    EXPECT_EQ(tty.closes().action, tty_action::keep_fresh);
    EXPECT_EQ(tty.run.phase, tty_phase::fresh);
    // And the next program to open it starts its run there.
    EXPECT_EQ(tty.opens().action, tty_action::let_go);
    EXPECT_EQ(tty.sets_up().action, tty_action::start_run);
}

TEST(TtyRules, APathOpenedAndSetWithoutAFlushIsClosedWhenLeft)
{
    program_on_tty tty;
    tty.opens();
    tty.facts.untouched = false;
    EXPECT_EQ(tty.closes().action, tty_action::close);
}

TEST(TtyRules, AHangUpThatAProgramOpeningTheTtyHasMadeStaleClosesNothing)
{
    for (auto plays : {+[](program_on_tty &t) { t.opens(); },
                       +[](program_on_tty &t) { t.sets_up(); t.asks(version_kind); },
                       +[](program_on_tty &t) { t.runs_a_run(); }}) {
        program_on_tty tty;
        plays(tty);
        tty_phase before = tty.run.phase;
        tty.facts.still_held = true;
        EXPECT_EQ(tty.closes().action, tty_action::nothing);
        EXPECT_EQ(tty.run.phase, before);
    }
}

TEST(TtyRules, EveryProgramGoneEndsTheRunCutOffAndThoseQueued)
{
    struct {
        void (*plays)(program_on_tty &);
        bool recording;
        long cut;
        const char *how;
    } cases[] = {
        {[](program_on_tty &t) { t.sets_up(); }, false, 0, ""},
        {[](program_on_tty &t) { t.sets_up(); t.asks(version_kind); }, false, 1,
         " (closed before its hash request)"},
        {[](program_on_tty &t) { t.runs_a_run(); }, false, 0, ""},
        {[](program_on_tty &t) { t.runs_a_run(); }, true, 1, " (the tool closed its tty)"},
    };
    for (const auto &c : cases) {
        program_on_tty tty;
        c.plays(tty);
        tty.facts.runs_queued = 2;
        tty.facts.recording = c.recording;
        tty_decision d = tty.closes();
        EXPECT_EQ(d.action, tty_action::close);
        EXPECT_EQ(d.queued.count, 2);
        EXPECT_EQ(d.cut.count, c.cut);
        EXPECT_STREQ(d.cut.how, c.how);
    }
}

TEST(TtyRules, HangUpAfterEndsTheRunOnTheRequestItHangsUpOn)
{
    program_on_tty tty;
    tty.sets_up();
    tty.facts.hang_up_now = true;
    tty.facts.runs_queued = 1;
    tty_decision d = tty.asks(version_kind);
    EXPECT_EQ(d.action, tty_action::hang_up);
    EXPECT_EQ(d.queued.count, 1);
    EXPECT_EQ(d.cut.count, 1);
    EXPECT_EQ(tty.run.phase, tty_phase::closed);
}

TEST(TtyRules, ARecordedHangUpEndsARunThatItsHashRequestHasNotEnded)
{
    for (bool in_run : {false, true}) {
        program_on_tty tty;
        tty.sets_up();
        tty.asks(version_kind);
        if (!in_run)
            tty.asks(hash_kind);
        tty.facts.runs_queued = 1;
        tty_decision d = tty.event(tty_event_kind::answer_hung_up);
        EXPECT_EQ(d.action, tty_action::follow);
        EXPECT_EQ(d.queued.count, 1);
        EXPECT_EQ(d.cut.count, in_run ? 1 : 0);
        EXPECT_EQ(tty.run.phase, tty_phase::following_hang_up);
        // It goes once what came before is read, and no run ends again.
        tty_decision read = tty.event(tty_event_kind::followed_out);
        EXPECT_EQ(read.action, tty_action::hang_up);
        EXPECT_EQ(read.cut.count, 0);
    }
    program_on_tty closed_first;
    closed_first.sets_up();
    closed_first.asks(version_kind);
    closed_first.event(tty_event_kind::answer_hung_up);
    tty_decision gone = closed_first.closes();
    EXPECT_EQ(gone.action, tty_action::close);
    EXPECT_EQ(gone.cut.count, 0);
    program_on_tty given;
    given.run = given_tty_run();
    given.facts.own_pty = false;
    given.asks(version_kind);
    EXPECT_EQ(given.event(tty_event_kind::answer_hung_up).action, tty_action::nothing);
}

TEST(TtyRules, TheDevicesHangUpIsFollowedOnceReadOrAfterTheLastCloseWait)
{
    program_on_tty tty;
    tty.sets_up();
    tty.asks(version_kind);
    EXPECT_EQ(tty.event(tty_event_kind::device_hung_up).wake_at_us,
              start_us + last_close_wait_us);
    EXPECT_EQ(tty.run.phase, tty_phase::following_hang_up);
    EXPECT_EQ(tty.asks(hash_kind).action, tty_action::nothing);
    tty.now = start_us + last_close_wait_us - 1;
    EXPECT_EQ(tty.timer().action, tty_action::nothing);
    tty.now = start_us + last_close_wait_us;
    tty_decision d = tty.timer();
    EXPECT_EQ(d.action, tty_action::close);
    EXPECT_EQ(d.cut.count, 1);

    program_on_tty read_early;
    read_early.sets_up();
    read_early.event(tty_event_kind::device_hung_up);
    EXPECT_EQ(read_early.event(tty_event_kind::followed_out).action, tty_action::close);
}

TEST(TtyRules, WhileADeviceIsRecordedOnlyAFlushAfterARequestShowsASecondProgram)
{
    program_on_tty tty;
    tty.facts.runs_end_with_tty = true;
    tty.sets_up();
    EXPECT_EQ(tty.asks(version_kind).action, tty_action::serve_request);
    EXPECT_EQ(tty.asks(version_kind).action, tty_action::serve_request);
    EXPECT_EQ(tty.asks(hash_kind).action, tty_action::serve_request);
    EXPECT_EQ(tty.run.phase, tty_phase::in_run); // the run lasts till the tty closes
    tty.facts.answer_unread = true;
    EXPECT_EQ(tty.asks(version_kind).action, tty_action::serve_request);
    EXPECT_EQ(tty.sets_up().action, tty_action::share_hang_up);
}

TEST(TtyRules, ARequestTheRecordingHoldsIsPlayedThoughItWouldShowASecondProgram)
{
    program_on_tty tty;
    tty.sets_up();
    tty.asks(version_kind);
    tty.facts.request_recorded = true;
    EXPECT_EQ(tty.asks(version_kind).action, tty_action::serve_request);
    tty.facts.request_recorded = false;
    EXPECT_EQ(tty.asks(version_kind).action, tty_action::share_hang_up);
}

TEST(TtyRules, RunsEndAsTheLineTakesTheirLastAnswers)
{
    program_on_tty tty;
    tty.runs_a_run();
    tty.facts.runs_ended = 1;
    tty_decision d = tty.event(tty_event_kind::answers_taken);
    EXPECT_EQ(d.queued.count, 1);
    EXPECT_EQ(d.action, tty_action::nothing);
    EXPECT_EQ(tty.run.phase, tty_phase::between_runs);
}

TEST(TtyRules, EveryPhaseHasAName)
{
    for (tty_phase phase :
         {tty_phase::fresh, tty_phase::opened, tty_phase::set_up, tty_phase::in_run,
          tty_phase::between_runs, tty_phase::shared, tty_phase::following_hang_up,
          tty_phase::closed})
        EXPECT_STRNE(tty_phase_name(phase), "?");
}

} // namespace
