// Kernel log writer: a private descriptor on the kernel message device.
#include <cutils/klog.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/device_path.h"
#include "platform_host/host.h"

namespace {
// Sends formatted messages to the kernel log through one descriptor shared by the whole process.
// Writes are dropped until klog_init has opened it, and again after klog_close, which sets it back
// to -1 so that a later klog_init can reopen it. A hook, when set, gets the same text after a
// successful write.
int g_klog_fd = -1;
int g_klog_level = KLOG_DEFAULT_LEVEL;
platform_host::KlogHook g_hook = nullptr;
void* g_hook_ctx = nullptr;
}  // namespace

void platform_host::set_klog_hook(KlogHook hook, void* ctx) {
    g_hook = hook;
    g_hook_ctx = ctx;
}

extern "C" void klog_init(void) {
    if (g_klog_fd >= 0) return;
    device_path_buf node = device_path("/dev/__kmsg__");
    if (mknod(node, S_IFCHR | 0600, makedev(1, 11)) == 0) {
        g_klog_fd = open(node, O_WRONLY | O_CLOEXEC);
        // Removes just the name: the open descriptor keeps working without it.
        unlink(node);
    }
}

extern "C" int klog_get_level(void) { return g_klog_level; }
extern "C" void klog_set_level(int level) { g_klog_level = level; }

extern "C" void klog_vwrite(int level, const char* fmt, va_list ap) {
    // Higher levels are less urgent: with the limit at 5, a level 6 message is dropped.
    if (level > g_klog_level || g_klog_fd < 0) return;
    char buf[512];
    // Longer messages are cut to 511 bytes plus the NUL.
    vsnprintf(buf, sizeof buf, fmt, ap);
    buf[sizeof buf - 1] = '\0';
    if (write(g_klog_fd, buf, strlen(buf)) < 0) return;  // the kernel log is where failures would be reported
    if (g_hook) g_hook(buf, g_hook_ctx);
}

extern "C" void klog_write(int level, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    klog_vwrite(level, fmt, ap);
    va_end(ap);
}

extern "C" void klog_close(void) {
    if (g_klog_fd >= 0) close(g_klog_fd);
    g_klog_fd = -1;
}
