// The echo model: the simulator's own test device "/dev/simecho". It answers
// SIMECHO_XFER with out = in + the state value "offset", and counts its calls
// in the state value "calls". It proves the routing from a program's ioctl to
// a model and back.
#pragma once

#include <linux/ioctl.h>
#include <stdint.h>

struct simecho_xfer {
    uint32_t in;
    uint32_t out;
};

#define SIMECHO_XFER _IOWR('E', 1, struct simecho_xfer)
