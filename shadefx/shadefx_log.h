// The library's log tag.
#pragma once

#include <android/log.h>

inline constexpr const char kShadeFxTag[] = "SHADEFX_LOG";

// The first argument must be a printf format; the rest are matched to it as __android_log_print
// does.
#define SHADEFX_LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, kShadeFxTag, __VA_ARGS__)
#define SHADEFX_LOGI(...) __android_log_print(ANDROID_LOG_INFO, kShadeFxTag, __VA_ARGS__)
#define SHADEFX_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, kShadeFxTag, __VA_ARGS__)
