// The daemon's clock for its time bounds (milliseconds, monotonic), replaceable
// by a test.
#pragma once

#include <cstdint>

using ThermalClock = int64_t (*)();

int64_t monotonicMs();
