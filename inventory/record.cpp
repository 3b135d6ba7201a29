// build_record: a record of plain bytes, as exact JSON.
#include "record.h"

#include <cstdio>
#include <cstring>

namespace {

// Appends to out[0..capacity) at *used; false once the room runs out.
struct Out {
    char *bytes;
    size_t capacity;
    size_t used;
    bool fits;
};

void put(Out &out, const char *bytes, size_t length)
{
    if (!out.fits || out.capacity - out.used < length) {
        out.fits = false;
        return;
    }
    memcpy(out.bytes + out.used, bytes, length);
    out.used += length;
}

void put_text(Out &out, const char *text) { put(out, text, strlen(text)); }

// One byte as the character of its number: the escapes that jq itself
// writes, \u00XX for the other control characters and DEL, and UTF-8 from
// 0x80 on.
void put_character(Out &out, unsigned char byte)
{
    char escaped[8];
    switch (byte) {
    case '"': put_text(out, "\\\""); return;
    case '\\': put_text(out, "\\\\"); return;
    case '\b': put_text(out, "\\b"); return;
    case '\f': put_text(out, "\\f"); return;
    case '\n': put_text(out, "\\n"); return;
    case '\r': put_text(out, "\\r"); return;
    case '\t': put_text(out, "\\t"); return;
    default: break;
    }
    if (byte < 0x20 || byte == 0x7f) {
        snprintf(escaped, sizeof escaped, "\\u%04x", byte);
        put_text(out, escaped);
    } else if (byte >= 0x80) {
        escaped[0] = static_cast<char>(0xc0 | (byte >> 6));
        escaped[1] = static_cast<char>(0x80 | (byte & 0x3f));
        put(out, escaped, 2);
    } else {
        escaped[0] = static_cast<char>(byte);
        put(out, escaped, 1);
    }
}

void put_string(Out &out, const RecordText &text)
{
    if (text.bytes == nullptr) {
        put_text(out, "null");
        return;
    }
    put_text(out, "\"");
    for (size_t i = 0; i < text.length; ++i)
        put_character(out, static_cast<unsigned char>(text.bytes[i]));
    put_text(out, "\"");
}

void put_optional(Out &out, const char *name, const RecordText &text)
{
    if (text.bytes == nullptr || text.length == 0)
        return;
    put_text(out, name);
    put_string(out, text);
}

} // namespace

size_t record_capacity_for(const RecordFields &fields)
{
    return record_frame_bytes
           + record_bytes_per_byte
                 * (fields.tty.length + fields.version.length + fields.hash.length
                    + fields.error.length + fields.reason.length
                    + fields.duplicate_of.length);
}

size_t build_record(const RecordFields &fields, char *bytes, size_t capacity)
{
    Out out{bytes, capacity, 0, true};
    char status[16];
    snprintf(status, sizeof status, "%d", fields.status);

    put_text(out, "{\"tty\":");
    put_string(out, fields.tty);
    put_text(out, ",\"status\":");
    put_text(out, status);
    put_text(out, ",\"version\":");
    put_string(out, fields.version);
    put_text(out, ",\"hash\":");
    put_string(out, fields.hash);
    put_optional(out, ",\"error\":", fields.error);
    put_optional(out, ",\"reason\":", fields.reason);
    put_optional(out, ",\"duplicate_of\":", fields.duplicate_of);
    put_text(out, "}\n");
    return out.fits ? out.used : 0;
}

size_t describe_errno(int error, char *out, size_t capacity)
{
    const char *name = strerrorname_np(error);
    int length = name != nullptr ? snprintf(out, capacity, "%s: %s", name, strerror(error))
                                 : snprintf(out, capacity, "errno %d: %s", error, strerror(error));
    if (length < 0)
        return 0;
    return static_cast<size_t>(length) < capacity ? static_cast<size_t>(length) : capacity - 1;
}
