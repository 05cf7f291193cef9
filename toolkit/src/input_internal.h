// The input side's internals, shared with the key queue and the tests.
#pragma once

#include <linux/input.h>

// One event as the input thread handles it: touch processing, relative
// motion, then the key queue.
void input_handle_event(int fd, struct input_event* ev);
// Stores a hardware key's value in the key-state array (not for keys made from
// motion) and queues a press or repeat; under the key-queue lock.
void input_report_key(int code, int value, int from_motion);
// The last value seen of a key code from hardware (0 .. 767).
int input_key_state(int code);
// Closes the devices and frees the touch slots and the configuration state, for
// a test that opens another set of devices.
void input_reset();
