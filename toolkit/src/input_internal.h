// The input side's internals, shared with the key queue and the tests.
#pragma once

#include <linux/input.h>

// One event as the input thread handles it: touch processing, relative
// motion, then the key queue.
void input_handle_event(int fd, struct input_event* ev);
// Stores a hardware key's value in the key-state array (not for keys made from
// motion) and queues a press or repeat; under the key-queue lock.
void input_report_key(int code, int value, int from_motion);
// Stores a hardware key's value without queueing it: for a device's keys whose
// codes are those of the on-screen buttons (105 .. 107).
void input_store_key_state(int code, int value);
// The last value seen of a key code from hardware (0 .. 767).
int input_key_state(int code);
// Empties the key queue and takes the key of a verdict posted with
// ui_post_verdict and not taken yet (0: none); one step under the key-queue lock.
int keys_flush_take_verdict();
// Closes the devices and frees the touch slots and the configuration state, for
// a test that opens another set of devices.
void input_reset();
