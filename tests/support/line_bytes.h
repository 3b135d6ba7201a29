// What the tests expect on the line, stated once for every test and apart
// from the code under test (src/protocol.h): a change to the protocol
// there shows here as failing tests until it is made here too, on
// purpose. The fuzz targets' models take their facts from here as well,
// and the build writes the driver test's expected output and its
// scripts' values from this file (tests/CMakeLists.txt), so keep each
// literal and number of the lines it reads in the form it has.
#pragma once

#include <cstddef>
#include <string>

// The request lines as a program sends them, line feed included.
inline const std::string version_request = "{\"system\":{\"get\":\"version\"}}\n";
inline const std::string hash_request = "{\"system\":{\"get\":\"hash\"}}\n";

// The same less the line feed: the text the device's log shows.
inline const std::string version_request_text =
    version_request.substr(0, version_request.size() - 1);
inline const std::string hash_request_text = hash_request.substr(0, hash_request.size() - 1);

// The emulated device's replies when it is given none, as it sends them:
// each with the line feed it adds.
inline const std::string default_version_reply = "{\"system\":{\"version\":\"2.4.1\"}}\n";
inline const std::string default_hash_reply =
    "{\"system\":{\"hash\":\"3ce56a02f02db38924bbfc966ed321c1bd327e73\"}}\n";

// A default reply as the device's log shows it, its line feed escaped.
inline std::string reply_as_logged(const std::string &reply)
{
    return reply.substr(0, reply.size() - 1) + "\\n";
}

// The most bytes of one reply the tool prints.
constexpr size_t reply_capacity_bytes = 4096;

// A read of the line waits this long for its first byte (0.2 s), and a
// reply ends at the silence budget's last empty read.
constexpr int read_timer_tenths = 2;
constexpr int silence_budget_reads = 5;
constexpr double read_timer_seconds = read_timer_tenths / 10.0;
// How long a silent device is waited for, per reply (1 s).
constexpr double silent_reply_seconds = silence_budget_reads * read_timer_seconds;

// The least time `replies` silent replies take: each the whole budget,
// less half a read timer (0.1 s), for a kernel that ends a timed read on
// its own clock's tick rather than to the microsecond.
constexpr double least_silent_seconds(int replies)
{
    return replies * (silent_reply_seconds - read_timer_seconds / 2);
}
