// Logging of the test daemon: every message goes to the Android log with the
// tag "HProbe" and, while the debug-log switch is on, to "/data/hprobe.log"
// with a level letter in front.
#pragma once

#include <android/log.h>

#include <atomic>

// The debug-log switch (command 0); messages come from every thread.
extern std::atomic<int> hprobe_log_enabled;

// `letter` is the level letter of the file ('D', 'W', 'E'), or 0 for none.
void hprobe_log(int prio, char letter, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Opens the debug-log file for appending, emptied when it outgrew 512 KiB.
void dbgMsg2FileOpen();
// Closes the debug-log file (it is opened again on the next message).
void dbgMsg2FileClose();

#define HP_LOGD(...) hprobe_log(ANDROID_LOG_DEBUG, 'D', __VA_ARGS__)
#define HP_LOGI(...) hprobe_log(ANDROID_LOG_INFO, 'D', __VA_ARGS__)
#define HP_LOGW(...) hprobe_log(ANDROID_LOG_ERROR, 'W', __VA_ARGS__)
#define HP_LOGE(...) hprobe_log(ANDROID_LOG_ERROR, 'E', __VA_ARGS__)
#define HP_ENTER() hprobe_log(ANDROID_LOG_DEBUG, 0, "[ %s ++ ]", __func__)
#define HP_EXIT() hprobe_log(ANDROID_LOG_DEBUG, 0, "[ %s -- ]", __func__)
#define HP_ASSERTED() hprobe_log(ANDROID_LOG_ERROR, 'E', "!!!!!!!! %s(), line: %d Asserted !!!!!!!!", __func__, __LINE__)
