// Logging of the tuner layers: the daemon's log, and standard error for the
// chip layer's own prints (banner, device failures).
#pragma once

#include "hprobe_log.h"

#define MN_LOG(...) HP_LOGD(__VA_ARGS__)
#define MN_ERR(...) HP_LOGE(__VA_ARGS__)
// A failed device request: its text and the C library's error, on standard error and in the log.
void mn_perror(const char* text);
