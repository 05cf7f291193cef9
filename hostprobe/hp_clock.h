// The monotonic clock in milliseconds, for the daemon's bounded waits.
#pragma once

#include <time.h>

inline long long hp_now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
