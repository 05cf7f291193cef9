// Log stand-in: on a simulated phone every record is appended to the log store
// that the logcat stand-in reads. As on the phone, a program's standard error
// gets none of them, unless DEVSIM_LOG_STDERR=1 asks for a copy there (a person
// watching one program, a test reading its output).
#include <android/log.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/device_path.h"
#include "common/unique_fd.h"
#include "platform_host/host.h"
#include "store_util.h"

namespace platform_host {
namespace {

std::atomic<LogHook> g_hook{nullptr};
std::atomic<void*> g_hook_ctx{nullptr};
// -1: as DEVSIM_LOG_STDERR says; 0 or 1: set by set_log_stderr.
std::atomic<int> g_stderr{-1};

bool stderr_wanted() {
    const int mode = g_stderr.load();
    if (mode >= 0) return mode == 1;
    const char* env = getenv("DEVSIM_LOG_STDERR");
    return env != nullptr && strcmp(env, "1") == 0;
}

// One write with O_APPEND, so records of several processes never interleave.
void append_to_store(const std::string& line) {
    if (device_root()[0] == '\0') return;
    device_path_buf path = device_path(kLogStore);
    unique_fd fd(open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.ok() && make_parent_dirs(path)) fd.reset(open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.ok()) return;  // nowhere to report it: the log is where failures are reported
    write_all(fd.get(), line.data(), line.size());
}

}  // namespace

void set_log_stderr(bool on) { g_stderr.store(on ? 1 : 0); }

void set_log_hook(LogHook hook, void* ctx) {
    g_hook_ctx.store(ctx);
    g_hook.store(hook);
}

}  // namespace platform_host

using platform_host::LogRecord;

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
    LogRecord rec;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    rec.sec = ts.tv_sec;
    rec.nsec = ts.tv_nsec;
    rec.pid = getpid();
    rec.tid = gettid();
    rec.prio = prio;
    rec.tag = tag ? tag : "";
    rec.msg = text ? text : "";

    if (platform_host::stderr_wanted()) {
        std::string out;
        platform_host::format_log_record(rec, platform_host::LogFormat::ThreadTime, out);
        write_all(STDERR_FILENO, out.data(), out.size());
    }
    platform_host::append_to_store(platform_host::format_log_record_line(rec));

    if (platform_host::LogHook hook = platform_host::g_hook.load()) hook(rec, platform_host::g_hook_ctx.load());
    return static_cast<int>(1 + rec.tag.size() + 1 + rec.msg.size() + 1);  // priority, tag, text, as the phone counts
}

// As on the phone, a formatted message is cut to 1023 bytes.
extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
    char buf[1024];
    vsnprintf(buf, sizeof buf, fmt, ap);
    return __android_log_write(prio, tag, buf);
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return r;
}

extern "C" void __android_log_assert(const char* cond, const char* tag, const char* fmt, ...) {
    char buf[1024];
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
    } else {
        snprintf(buf, sizeof buf, "Assertion failed: %s", cond ? cond : "");
    }
    __android_log_write(ANDROID_LOG_FATAL, tag, buf);
    abort();
}
