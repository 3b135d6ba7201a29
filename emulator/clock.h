// Time for the device loop: a monotonic clock in microseconds, for
// delays and piece gaps that a change of the wall clock must not bend.
#ifndef SYSQUERY_EMULATOR_CLOCK_H
#define SYSQUERY_EMULATOR_CLOCK_H

#include <cstdint>
#include <ctime>

inline int64_t now_us()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

inline struct timespec us_to_timespec(int64_t us)
{
    if (us < 0)
        us = 0;
    struct timespec ts;
    ts.tv_sec = time_t(us / 1000000);
    ts.tv_nsec = long(us % 1000000) * 1000;
    return ts;
}

#endif
