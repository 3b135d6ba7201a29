// load_recording: a recording read line by line into runs, and checked
// as it is read; replay_run and replay_answer, the way through it.
#include "recording.h"

#include "escapes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

const char recording_header[] = "us\tevent\ttty\tbytes\ttext";

namespace {

// Far longer than any pause a device makes; keeps the sums in range.
constexpr int64_t max_recorded_us = int64_t(24) * 3600 * 1000000;

enum reader_state {
    before_runs,   // after the recording event, between runs
    in_run,        // a run began, no request yet
    after_request, // the answer to the last request is being read
    hung_up,       // the device hung up: only the run's end may follow
};

struct reader {
    const std::string &path;
    recording &out;
    long line_number = 0;
    reader_state state = before_runs;
    int64_t last_us = 0;   // of the event before, in the same answer
    bool silent_seen = false;
    long run_began_at = 0; // the line of the run's start
};

bool complain(const reader &r, const std::string &what)
{
    fprintf(stderr, "sysquery-emulator: %s:%ld: %s\n", r.path.c_str(),
            r.line_number, what.c_str());
    return false;
}

bool parse_count(const std::string &text, int64_t max, int64_t &value)
{
    if (text.empty() || text.size() > 18
        || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoll(text);
    return value <= max;
}

// A recv's or sent's bytes: the count and the escaped text must agree.
bool parse_bytes(const reader &r, const std::string &count,
                 const std::string &text, std::string &bytes)
{
    int64_t length = 0;
    if (!parse_count(count, 1 << 30, length))
        return complain(r, "the byte count '" + count + "' is not a whole number");
    std::string error;
    if (length == 0 && text == "-") {
        bytes.clear();
        return true;
    }
    if (text.find('\0') != std::string::npos
        || !decode_escapes(text.c_str(), bytes, error))
        return complain(r, "the bytes are not escaped as in the log: " + error);
    if (int64_t(bytes.size()) != length)
        return complain(r, std::to_string(length) + " bytes announced, "
                               + std::to_string(bytes.size()) + " given");
    return true;
}

recorded_answer &current_answer(reader &r)
{
    return r.out.runs.back().requests.back().answer;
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

bool take_event(reader &r, const std::vector<std::string> &f)
{
    const std::string &event = f[1];
    int64_t us = 0;
    if (!parse_count(f[0], max_recorded_us, us))
        return complain(r, "the time '" + f[0]
                               + "' is not a whole number of microseconds");
    if (event == "recording")
        return complain(r, "a second 'recording' event");
    if (event == "start") {
        if (r.state != before_runs)
            return complain(r, "a run begins before the last one ended");
        r.out.runs.emplace_back();
        r.state = in_run;
        r.run_began_at = r.line_number;
        return true;
    }
    if (r.state == before_runs)
        return complain(r, "'" + event + "' outside a run (no 'start' before it)");
    if (event == "end") {
        r.state = before_runs;
        return true;
    }
    if (event == "line")
        return true;
    if (r.state == hung_up)
        return complain(r, "'" + event + "' after the device hung up");
    if (event == "recv") {
        recorded_request request;
        if (!parse_bytes(r, f[3], f[4], request.line))
            return false;
        r.out.runs.back().requests.push_back(std::move(request));
        r.state = after_request;
        r.last_us = 0;
        r.silent_seen = false;
        return true;
    }
    if (event == "hangup") {
        // Before the run's first request it is played at that request.
        if (r.state == in_run) {
            r.out.runs.back().requests.emplace_back();
            r.out.runs.back().requests.back().any_line = true;
        } else if (!in_order(r, us)) {
            return false;
        }
        current_answer(r).hangs_up = true;
        current_answer(r).hang_up_us = r.state == in_run ? 0 : us;
        r.state = hung_up;
        return true;
    }
    if (event != "sent" && event != "silence")
        return complain(r, "unknown event '" + event + "'");
    if (r.state != after_request)
        return complain(r, "'" + event + "' before the run's first request");
    if (!in_order(r, us))
        return false;
    if (event == "silence") {
        r.silent_seen = true;
        return true;
    }
    if (r.silent_seen)
        return complain(r, "'sent' after the silence that ended the answer");
    std::string piece;
    if (!parse_bytes(r, f[3], f[4], piece))
        return false;
    if (piece.empty())
        return complain(r, "a piece of no bytes");
    recorded_answer &answer = current_answer(r);
    answer.bytes += piece;
    answer.piece_ends.push_back(answer.bytes.size());
    answer.piece_us.push_back(us);
    return true;
}

std::vector<std::string> split_fields(const std::string &line)
{
    std::vector<std::string> fields;
    size_t at = 0;
    for (;;) {
        size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab - at));
        if (tab == std::string::npos)
            return fields;
        at = tab + 1;
    }
}

bool take_line(reader &r, const std::string &line)
{
    if (!line.empty() && line.back() == '\r')
        return complain(r, "the line ends in a carriage return (was the file "
                           "converted to CR LF line ends?)");
    if (r.line_number == 1) {
        if (line != recording_header)
            return complain(r, "not a recording: the first line is not the "
                               "log's header (us, event, tty, bytes, text)");
        return true;
    }
    std::vector<std::string> fields = split_fields(line);
    if (fields.size() != 5)
        return complain(r, std::to_string(fields.size())
                               + " fields, not 5 separated by tabs");
    if (r.line_number == 2 && fields[1] != "recording")
        return complain(r, "not a recording: no 'recording' event naming the "
                           "device and when it was recorded");
    if (r.line_number == 2)
        return true;
    return take_event(r, fields);
}

int64_t scaled(int64_t us, double speed) { return int64_t(double(us) / speed); }

void scale_pauses(recording &rec, double speed)
{
    for (recorded_run &run : rec.runs) {
        for (recorded_request &request : run.requests) {
            recorded_answer &a = request.answer;
            int64_t before = 0;
            a.pauses_us.clear();
            for (int64_t us : a.piece_us) {
                a.pauses_us.push_back(scaled(us - before, speed));
                before = us;
            }
            a.hang_up_pause_us = scaled(a.hang_up_us - before, speed);
        }
    }
}

} // namespace

