// The input side's internals, shared with the key queue and the tests.
#pragma once

#include <linux/input.h>

#include "toolkit/keys.h"

// One event as the input thread handles it: touch processing, relative
// motion, then the key queue.
void input_handle_event(int fd, struct input_event* ev);
// Empties the key queue and takes the key of a verdict posted with
// ui_post_verdict and not taken yet (0: none); one step under the key-queue lock.
int keys_flush_take_verdict();
// Closes the devices and frees the touch slots and the configuration state, for
// a test that opens another set of devices.
void input_reset();
