// protocol_header: src/protocol.h's values, for protocol_test.cpp.
#include "protocol_values.h"

#include "protocol.h"

namespace protocol_header {

std::string version_request() { return ::version_request; }
std::string hash_request() { return ::hash_request; }
uint32_t reply_capacity() { return ::reply_capacity; }
int read_timer_tenths() { return ::read_timer_tenths; }
int silence_budget_reads() { return ::silence_budget_reads; }
int64_t silence_budget_us() { return ::silence_budget_us; }
std::string default_version_reply_sent() { return std::string(::default_version_reply) + "\n"; }
std::string default_hash_reply_sent() { return std::string(::default_hash_reply) + "\n"; }

} // namespace protocol_header
