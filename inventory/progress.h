// The progress line for a person watching a terminal: one line on its
// own descriptor, rewritten in place and cleared at the end.
//
//   12 of 40 done, 1 failed, waiting 3.2 s for /dev/ttyUSB7
#ifndef SYSQUERY_INVENTORY_PROGRESS_H
#define SYSQUERY_INVENTORY_PROGRESS_H

#include <cstddef>

struct Progress {
    size_t done = 0;
    size_t all = 0;
    size_t failed = 0;
    // The device that has waited longest of those still running, or null.
    const char *slowest = nullptr;
    double slowest_seconds = 0;
};

// How often the line is drawn again while nothing else changes it.
constexpr long long progress_interval_ns = 200000000;

void draw_progress(int fd, const Progress &progress);
void clear_progress(int fd);

#endif
