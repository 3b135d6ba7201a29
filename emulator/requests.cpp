// requests_take, requests_next and classify_line: request lines out of a
// tty's bytes.
#include "requests.h"

#include "protocol.h"

#include <cstring>

namespace {

static_assert(version_request[sizeof version_request - 2] == '\n'
                  && hash_request[sizeof hash_request - 2] == '\n',
              "a request line ends in its line feed");

// Whether text[0..length) is the request line, less its line feed.
template <size_t size>
bool is(const char *text, size_t length, const char (&request)[size])
{
    constexpr size_t request_length = size - 2; // no zero, no line feed
    return length == request_length && memcmp(text, request, length) == 0;
}

} // namespace

size_t requests_room(const request_reader &reader)
{
    return line_capacity - (reader.length - reader.start);
}

void requests_take(request_reader &reader, const char *data, size_t n)
{
    // The lines already given out make room at the front.
    memmove(reader.held, reader.held + reader.start,
            reader.length - reader.start);
    reader.length -= reader.start;
    reader.start = 0;
    memcpy(reader.held + reader.length, data, n);
    reader.length += n;
}

bool requests_next(request_reader &reader, const char *&line, size_t &length)
{
    const char *begin = reader.held + reader.start;
    size_t waiting = reader.length - reader.start;
    const void *feed = memchr(begin, '\n', waiting);
    if (feed != nullptr)
        length = size_t(static_cast<const char *>(feed) - begin) + 1;
    else if (waiting == line_capacity)
        length = waiting;
    else
        return false;
    line = begin;
    reader.start += length;
    return true;
}

request_kind classify_line(const char *line, size_t length,
                           size_t &shown_length)
{
    shown_length = length;
    if (shown_length > 0 && line[shown_length - 1] == '\n')
        --shown_length;
    size_t text_length = shown_length;
    if (text_length > 0 && line[text_length - 1] == '\r')
        --text_length;
    if (is(line, text_length, version_request))
        return version_kind;
    if (is(line, text_length, hash_request))
        return hash_kind;
    return other_kind;
}