bool load_recording(const std::string &path, double speed, recording &out)
{
    out = recording();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        fprintf(stderr, "sysquery-emulator: opening the recording %s: %s\n",
                path.c_str(), strerror(errno));
        return false;
    }
    std::stringstream whole;
    whole << file.rdbuf();
    const std::string text = whole.str();
    reader r{path, out};
    size_t at = 0;
    while (at < text.size()) {
        ++r.line_number;
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return complain(r, "the last line has no line feed: the recording "
                               "is cut short");
        if (!take_line(r, text.substr(at, end - at)))
            return false;
        at = end + 1;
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
    if (out.runs.empty()) {
        ++r.line_number;
        return complain(r, "the recording holds no run");
    }
    scale_pauses(out, speed);
    return true;
}

const recorded_run *replay_run(const recording &rec, long number, bool loop)
{
    if (rec.runs.empty() || number < 0)
        return nullptr;
    if (loop)
        return &rec.runs[size_t(number) % rec.runs.size()];
    return size_t(number) < rec.runs.size() ? &rec.runs[size_t(number)] : nullptr;
}

const recorded_answer *replay_answer(replay_cursor &cursor, const char *line,
                                     size_t length)
{
    if (cursor.run == nullptr)
        return nullptr;
    const std::vector<recorded_request> &requests = cursor.run->requests;
    // A hang-up before the run's first request answers whatever comes.
    if (cursor.next == 0 && !requests.empty() && requests[0].any_line) {
        cursor.next = 1;
        return &requests[0].answer;
    }
    for (size_t i = cursor.next; i < requests.size(); ++i) {
        if (requests[i].line.size() == length
            && requests[i].line.compare(0, length, line, length) == 0) {
            cursor.next = i + 1;
            return &requests[i].answer;
        }
    }
    return nullptr;
}
