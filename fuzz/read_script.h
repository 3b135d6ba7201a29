// What the fuzzer's input says the line does: the capacity of the reply
// buffer and, in order, what each read() of the device gives.
//
// Input layout (every byte sequence decodes to some script):
//   bytes 0-1   capacity = 1 + (little-endian value % 4096)
//   then events, each starting with a tag byte T:
//   00nnnnnn    a piece of n+1 bytes, the bytes that follow (fewer if the
//               input ends first)
//   01hhhhhh L B  a piece of ((h << 8) | L) + 1 copies of byte B, so a short
//               input can reach the capacity
//   10xxxkkk    k+1 empty reads (the 0.2 s read timer ran out)
//   11eeeeee    a failed read with errno e+1
// After the last event the device is silent: every further read is empty.
// A piece longer than the room a read asks for is delivered in part; the
// rest waits on the line and is what the next read gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct LineEvent {
    enum Kind { bytes, empty, failure };
    Kind kind;
    std::string piece; // the bytes of a piece
    int error;         // the errno of a failure
};

struct ReadScript {
    uint32_t capacity;
    std::vector<LineEvent> events;
};

constexpr uint32_t max_capacity = 4096;

ReadScript decode_read_script(const uint8_t *data, size_t size);
