// Kernel log writer (libcutils), host stand-in.
#pragma once

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KLOG_ERROR_LEVEL 3
#define KLOG_WARNING_LEVEL 4
#define KLOG_NOTICE_LEVEL 5
#define KLOG_INFO_LEVEL 6
#define KLOG_DEBUG_LEVEL 7
#define KLOG_DEFAULT_LEVEL 3

// Makes "/dev/__kmsg__" (character device 1:11, mode 0600), opens it
// write-only and unlinks it; without the node no message is written.
void klog_init(void);
int klog_get_level(void);
void klog_set_level(int level);
// Formats into at most 511 bytes and writes them as they are when
// `level` <= the threshold.
void klog_write(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void klog_vwrite(int level, const char* fmt, va_list ap) __attribute__((format(printf, 2, 0)));
// Closes the private descriptor (the next klog_init opens a new one).
void klog_close(void);

#ifdef __cplusplus
}
#endif
