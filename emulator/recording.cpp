// load_recording: a recording read line by line into runs, and checked
// as it is read; replay_run, replay_answer and the rest, the way through
// it.
#include "recording.h"

#include "log_form.h"
#include "requests.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Far longer than any pause a device makes (some 31 years), held exactly
// by the double it is scaled in, and, at the slowest replay, still far
// from the end of the monotonic clock's range when added to it.
constexpr int64_t max_recorded_us = 1000000000000000;
static_assert(max_recorded_us < (int64_t(1) << 53), "a time must stay exact in a double");
static_assert(max_recorded_us / slowest_replay_speed < double(INT64_MAX / 4),
              "a replayed pause must stay in range");

// A request or piece longer than this is refused.
constexpr int64_t max_recorded_bytes = int64_t(1) << 30;

constexpr char format_clause[] = ", recording format ";

// Memory: the most that one line holds for good is a request's, and the
// shortest line that makes one is an empty request; a run takes two lines.
constexpr size_t shortest_request_line = sizeof "0\trecv\t-\t0\t-\n" - 1;
constexpr size_t shortest_run_lines = sizeof "0\tstart\t-\t-\t-\n0\tend\t-\t-\t-\n" - 1;
static_assert(sizeof(recorded_request) <= recording_memory_per_byte * shortest_request_line,
              "a file of empty requests must stay within the stated memory");
static_assert(sizeof(recorded_run) <= recording_memory_per_byte * shortest_run_lines,
              "a file of empty runs must stay within the stated memory");

enum recorded_event { recording_event, start, line, recv, sent, silence, hangup, end,
                      unknown_event };

recorded_event event_named(std::string_view name)
{
    static const struct {
        const char *name;
        recorded_event event;
    } names[] = {{event_recording, recording_event}, {event_start, start},
                 {event_line, line}, {event_recv, recv}, {event_sent, sent},
                 {event_silence, silence}, {event_hangup, hangup}, {event_end, end}};
    for (const auto &n : names)
        if (name == n.name)
            return n.event;
    return unknown_event;
}

enum reader_state {
    before_runs,   // after the recording event, between runs
    in_run,        // a run began, no request yet
    after_request, // the answer to the last request is being read
    hung_up,       // the device hung up: only the run's end may follow
};

struct reader {
    const std::string &path;
    recording &out;
    double speed;
    long line_number = 0;
    reader_state state = before_runs;
    int64_t last_us = 0;       // of the event before, in the same answer
    int64_t last_piece_us = 0; // of the answer's last piece, or 0
    bool silent_seen = false;
    long run_began_at = 0;     // the line of the run's start
};

bool complain(const reader &r, const std::string &what)
{
    fprintf(stderr, "sysquery-emulator: %s:%ld: %s\n", r.path.c_str(),
            r.line_number, what.c_str());
    return false;
}

int64_t scaled(int64_t us, double speed) { return int64_t(double(us) / speed); }

// A recv's or sent's bytes: the count and the escaped text must agree.
bool parse_bytes(const reader &r, const form_split &f, std::string &bytes)
{
    int64_t length = 0;
    if (!read_form_number(f.bytes, max_recorded_bytes, length))
        return complain(r, "the byte count '" + std::string(f.bytes)
                               + "' is not a whole number");
    std::string error;
    if (!read_form_text(f.text, long(length), bytes, error))
        return complain(r, "the bytes are not escaped as in the log: " + error);
    if (int64_t(bytes.size()) != length)
        return complain(r, std::to_string(length) + " bytes announced, "
                               + std::to_string(bytes.size()) + " given");
    return true;
}

recorded_run &current_run(reader &r) { return r.out.runs.back(); }

recorded_answer &current_answer(reader &r)
{
    return r.state == in_run ? current_run(r).opening : r.out.requests.back().answer;
}

// An answer is whole: what it holds takes no more room than it needs.
void close_answer(reader &r)
{
    if (r.out.runs.empty() || current_run(r).count == 0)
        return; // no request, or a run before its first request
    recorded_answer &answer = r.out.requests.back().answer;
    answer.bytes.shrink_to_fit();
    answer.piece_ends.shrink_to_fit();
    answer.pauses_us.shrink_to_fit();
}

// Time runs on within an answer: a piece, the silence and the hang-up
// come in the order the device made them.
bool in_order(reader &r, int64_t us)
{
    if (us < r.last_us)
        return complain(r, "at " + std::to_string(us)
                               + " us, before the event before it ("
                               + std::to_string(r.last_us) + " us)");
    r.last_us = us;
    return true;
}

