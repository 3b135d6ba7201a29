// The backslash notation for bytes, both ways: decoding reply texts given
// on the command line, and showing received and sent bytes in the log.
#ifndef SYSQUERY_EMULATOR_ESCAPES_H
#define SYSQUERY_EMULATOR_ESCAPES_H

#include <cstddef>
#include <string>
#include <string_view>

// Decodes \n \r \t \\ \0 and \xHH (exactly two hex digits) in `text` into
// `bytes`. Any other character after a backslash, or a backslash at the
// end, is an error: returns false with a short reason in `error`.
bool decode_escapes(const char *text, std::string &bytes, std::string &error);
// The same for text[0..size), where a NUL byte is an error too: the
// notation writes it \0.
bool decode_escapes(std::string_view text, std::string &bytes, std::string &error);

// Appends `data` to `out` in the same notation, so that the log stays one
// printable line whatever the device sent: printable ASCII as it is,
// backslash doubled, \n \r \t \0 by name, every other byte as \xHH.
// At most `limit` bytes are shown; the rest is summed up as "...(+N bytes)".
void append_escaped(std::string &out, const char *data, size_t length,
                    size_t limit);

#endif
