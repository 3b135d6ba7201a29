// Which descriptors a process opened and left open, read from strace's
// record of every system call it made (strace -o FILE, without -f).
#pragma once

#include <set>
#include <string>
#include <vector>

struct DescriptorTrace {
    std::set<int> left_open;            // opened by the process, never closed
    std::vector<std::string> opened;    // each system call that made a descriptor
    bool exited = false;                // the record reaches the process's exit
};

DescriptorTrace trace_descriptors(const std::string &strace_record);