// A request that no line the device reads can be: it would never be
// played.
bool take_request(reader &r, const form_split &f)
{
    recorded_request request;
    if (!parse_bytes(r, f, request.line))
        return false;
    if (request.line.size() > line_capacity)
        return complain(r, "a request of " + std::to_string(request.line.size())
                               + " bytes: the device reads lines of at most "
                               + std::to_string(line_capacity));
    if (request.line.find('\n') != std::string::npos)
        return complain(r, "the request holds a line feed, which ends a request "
                           "line: none can match it");
    close_answer(r);
    r.out.requests.push_back(std::move(request));
    ++current_run(r).count;
    r.state = after_request;
    r.last_us = 0;
    r.last_piece_us = 0;
    r.silent_seen = false;
    return true;
}

bool take_piece(reader &r, const form_split &f, int64_t us)
{
    if (r.silent_seen)
        return complain(r, "'sent' after the silence that ended the answer");
    std::string piece;
    if (!parse_bytes(r, f, piece))
        return false;
    if (piece.empty())
        return complain(r, "a piece of no bytes");
    recorded_answer &answer = current_answer(r);
    answer.bytes += piece;
    answer.piece_ends.push_back(answer.bytes.size());
    answer.pauses_us.push_back(scaled(us - r.last_piece_us, r.speed));
    r.last_piece_us = us;
    return true;
}

bool take_start(reader &r)
{
    if (r.state != before_runs)
        return complain(r, "a run begins before the last one ended");
    recorded_run run;
    run.first = r.out.requests.size();
    r.out.runs.push_back(std::move(run));
    r.state = in_run;
    r.last_us = 0;
    r.last_piece_us = 0;
    r.run_began_at = r.line_number;
    return true;
}

// A piece, the silence or the hang-up, in the answer being read.
bool take_answer_event(reader &r, const form_split &f, recorded_event kind, int64_t us)
{
    if (kind != hangup && r.state != after_request)
        return complain(r, "'" + std::string(f.event) + "' before the run's first request");
    if (!in_order(r, us))
        return false;
    if (kind == silence) {
        r.silent_seen = true;
        return true;
    }
    if (kind == sent)
        return take_piece(r, f, us);
    // Before the run's first request it is timed from the run's start.
    recorded_answer &answer = current_answer(r);
    answer.hang_up_pause_us = scaled(us - r.last_piece_us, r.speed);
    r.state = hung_up;
    return true;
}

bool take_event(reader &r, const form_split &f)
{
    const std::string event(f.event);
    int64_t us = 0;
    if (!read_form_number(f.us, INT64_MAX, us))
        return complain(r, "the time '" + std::string(f.us)
                               + "' is not a whole number of microseconds");
    if (us > max_recorded_us)
        return complain(r, "the time " + std::string(f.us) + " us is longer than "
                               "any a recording holds (at most "
                               + std::to_string(max_recorded_us) + " us)");
    recorded_event kind = event_named(f.event);
    if (kind == recording_event)
        return complain(r, "a second 'recording' event");
    if (kind == start)
        return take_start(r);
    if (r.state == before_runs)
        return complain(r, "'" + event + "' outside a run (no 'start' before it)");
    switch (kind) {
    case end:
        close_answer(r);
        r.state = before_runs;
        return true;
    case line:
        return true;
    case recv:
    case sent:
    case silence:
    case hangup:
        if (r.state == hung_up)
            return complain(r, "'" + event + "' after the device hung up");
        return kind == recv ? take_request(r, f) : take_answer_event(r, f, kind, us);
    case recording_event:
    case start:
        break; // taken above
    case unknown_event:
        return complain(r, "unknown event '" + event + "'");
    }
    return false;
}

// The format that the recording event's text names: 1 if it names none.
std::string format_named(const std::string &text)
{
    size_t digits = text.find_last_not_of("0123456789") + 1;
    size_t clause = strlen(format_clause);
    if (digits == text.size() || digits < clause
        || text.compare(digits - clause, clause, format_clause) != 0)
        return "1";
    return text.substr(digits);
}

bool take_recording_event(reader &r, const form_split &f)
{
    if (f.event != event_recording)
        return complain(r, "not a recording: no 'recording' event naming the "
                           "device and when it was recorded");
    std::string text, error;
    if (!read_form_text(f.text, form_no_count, text, error))
        return complain(r, "the text is not escaped as in the log: " + error);
    std::string format = format_named(text);
    if (format != std::to_string(recording_format)) {
        fprintf(stderr, "sysquery-emulator: %s: recording format %s; this emulator "
                        "reads %d\n", r.path.c_str(), format.c_str(), recording_format);
        return false;
    }
    return true;
}

