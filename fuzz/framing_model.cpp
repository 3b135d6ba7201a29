// The model of the reply framing. A reply ends after the read whose own
// last byte is a line feed, at the silence budget's last empty read of the
// call, when it has filled the capacity, or at a failed read, and at no
// other point. The budget is the one the tests expect (line_bytes.h).
#include "framing_model.h"

#include "support/line_bytes.h"

#include <cstring>

namespace {

struct LineState {
    const std::vector<LineEvent> &events;
    size_t next = 0;
    std::string waiting; // arrived, not read yet
};

ExpectedReply expect_reply(LineState &line, uint32_t capacity)
{
    ExpectedReply reply{0, {}, {}, {}};
    int empty_reads = 0;
    for (;;) {
        size_t room = capacity - reply.stored.size();
        reply.reads.push_back({reply.stored.size(), room});

        // A read gives what is waiting on the line; only when nothing is
        // does the device's next event happen. After its last event the
        // device is silent.
        if (line.waiting.empty() && line.next < line.events.size()) {
            const LineEvent &event = line.events[line.next++];
            if (event.kind == LineEvent::failure) {
                reply.result = -1;
                reply.printed = std::string("failed read ") + strerror(event.error) + "\n";
                return reply;
            }
            line.waiting = event.piece;
        }
        std::string got = line.waiting.substr(0, room);
        line.waiting.erase(0, got.size());

        if (got.empty()) {
            if (++empty_reads == silence_budget_reads)
                return reply;
            continue;
        }
        reply.stored += got;
        if (got.back() == '\n' || reply.stored.size() == capacity)
            return reply;
    }
}

} // namespace

std::vector<ExpectedReply> expect_replies(const ReadScript &script, int replies)
{
    LineState line{script.events, 0, {}};
    std::vector<ExpectedReply> expected;
    for (int i = 0; i < replies; ++i)
        expected.push_back(expect_reply(line, script.capacity));
    return expected;
}
