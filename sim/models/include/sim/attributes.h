// Driver attributes of the simulated phone whose store does more than keep
// the bytes: a switch that reads back as its state ("disable" -> "disabled"),
// a value the driver refuses. The preload library asks here on every store
// into a store-only node (sim/nodes/store_only.h), in the writing process and
// before the store; the bytes written are recorded as they came either way.
// Plain system calls only: this runs inside any write of the phone's programs.
#pragma once

#include <cstddef>

namespace sim {

// The store of `n` bytes of `value` into `node` (a device path): 0 when the
// node keeps the bytes as they are (no model, or a model that keeps them); 1
// when it shows something else afterwards, `*shown_len` bytes of `shown` (room
// for `cap`); -1 with errno when the driver refuses the store (nothing is
// stored and the write fails).
int attribute_store(const char* node, const unsigned char* value, size_t n, char* shown, size_t cap,
                    size_t* shown_len);

}  // namespace sim
