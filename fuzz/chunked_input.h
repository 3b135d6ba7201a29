// What the request fuzzer's input says a tty delivers: the bytes a
// program wrote, in the chunks the device's reads get them in, and how
// many bytes the log may show of a line.
//
// Input layout (every byte sequence decodes to some chunking):
//   byte 0      the shown-bytes limit for the cut form of the escaping
//   then chunks, each starting with a tag byte T:
//   0nnnnnnn    a chunk of n+1 bytes, the bytes that follow (fewer if the
//               input ends first)
//   1hhhhhhh L B  a chunk of ((h << 8) | L) + 1 copies of byte B, so a
//               short input can pass the line capacity
// The chunks end where they reach max_chunked_bytes, enough for a few
// lines cut at the capacity: a short input of long runs of line feeds
// would otherwise spend the fuzzer's time on millions of empty lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t max_chunked_bytes = 16384;

struct ChunkedInput {
    size_t shown_limit;
    std::vector<std::string> chunks;
};

ChunkedInput decode_chunked_input(const uint8_t *data, size_t size);
