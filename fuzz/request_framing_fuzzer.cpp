// The fuzz target of the emulator's request lines and of its log's
// escaping: the input's bytes (see chunked_input.h) go into a
// request_reader in the chunks a tty's reads would give them in, as far
// as its room takes them, and every line it gives out is held against a
// model of the framing and of the requests, then escaped as the log shows
// it and decoded back.
#include "chunked_input.h"
#include "escapes.h"
#include "fault.h"
#include "requests.h"
#include "support/line_bytes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The lines of `bytes` as the framing promises them: a line ends after a
// line feed, or after line_capacity bytes without one. What is left at
// the end is no line yet: it goes to `rest`.
std::vector<std::string> model_lines(const std::string &bytes, std::string &rest)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : bytes) {
        line += c;
        if (c == '\n' || line.size() == line_capacity) {
            lines.push_back(line);
            line.clear();
        }
    }
    rest = line;
    return lines;
}

request_kind model_kind(const std::string &text)
{
    std::string request = text;
    if (!request.empty() && request.back() == '\r')
        request.pop_back();
    if (request == version_request_text)
        return version_kind;
    if (request == hash_request_text)
        return hash_kind;
    return other_kind;
}

// A log field must stay one field of one line whatever the bytes: every
// byte of it printable ASCII, so no tab and no line feed.
void check_printable(const std::string &field, const char *form)
{
    for (size_t i = 0; i < field.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(field[i]);
        if (c < 0x20 || c >= 0x7f)
            request_fault("%s escaping holds byte 0x%02x at %zu%s", form, c, i,
                          c == '\t' ? " (a tab)" : c == '\n' ? " (a line feed)" : "");
    }
}

// The bytes escaped whole decode back to themselves; cut after `limit`
// bytes, they decode to those bytes and the count of the rest.
void check_escaping(const std::string &bytes, size_t limit)
{
    std::string whole;
    append_escaped(whole, bytes.data(), bytes.size(), SIZE_MAX);
    check_printable(whole, "whole");
    std::string decoded, error;
    if (!decode_escapes(whole.c_str(), decoded, error))
        request_fault("the escaping of a %zu-byte line does not decode: %s",
                      bytes.size(), error.c_str());
    if (decoded != bytes)
        request_fault("a %zu-byte line decodes to %zu other bytes", bytes.size(),
                      decoded.size());

    std::string cut;
    append_escaped(cut, bytes.data(), bytes.size(), limit);
    check_printable(cut, "cut");
    size_t shown = std::min(bytes.size(), limit);
    std::string expected = bytes.substr(0, shown);
    if (shown < bytes.size())
        expected += "...(+" + std::to_string(bytes.size() - shown) + " bytes)";
    if (!decode_escapes(cut.c_str(), decoded, error) || decoded != expected)
        request_fault("a %zu-byte line cut after %zu bytes does not decode to its "
                      "first bytes and the count of the rest", bytes.size(), limit);
}

void check_line(const std::string &line, const std::string &want, size_t limit)
{
    if (line != want)
        request_fault("a %zu-byte line given out where the framing has %zu bytes",
                      line.size(), want.size());
    size_t shown_length = 0;
    request_kind kind = classify_line(line.data(), line.size(), shown_length);
    size_t expected_shown = line.size() - (line.back() == '\n' ? 1 : 0);
    if (shown_length != expected_shown)
        request_fault("a %zu-byte line is shown as %zu bytes, expected %zu",
                      line.size(), shown_length, expected_shown);
    if (kind != model_kind(line.substr(0, expected_shown)))
        request_fault("a %zu-byte line classified as %d", line.size(), int(kind));
    check_escaping(line.substr(0, shown_length), limit);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const ChunkedInput input = decode_chunked_input(data, size);
    std::string all;
    for (const std::string &chunk : input.chunks)
        all += chunk;
    std::string rest;
    const std::vector<std::string> want = model_lines(all, rest);

    // As the device reads a tty: as much of what is waiting as there is
    // room for, then every whole line held.
    static request_reader reader;
    reader = request_reader{};
    size_t given_out = 0;
    for (const std::string &chunk : input.chunks) {
        for (size_t taken = 0; taken < chunk.size();) {
            size_t room = requests_room(reader);
            if (room == 0)
                request_fault("no room after every whole line was given out");
            size_t n = std::min(room, chunk.size() - taken);
            requests_take(reader, chunk.data() + taken, n);
            taken += n;
            const char *line = nullptr;
            size_t length = 0;
            while (requests_next(reader, line, length)) {
                if (given_out == want.size())
                    request_fault("more than the %zu lines of the input given out",
                                  want.size());
                check_line(std::string(line, length), want[given_out++],
                           input.shown_limit);
            }
        }
    }
    if (given_out != want.size())
        request_fault("%zu lines given out, the input has %zu", given_out, want.size());
    size_t held = reader.length - reader.start;
    if (held != rest.size() || memcmp(reader.held + reader.start, rest.data(), held) != 0)
        request_fault("%zu bytes held after the last line, the input has %zu", held,
                      rest.size());
    return 0;
}
