// A process's one wake alarm (the Bluetooth stack's OS callout): a monotonic
// timer made at the first request, whose expiry calls the callback and data of
// the latest request on a thread of its own.
#pragma once

#include <stdint.h>

using wake_alarm_fn = void (*)(void* data);

// Arms the alarm `delay_ms` ahead (0: at once); a re-arm replaces the time,
// the callback and the data. 0, or the errno of the failed call
// (`failed_call` names it: "timerfd_create", "pthread_create" for the timer's
// thread, or "timerfd_settime").
int wake_alarm_set(uint64_t delay_ms, wake_alarm_fn fn, void* data, const char** failed_call);
