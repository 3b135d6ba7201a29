// The wrapped read() of the fuzz target: the device's line as the script
// says, one result per call.
#include "scripted_line.h"

#include "fault.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/types.h>

extern "C" ssize_t __real_read(int fd, void *buffer, size_t count);

namespace {

struct Line {
    const ReadScript *script = nullptr;
    size_t next_event = 0;
    std::string waiting; // the rest of a piece a read had no room for
    size_t reads_allowed = 0;
    std::vector<ReadCall> calls;
};

Line line;

ssize_t deliver(std::string &bytes, void *buffer, size_t count)
{
    size_t n = std::min(count, bytes.size());
    memcpy(buffer, bytes.data(), n);
    bytes.erase(0, n);
    return ssize_t(n);
}

} // namespace

void play_script(const ReadScript &script)
{
    line = Line{};
    line.script = &script;
}

void allow_reads(size_t reads)
{
    line.reads_allowed = reads;
    line.calls.clear();
}

const std::vector<ReadCall> &reads_made() { return line.calls; }

extern "C" ssize_t __wrap_read(int fd, void *buffer, size_t count)
{
    if (fd != line_fd || line.script == nullptr)
        return __real_read(fd, buffer, count);
    if (line.calls.size() == line.reads_allowed)
        framing_fault("read %zu of a reply that should have ended after %zu",
                      line.calls.size() + 1, line.reads_allowed);
    line.calls.push_back({static_cast<const char *>(buffer), count});

    if (!line.waiting.empty())
        return deliver(line.waiting, buffer, count);
    const std::vector<LineEvent> &events = line.script->events;
    if (line.next_event == events.size())
        return 0; // the device has nothing more to say
    const LineEvent &event = events[line.next_event++];
    switch (event.kind) {
    case LineEvent::bytes:
        line.waiting = event.piece;
        return deliver(line.waiting, buffer, count);
    case LineEvent::empty:
        return 0;
    default:
        errno = event.error;
        return -1;
    }
}
