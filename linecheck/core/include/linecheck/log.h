// Logging of the factory test program: tag "FACTORY", every message starting
// with the name of the function whose step it reports. Failure lines end with LC_ERR_FMT filled by
// LC_ERR_ARGS: errno, its text and the source line.
#pragma once

#include <android/log.h>
#include <errno.h>
#include <string.h>

#define LC_TAG "FACTORY"
#define LOGD(fmt, ...) __android_log_print(ANDROID_LOG_DEBUG, LC_TAG, "%s: " fmt, __func__ __VA_OPT__(, ) __VA_ARGS__)
#define LOGE(fmt, ...) __android_log_print(ANDROID_LOG_ERROR, LC_TAG, "%s: " fmt, __func__ __VA_OPT__(, ) __VA_ARGS__)
#define LOGW(fmt, ...) __android_log_print(ANDROID_LOG_WARN, LC_TAG, "%s: " fmt, __func__ __VA_OPT__(, ) __VA_ARGS__)
// The same under the name of the function a helper logs a step for.
#define LOGD_AS(name, fmt, ...) \
    __android_log_print(ANDROID_LOG_DEBUG, LC_TAG, "%s: " fmt, name __VA_OPT__(, ) __VA_ARGS__)
#define LOGE_AS(name, fmt, ...) \
    __android_log_print(ANDROID_LOG_ERROR, LC_TAG, "%s: " fmt, name __VA_OPT__(, ) __VA_ARGS__)
#define LC_ERR_FMT "[%d][%s][%d]"
#define LC_ERR_ARGS errno, strerror(errno), __LINE__
