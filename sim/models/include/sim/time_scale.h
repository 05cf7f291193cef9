// The simulated phone's faster time. DEVSIM_TIME_SCALE=N makes the phone's
// clocks run N times faster than real; DEVSIM_TIME_EPOCH holds the real
// moment from which they do, so every process of one phone reads the same
// clock: phone = epoch + (real - epoch) * N, per clock. The preload library
// (fake_time.cpp) applies it; devsim hands the epoch of the tree to the
// programs it starts. Plain C calls only: the preload library uses this too.
#pragma once

#include <time.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sim {

inline constexpr const char kTimeScaleEnv[] = "DEVSIM_TIME_SCALE";
inline constexpr const char kTimeEpochEnv[] = "DEVSIM_TIME_EPOCH";
// The tree's epoch: "<scale> <epoch>", see TimeEpoch.
inline constexpr const char kTimeEpochFile[] = "/sim/time/epoch";

// The text of a scale: N when it is a positive finite number, else 1.
inline double parse_time_scale(const char* s) {
    if (s == nullptr) return 1.0;
    char* end = nullptr;
    const double v = strtod(s, &end);
    return (end != s && *end == '\0' && v > 0 && std::isfinite(v)) ? v : 1.0;
}

// Simulated seconds per real second: DEVSIM_TIME_SCALE, 1 when unset or not a
// positive number.
inline double time_scale() { return parse_time_scale(getenv(kTimeScaleEnv)); }

// The clocks the phone scales, each from its own real reading at the epoch.
enum TimeBase { kBaseRealtime, kBaseMonotonic, kBaseBoottime, kBaseRaw, kTimeBases };
inline constexpr clockid_t kTimeBaseClock[kTimeBases] = {CLOCK_REALTIME, CLOCK_MONOTONIC, CLOCK_BOOTTIME,
                                                         CLOCK_MONOTONIC_RAW};

struct TimeEpoch {
    int64_t ns[kTimeBases];  // real nanoseconds of each base at the epoch
};

inline int64_t timespec_ns(const timespec& ts) {
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline timespec ns_timespec(int64_t ns) {
    int64_t sec = ns / 1000000000, rest = ns % 1000000000;
    if (rest < 0) {
        rest += 1000000000;
        sec--;
    }
    return timespec{static_cast<time_t>(sec), static_cast<long>(rest)};
}

// "R M B RAW" in nanoseconds (the environment's and the tree's form). False
// for anything else.
inline bool parse_time_epoch(const char* s, TimeEpoch* out) {
    if (s == nullptr) return false;
    TimeEpoch e{};
    int used = 0;
    if (sscanf(s, "%" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNd64 "%n", &e.ns[0], &e.ns[1], &e.ns[2], &e.ns[3], &used) !=
            4 ||
        s[used] != '\0')
        return false;
    *out = e;
    return true;
}

inline int format_time_epoch(const TimeEpoch& e, char* buf, size_t len) {
    return snprintf(buf, len, "%" PRId64 " %" PRId64 " %" PRId64 " %" PRId64, e.ns[0], e.ns[1], e.ns[2], e.ns[3]);
}

}  // namespace sim
