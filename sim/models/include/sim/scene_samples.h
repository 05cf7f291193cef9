// The sample stream of an accelerometer model: lines "X Y Z" in counts under
// DEVICE_ROOT/sim/<model>/samples, served one per read from "sample_pos";
// after the last line the chip holds it, or ("at_end" is "fail") its reads fail.
#pragma once

#include <cstdint>

namespace sim {

// The next sample of `model`'s stream into xyz; without a stream the chip
// lies flat, face up (0 0 1024). False at the end or on an unreadable line,
// errno set to EIO.
bool scene_next_sample(const char* model, int32_t xyz[3]);

}  // namespace sim
