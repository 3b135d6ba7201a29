// decode_escapes and append_escaped: the backslash notation for bytes.
#include "escapes.h"

#include <cstdio>

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool decode_escapes(const char *text, std::string &bytes, std::string &error)
{
    return decode_escapes(std::string_view(text), bytes, error);
}

bool decode_escapes(std::string_view text, std::string &bytes, std::string &error)
{
    bytes.clear();
    const char *end = text.data() + text.size();
    for (const char *p = text.data(); p != end; ++p) {
        if (*p == '\0') {
            error = "a NUL byte stands unescaped (\\0 writes it)";
            return false;
        }
        if (*p != '\\') {
            bytes += *p;
            continue;
        }
        if (++p == end) {
            error = "a backslash ends the text";
            return false;
        }
        switch (*p) {
        case 'n': bytes += '\n'; break;
        case 'r': bytes += '\r'; break;
        case 't': bytes += '\t'; break;
        case '\\': bytes += '\\'; break;
        case '0': bytes += '\0'; break;
        case 'x': {
            int high = end - p > 1 ? hex_value(p[1]) : -1;
            int low = high >= 0 && end - p > 2 ? hex_value(p[2]) : -1;
            if (low < 0) {
                error = "\\x needs two hex digits";
                return false;
            }
            bytes += char(high * 16 + low);
            p += 2;
            break;
        }
        default:
            error = std::string("unknown escape \\") + *p
                    + " (known: \\n \\r \\t \\\\ \\0 \\xHH)";
            return false;
        }
    }
    return true;
}

void append_escaped(std::string &out, const char *data, size_t length,
                    size_t limit)
{
    size_t shown = length < limit ? length : limit;
    for (size_t i = 0; i < shown; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        switch (c) {
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\0': out += "\\0"; continue;
        case '\\': out += "\\\\"; continue;
        default: break;
        }
        if (c >= 0x20 && c < 0x7f) {
            out += char(c);
        } else {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    if (shown < length)
        out += "...(+" + std::to_string(length - shown) + " bytes)";
}
