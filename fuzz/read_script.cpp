// Decoding the fuzzer's input into a read script (layout in read_script.h).
#include "read_script.h"

namespace {

// Reads the input front to back; past its end every byte reads as 0.
struct Cursor {
    const uint8_t *data;
    size_t size;
    size_t at = 0;

    bool done() const { return at >= size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

LineEvent decode_event(Cursor &in)
{
    uint8_t tag = in.next();
    switch (tag >> 6) {
    case 0: {
        size_t length = (tag & 0x3f) + 1u;
        std::string piece;
        while (piece.size() < length && !in.done())
            piece.push_back(char(in.next()));
        return {LineEvent::bytes, piece, 0};
    }
    case 1: {
        size_t length = ((size_t(tag & 0x3f) << 8) | in.next()) + 1u;
        char fill = char(in.next());
        return {LineEvent::bytes, std::string(length, fill), 0};
    }
    case 2:
        return {LineEvent::empty, {}, 0};
    default:
        return {LineEvent::failure, {}, (tag & 0x3f) + 1};
    }
}

} // namespace

ReadScript decode_read_script(const uint8_t *data, size_t size)
{
    Cursor in{data, size};
    uint32_t low = in.next();
    uint32_t high = in.next();
    ReadScript script{1 + ((high << 8 | low) % max_capacity), {}};
    while (!in.done()) {
        uint8_t tag = data[in.at];
        LineEvent event = decode_event(in);
        // A piece cut to nothing by the end of the input is no read at all.
        if (event.kind == LineEvent::bytes && event.piece.empty())
            break;
        int repeats = event.kind == LineEvent::empty ? (tag & 0x07) + 1 : 1;
        for (int i = 0; i < repeats; ++i)
            script.events.push_back(event);
    }
    return script;
}
