// The emulator's numbers on its command line, in-process: each bound the
// manual states is taken, and a step past it is refused.
#include "options.h"

#include <getopt.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Parses `args` after the program's name, as a fresh command would.
parse_result parse(std::vector<std::string> args, emulator_options &options)
{
    // getopt_long takes the first element for the program's name and reads options from the
    // second, so without this the first option would be skipped. `args` is a copy; the caller's
    // list stays as it was.
    args.insert(args.begin(), "sysquery-emulator");
    // These pointers lead into the strings of `args`, which must neither grow nor be reassigned
    // from here until the parse is done.
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(&arg[0]);
    // The list ends in a null pointer as main's does, and the count handed on leaves it out: two
    // arguments make argc 3.
    argv.push_back(nullptr);
    optind = 0; // getopt_long starts over
    // A refusal writes its message to standard error; capturing keeps it out of the test's output.
    // Each capture has to be ended before the next one starts.
    testing::internal::CaptureStderr();
    parse_result result = parse_options(int(argv.size() - 1), argv.data(), options);
    testing::internal::GetCapturedStderr();
    return result;
}

// The values are kept as text, so that the parser does the whole conversion, fractions and minus
// signs included.
struct bound {
    const char *option;
    const char *lowest, *below;   // the least value taken, and one less
    const char *highest, *above;  // the most taken, and one more
    std::vector<std::string> with; // what else the option needs
};

const bound bounds[] = {
    {"--delay", "0", "-1", "3600000", "3600001", {}},
    {"--piece-gap", "0", "-1", "3600000", "3600001", {}},
    {"--pieces", "1", "0", "1000000", "1000001", {}},
    {"--hangup-after", "1", "0", "1000000", "1000001", {}},
    {"--runs", "1", "0", "1000000", "1000001", {}},
    {"--flood", "1", "0", "16777216", "16777217", {}},
    {"--line-rate", "50", "49", "4000000", "4000001", {}},
    {"--replay-speed", "0.01", "0.0099", "100", "100.01", {"--replay", "rec.tsv"}},
};

void PrintTo(const bound &b, std::ostream *out) { *out << b.option; }

class OptionBound : public testing::TestWithParam<bound> {};

TEST_P(OptionBound, IsTakenAtItsEndsAndRefusedAStepPast)
{
    const bound &b = GetParam();
    for (const char *taken : {b.lowest, b.highest}) {
        std::vector<std::string> args = b.with;
        args.insert(args.end(), {b.option, taken});
        emulator_options options;
        EXPECT_EQ(parse(args, options), parse_ok) << b.option << " " << taken;
    }
    for (const char *refused : {b.below, b.above}) {
        std::vector<std::string> args = b.with;
        args.insert(args.end(), {b.option, refused});
        emulator_options options;
        EXPECT_EQ(parse(args, options), parse_error) << b.option << " " << refused;
    }
}

// Test names may not hold dashes, so they are left out: "--piece-gap" gives "piecegap". Two
// options must not become the same name this way.
INSTANTIATE_TEST_SUITE_P(Numbers, OptionBound, testing::ValuesIn(bounds),
                         [](const testing::TestParamInfo<bound> &info) {
                             std::string name;
                             for (const char *c = info.param.option; *c; ++c)
                                 if (*c != '-')
                                     name += *c;
                             return name;
                         });

TEST(OptionValues, AreTheOnesGivenInTheUnitsTheManualSays)
{
    emulator_options options;
    ASSERT_EQ(parse({"--delay", "250", "--piece-gap", "7", "--pieces", "3",
                     "--line-rate", "9600"},
                    options),
              parse_ok);
    EXPECT_EQ(options.delay_ms, 250);
    EXPECT_EQ(options.piece_gap_ms, 7);
    EXPECT_EQ(options.pieces, 3);
    EXPECT_EQ(options.line_rate, 9600);
    emulator_options replaying;
    ASSERT_EQ(parse({"--replay", "rec.tsv", "--replay-speed", "0.5"}, replaying), parse_ok);
    EXPECT_DOUBLE_EQ(replaying.replay_speed, 0.5);
}

TEST(OptionValues, DefaultToThePiecesGapAndRepliesTheManualSays)
{
    emulator_options options;
    ASSERT_EQ(parse({}, options), parse_ok);
    EXPECT_EQ(options.delay_ms, 0);
    EXPECT_EQ(options.pieces, 1);
    EXPECT_EQ(options.piece_gap_ms, 100);
    // Zero lies below the 50 that --line-rate takes, so it can only mean that no rate was given.
    EXPECT_EQ(options.line_rate, 0);
    EXPECT_DOUBLE_EQ(options.replay_speed, 1);
}

} // namespace
