// append_form_line and read_form_line: a line of the five-field form
// written, and read back.
#include "log_form.h"

#include "escapes.h"

#include <algorithm>
#include <cstring>

void append_form_line(std::string &out, const form_line &line, size_t text_limit)
{
    out += std::to_string(line.us);
    out += '\t';
    out += line.event;
    out += '\t';
    if (line.tty.empty())
        out += '-';
    append_escaped(out, line.tty.data(), line.tty.size(), form_whole);
    out += '\t';
    if (line.bytes == form_no_count)
        out += '-';
    else
        out += std::to_string(line.bytes);
    out += '\t';
    if (line.text.empty())
        out += '-';
    append_escaped(out, line.text.data(), line.text.size(), text_limit);
    out += '\n';
}

bool split_form_line(std::string_view line, form_split &out)
{
    std::string_view *fields[form_fields] = {&out.us, &out.event, &out.tty,
                                             &out.bytes, &out.text};
    for (size_t k = 0; k + 1 < form_fields; ++k) {
        size_t tab = line.find('\t');
        if (tab == std::string_view::npos)
            return false;
        *fields[k] = line.substr(0, tab);
        line.remove_prefix(tab + 1);
    }
    if (line.find('\t') != std::string_view::npos)
        return false;
    out.text = line;
    return true;
}

bool read_form_number(std::string_view field, int64_t max, int64_t &value)
{
    // 18 digits always fit: no overflow on the way to the comparison.
    if (field.empty() || field.size() > 18)
        return false;
    value = 0;
    for (char c : field) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value <= max;
}

bool read_form_text(std::string_view field, long count, std::string &bytes,
                    std::string &error)
{
    if (field == "-" && count != 1) {
        bytes.clear();
        return true;
    }
    return decode_escapes(field, bytes, error);
}

namespace {

bool fill(form_reader &reader)
{
    if (reader.eof)
        return false;
    size_t n = fread(reader.chunk, 1, sizeof reader.chunk, reader.file);
    reader.at = 0;
    reader.end = n;
    if (n == 0)
        reader.eof = true;
    return n > 0;
}

// Takes chunk[at..stop) into the line: its tabs counted, and its bytes
// kept while the line is within its first five fields.
void take(form_reader &reader, size_t stop, std::string &line, size_t &fields)
{
    const char *p = reader.chunk + reader.at;
    const char *const end = reader.chunk + stop;
    reader.at = stop;
    if (p != end)
        reader.carriage_return = end[-1] == '\r';
    while (p != end && fields <= form_fields) {
        const void *tab = memchr(p, '\t', size_t(end - p));
        const char *upto = tab ? static_cast<const char *>(tab) : end;
        line.append(p, size_t(upto - p));
        if (tab == nullptr)
            return;
        if (++fields <= form_fields)
            line += '\t';
        p = upto + 1;
    }
    fields += size_t(std::count(p, end, '\t')); // past the fifth: only counted
}

} // namespace

form_read read_form_line(form_reader &reader, std::string &line, size_t &fields)
{
    line.clear();
    fields = 1;
    reader.carriage_return = false;
    bool any = false;
    for (;;) {
        if (reader.at == reader.end && !fill(reader)) {
            if (ferror(reader.file))
                return form_read_failed;
            return any ? form_read_unended : form_read_done;
        }
        any = true;
        const void *feed = memchr(reader.chunk + reader.at, '\n', reader.end - reader.at);
        if (feed == nullptr) {
            take(reader, reader.end, line, fields);
            continue;
        }
        take(reader, size_t(static_cast<const char *>(feed) - reader.chunk), line, fields);
        ++reader.at; // the line feed
        return form_read_line;
    }
}
