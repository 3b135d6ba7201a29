// The protocol the code is built with (src/protocol.h) against the one
// the tests expect (support/line_bytes.h): a change to either alone fails
// here first, with both values side by side, before the tests that meet
// it on the line.
#include "protocol_values.h"
#include "support/line_bytes.h"

#include <gtest/gtest.h>

namespace {

TEST(Protocol, RequestLinesAreTheOnesTheTestsExpect)
{
    EXPECT_EQ(protocol_header::version_request(), version_request);
    EXPECT_EQ(protocol_header::hash_request(), hash_request);
}

TEST(Protocol, ReplyCapacityIsTheOneTheTestsExpect)
{
    EXPECT_EQ(protocol_header::reply_capacity(), reply_capacity_bytes);
}

TEST(Protocol, SilenceIsWaitedForAsLongAsTheTestsExpect)
{
    EXPECT_EQ(protocol_header::read_timer_tenths(), read_timer_tenths);
    EXPECT_EQ(protocol_header::silence_budget_reads(), silence_budget_reads);
    EXPECT_DOUBLE_EQ(protocol_header::silence_budget_us() / 1e6, silent_reply_seconds);
}

TEST(Protocol, EmulatorDefaultRepliesAreTheOnesTheTestsExpect)
{
    EXPECT_EQ(protocol_header::default_version_reply_sent(), default_version_reply);
    EXPECT_EQ(protocol_header::default_hash_reply_sent(), default_hash_reply);
}

} // namespace
