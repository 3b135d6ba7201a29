// The device protocol's values as src/protocol.h gives them to the code,
// handed to the tests through plain functions so that a test can hold
// them against its own expectations (support/line_bytes.h) without both
// sets of names in one file.
#pragma once

#include <cstdint>
#include <string>

namespace protocol_header {

std::string version_request();
std::string hash_request();
uint32_t reply_capacity();
int read_timer_tenths();
int silence_budget_reads();
int64_t silence_budget_us();
// With the line feed the emulator adds after each.
std::string default_version_reply_sent();
std::string default_hash_reply_sent();

} // namespace protocol_header
