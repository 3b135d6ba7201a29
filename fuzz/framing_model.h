// The reply framing as the device protocol states it, written apart from
// read_reply so the fuzz target can hold one against the other: which
// reads a reply takes, what it stores and what it reports.
#pragma once

#include "read_script.h"

#include <string>
#include <vector>

struct ExpectedRead {
    size_t offset; // where in the buffer the read stores
    size_t count;  // all the room left
};

struct ExpectedReply {
    int result;
    std::vector<ExpectedRead> reads;
    std::string stored;  // the buffer's first bytes; nothing behind them is written
    std::string printed; // on standard output
};

// What `replies` calls of read_reply in a row, each with the script's
// capacity, must give on the line the script describes. Nothing is
// discarded between them: what one reply left on the line starts the next.
std::vector<ExpectedReply> expect_replies(const ReadScript &script, int replies);
