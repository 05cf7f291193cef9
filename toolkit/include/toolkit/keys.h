// The key queue as a program's own input layer feeds and reads it (the
// toolkit's input thread is one such layer; ui.h has the queue's calls for the
// screens).
#pragma once

#include <time.h>

// Stores a hardware key's value in the key-state array (not for keys made from
// motion) and queues a press or repeat; under the key-queue lock.
void input_report_key(int code, int value, int from_motion);
// Stores a hardware key's value without queueing it (a key the layer does not
// pass on).
void input_store_key_state(int code, int value);
// The last value seen of a key code from hardware (0 .. 767).
int input_key_state(int code);

// The oldest queued key, waiting until the absolute CLOCK_REALTIME deadline
// (null: no limit); `none` when the deadline passed with the queue empty.
int keys_wait(const struct timespec* deadline, int none);
