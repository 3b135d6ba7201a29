// Decoding the request fuzzer's input into chunks (layout in
// chunked_input.h).
#include "chunked_input.h"

ChunkedInput decode_chunked_input(const uint8_t *data, size_t size)
{
    size_t at = 0;
    // Past the end of the input every byte reads as 0.
    auto next = [&] { return at < size ? data[at++] : uint8_t(0); };
    ChunkedInput input{next(), {}};
    size_t total = 0;
    while (at < size && total < max_chunked_bytes) {
        uint8_t tag = next();
        std::string chunk;
        if (tag & 0x80) {
            size_t length = ((size_t(tag & 0x7f) << 8) | next()) + 1u;
            chunk.assign(length, char(next()));
        } else {
            size_t length = tag + 1u;
            while (chunk.size() < length && at < size)
                chunk.push_back(char(next()));
        }
        // A chunk cut to nothing by the end of the input is no read at all.
        if (chunk.empty())
            break;
        if (chunk.size() > max_chunked_bytes - total)
            chunk.resize(max_chunked_bytes - total);
        total += chunk.size();
        input.chunks.push_back(chunk);
    }
    return input;
}
