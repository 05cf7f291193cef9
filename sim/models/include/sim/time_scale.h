// Simulated seconds per real second: DEVSIM_TIME_SCALE, 1 when unset or not a
// positive number.
#pragma once

#include <cmath>
#include <cstdlib>

namespace sim {

inline double time_scale() {
    const char* s = getenv("DEVSIM_TIME_SCALE");
    if (s == nullptr) return 1.0;
    char* end = nullptr;
    const double v = strtod(s, &end);
    return (end != s && *end == '\0' && v > 0 && std::isfinite(v)) ? v : 1.0;
}

}  // namespace sim
