// One device's record as a line of JSON, built into a buffer the caller
// owns:
//
//   {"tty":"/dev/ttyUSB0","status":0,"version":"...\n","hash":"...\n"}
//   {"tty":"/dev/ttyUSB1","status":2,"version":null,"hash":null,
//    "error":"Failed to open device","reason":"ENOENT: No such file or directory"}
//
// Every byte of the tty's path, the replies and the error text stands for
// the character U+0000..U+00FF of the same number, so any byte survives:
// a quote, a backslash and the control characters are escaped, and a byte
// from 0x80 on is written as that character's UTF-8.
#ifndef SYSQUERY_INVENTORY_RECORD_H
#define SYSQUERY_INVENTORY_RECORD_H

#include <cstddef>

// A string field: `bytes` of `length`, or JSON null when `bytes` is null.
struct RecordText {
    const char *bytes = nullptr;
    size_t length = 0;
};

struct RecordFields {
    RecordText tty;
    int status = 0;
    RecordText version;
    RecordText hash;
    // Each left out of the record when null or empty: the diagnostics,
    // the errno of the first failed call ("EACCES: Permission denied"),
    // and the earlier argument for the same tty whose record this copies.
    RecordText error;
    RecordText reason;
    RecordText duplicate_of;
};

// The most a field's byte can take in the record ("\u00XX").
constexpr size_t record_bytes_per_byte = 6;
// Room for the names, quotes, commas, the status and the line feed.
constexpr size_t record_frame_bytes = 96;

// The longest reason: "EWOULDBLOCK: Resource temporarily unavailable" and
// the like.
constexpr size_t reason_capacity = 128;

// Writes the reason for the errno `error` ("ENOENT: No such file or
// directory") into out[0..capacity); returns its length.
size_t describe_errno(int error, char *out, size_t capacity);

// What a record of these fields needs at most, line feed included.
size_t record_capacity_for(const RecordFields &fields);

// Writes the record and its line feed into out[0..capacity); returns its
// length, or 0 when it does not fit (out then holds a part of it).
size_t build_record(const RecordFields &fields, char *out, size_t capacity);

#endif
