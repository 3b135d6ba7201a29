// Reading strace's record: every system call that makes a descriptor adds
// it, close and close_range take it away. Descriptors the process was
// born with are not its own and are left out; it may close them.
#include "descriptor_trace.h"

#include <climits>
#include <cstdlib>
#include <sstream>

namespace {

// The calls whose non-negative result is a new descriptor.
const std::set<std::string> returns_a_descriptor = {
    "open", "openat", "openat2", "creat", "dup", "dup2", "dup3", "socket", "accept",
    "accept4", "eventfd", "eventfd2", "epoll_create", "epoll_create1", "signalfd",
    "signalfd4", "timerfd_create", "inotify_init", "inotify_init1", "memfd_create",
    "memfd_secret", "pidfd_open", "pidfd_getfd", "fanotify_init", "userfaultfd",
    "perf_event_open", "io_uring_setup", "open_by_handle_at", "open_tree", "fsopen",
    "fspick", "fsmount", "bpf", "mq_open", "landlock_create_ruleset"};
// The calls that hand back two descriptors in an array: pipe2([3, 4], 0) = 0.
const std::set<std::string> fills_a_pair = {"pipe", "pipe2", "socketpair"};

struct Call {
    std::string name, arguments;
    long result;
};

bool parse_call(const std::string &line, Call &call)
{
    size_t open_paren = line.find('(');
    size_t equals = line.rfind(" = ");
    if (open_paren == std::string::npos || equals == std::string::npos || equals < open_paren)
        return false;
    call.name = line.substr(0, open_paren);
    call.arguments = line.substr(open_paren + 1, equals - open_paren - 1);
    call.result = strtol(line.c_str() + equals + 3, nullptr, 10);
    return true;
}

// The integer arguments: close(3), close_range(3, ~0, 0), where strace
// writes ~0 for the highest descriptor.
std::vector<long> integers(const std::string &arguments)
{
    std::vector<long> values;
    std::istringstream in(arguments);
    std::string item;
    while (std::getline(in, item, ',')) {
        bool all_ones = item.find("~0") != std::string::npos;
        values.push_back(all_ones ? LONG_MAX : strtol(item.c_str(), nullptr, 0));
    }
    return values;
}

} // namespace

DescriptorTrace trace_descriptors(const std::string &strace_record)
{
    DescriptorTrace trace;
    std::istringstream lines(strace_record);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("+++ exited with", 0) == 0)
            trace.exited = true;
        Call call;
        if (!parse_call(line, call) || call.result < 0)
            continue;
        if (returns_a_descriptor.count(call.name)) {
            trace.left_open.insert(int(call.result));
            trace.opened.push_back(line);
        } else if (call.name == "fcntl" && call.arguments.find("F_DUPFD") != std::string::npos) {
            trace.left_open.insert(int(call.result));
            trace.opened.push_back(line);
        } else if (fills_a_pair.count(call.name)) {
            size_t bracket = call.arguments.find('[');
            std::vector<long> pair = integers(call.arguments.substr(bracket + 1));
            trace.left_open.insert(int(pair.at(0)));
            trace.left_open.insert(int(pair.at(1)));
            trace.opened.push_back(line);
        } else if (call.name == "close") {
            trace.left_open.erase(int(integers(call.arguments).at(0)));
        } else if (call.name == "close_range") {
            std::vector<long> range = integers(call.arguments);
            for (auto it = trace.left_open.begin(); it != trace.left_open.end();) {
                if (*it >= range.at(0) && *it <= range.at(1))
                    it = trace.left_open.erase(it);
                else
                    ++it;
            }
        }
    }
    return trace;
}
