// The device protocol: the two requests the tool sends, how long it
// listens for each reply, and what the emulated device answers when it is
// told nothing else. Constants only, nothing to construct or to link: the
// tool, the line code, the emulator, the inventory and the benchmark's
// programs include this file, and the build reads the same values out of
// it for the scripts and the Python programs (cmake/protocol_facts.cmake
// writes protocol.sh and protocol.py into the build folder). That reading
// is a plain match of each line: keep every value on the line of its name,
// a text as one string literal whose only escapes are \" \\ and a final \n.
#ifndef SYSQUERY_PROTOCOL_H
#define SYSQUERY_PROTOCOL_H

#include <cstdint>

// The request lines, each with the line feed that ends it on the line.
constexpr char version_request[] = "{\"system\":{\"get\":\"version\"}}\n";
constexpr char hash_request[] = "{\"system\":{\"get\":\"hash\"}}\n";

// The most bytes of one reply the tool keeps: a reply that fills them ends
// there, and what follows stays on the line.
constexpr uint32_t reply_capacity = 4096;

// The line's read timer, in tenths of a second (VTIME): a read that sees
// no byte within 0.2 s of its call returns 0, an empty read.
constexpr uint8_t read_timer_tenths = 2;
// A reply's silence budget: this many empty reads in one reply, counted
// across the wait for its first byte and every pause.
constexpr int silence_budget_reads = 5;
// What the budget comes to: the longest a reply waits in silence, each
// empty read one read timer long (1 s).
constexpr int64_t silence_budget_us =
    int64_t(silence_budget_reads) * read_timer_tenths * 100000;

// The emulated device's replies unless it is given others, without the
// line feed that it adds after each.
constexpr char default_version_reply[] = "{\"system\":{\"version\":\"2.4.1\"}}";
constexpr char default_hash_reply[] = "{\"system\":{\"hash\":\"3ce56a02f02db38924bbfc966ed321c1bd327e73\"}}";

#endif