bool take_line(reader &r, const form_reader &lines, const std::string &text,
               size_t fields)
{
    if (lines.carriage_return)
        return complain(r, "the line ends in a carriage return (was the file "
                           "converted to CR LF line ends?)");
    if (r.line_number == 1) {
        if (text != form_header)
            return complain(r, "not a recording: the first line is not the "
                               "log's header (us, event, tty, bytes, text)");
        return true;
    }
    form_split f;
    if (fields != form_fields || !split_form_line(text, f))
        return complain(r, std::to_string(fields) + " fields, not 5 separated by tabs");
    if (r.line_number == 2)
        return take_recording_event(r, f);
    return take_event(r, f);
}

// Every line of the file, then what its end says.
bool read_lines(reader &r, form_reader &lines)
{
    std::string text;
    size_t fields = 0;
    for (;;) {
        form_read got = read_form_line(lines, text, fields);
        if (got == form_read_done)
            break;
        if (got == form_read_failed) {
            fprintf(stderr, "sysquery-emulator: reading the recording %s: %s\n",
                    r.path.c_str(), strerror(errno));
            return false;
        }
        ++r.line_number;
        if (got == form_read_unended)
            return complain(r, "the last line has no line feed: the recording "
                               "is cut short");
        if (!take_line(r, lines, text, fields))
            return false;
    }
    if (r.line_number < 2) {
        ++r.line_number;
        return complain(r, "not a recording: it ends before its 'recording' event");
    }
    if (r.state != before_runs) {
        ++r.line_number;
        return complain(r, "the recording ends inside the run begun on line "
                               + std::to_string(r.run_began_at)
                               + " (no 'end'): it is cut short");
    }
    if (r.out.runs.empty()) {
        ++r.line_number;
        return complain(r, "the recording holds no run");
    }
    return true;
}

// The first request of the run from the cursor on with this text, or npos.
size_t held_at(const replay_cursor &cursor, const char *line, size_t length)
{
    if (cursor.run == nullptr)
        return std::string::npos;
    for (size_t i = cursor.next; i < cursor.run->count; ++i) {
        const std::string &held = cursor.rec->requests[cursor.run->first + i].line;
        if (held.size() == length && held.compare(0, length, line, length) == 0)
            return i;
    }
    return std::string::npos;
}

} // namespace

std::string recording_event_text(const std::string &device, const std::string &when)
{
    return device + " recorded " + when + format_clause
           + std::to_string(recording_format);
}

bool load_recording(const std::string &path, double speed, recording &out)
{
    out = recording();
    FILE *file = fopen(path.c_str(), "rbe");
    if (file == nullptr) {
        fprintf(stderr, "sysquery-emulator: opening the recording %s: %s\n",
                path.c_str(), strerror(errno));
        return false;
    }
    reader r{path, out, speed};
    auto lines = std::make_unique<form_reader>(); // its chunk is big for a stack
    lines->file = file;
    bool read = read_lines(r, *lines);
    fclose(file);
    if (!read)
        out = recording();
    return read;
}

replay_cursor replay_run(const recording &rec, long number, bool loop)
{
    replay_cursor cursor;
    cursor.rec = &rec;
    if (rec.runs.empty() || number < 0)
        return cursor;
    size_t k = loop ? size_t(number) % rec.runs.size() : size_t(number);
    if (k < rec.runs.size())
        cursor.run = &rec.runs[k];
    return cursor;
}

const recorded_answer *replay_opening(const replay_cursor &cursor)
{
    if (cursor.run == nullptr || !cursor.run->opening.hangs_up())
        return nullptr;
    return &cursor.run->opening;
}

bool replay_holds(const replay_cursor &cursor, const char *line, size_t length)
{
    return held_at(cursor, line, length) != std::string::npos;
}

const recorded_answer *replay_answer(replay_cursor &cursor, const char *line,
                                     size_t length)
{
    size_t i = held_at(cursor, line, length);
    if (i == std::string::npos)
        return nullptr;
    cursor.next = i + 1;
    ++cursor.played;
    return &cursor.rec->requests[cursor.run->first + i].answer;
}

bool replay_played_through(const replay_cursor &cursor)
{
    return cursor.run != nullptr && cursor.played == cursor.run->count;
}
