// How much longer the tests wait on a slow machine, and how they wait.
#include "timing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace {

double time_scale()
{
    const char *given = getenv("SYSQUERY_TEST_TIME_SCALE");
    if (given == nullptr)
        return 1;
    char *end = nullptr;
    double scale = strtod(given, &end);
    if (end == given || *end != '\0' || !std::isfinite(scale) || scale < 1)
        return 1;
    return scale;
}

} // namespace

double time_bound(double seconds) { return seconds * time_scale(); }

int time_bound_ms(int milliseconds)
{
    // Past a day a timeout no longer bounds anything a test waits for.
    return int(std::min(time_bound(milliseconds), 86400000.0));
}

bool poll_until(const std::function<bool()> &done, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now()
                    + std::chrono::milliseconds(time_bound_ms(timeout_ms));
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

double steady_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
