// Log stand-in: as the phone's library, every record is one datagram to the
// log service of the simulated phone ("logsvc"), which appends it to the log
// store that the logcat stand-in reads. A tree that is not booted has no
// service: the library then appends the record to the store itself, so a
// program run alone still leaves its records where logcat and the tests look.
// As on the phone, a program's standard error gets none of them, unless
// DEVSIM_LOG_STDERR=1 asks for a copy there (a person watching one program, a
// test reading its output).
#include <android/log.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <shared_mutex>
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

std::atomic<bool> g_direct{false};

// One write with O_APPEND, so records of several processes never interleave.
void append_to_store(const std::string& line) {
    device_path_buf path = device_path(kLogStore);
    unique_fd fd(open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.ok() && make_parent_dirs(path)) fd.reset(open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.ok()) return;  // nowhere to report it: the log is where failures are reported
    write_all(fd.get(), line.data(), line.size());
}

// The connection to the log service of the tree the process runs in. Senders
// share it; a new tree (a test's next root) or a failed send reconnects.
struct ServiceLink {
    std::shared_mutex mu;
    int fd = -1;  // connected to `root`'s service
    std::string root;
    long long retry_ms = 0;  // no service there: the next connect is tried from then on
};

// Without a service (a tree not booted) a connect is tried at most every
// 100 ms; records meanwhile go to the store at once, so their order holds.
constexpr long long kRetryMs = 100;

long long coarse_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
ServiceLink g_link;

// Cached ids: a system call less each per record. Reset in a forked child.
std::atomic<int> g_pid{0};
thread_local int t_tid = 0;

void forget_ids_in_child() {
    g_pid.store(0);
    t_tid = 0;
}

void lock_link_for_fork() { g_link.mu.lock(); }
void unlock_link_after_fork() { g_link.mu.unlock(); }

void register_fork_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        pthread_atfork(lock_link_for_fork, unlock_link_after_fork, [] {
            unlock_link_after_fork();
            forget_ids_in_child();
        });
    });
}

bool send_whole(int fd, const char* data, size_t len) {
    for (;;) {
        const ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(len)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// Connects g_link to the service of `root`; false when none takes datagrams
// there (no socket: a tree not booted; refused: its service is gone).
bool connect_link(const char* root) {
    if (g_link.fd >= 0) close(g_link.fd);
    g_link.fd = -1;
    g_link.root = root;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    device_path_buf path = device_path(kLogSocket);
    const size_t len = strlen(path);
    if (len == 0 || len >= sizeof addr.sun_path) return false;
    memcpy(addr.sun_path, path.c_str(), len + 1);
    unique_fd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.ok() || connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        g_link.retry_ms = coarse_ms() + kRetryMs;
        return false;
    }
    // A full queue waits for the service, but a hung service holds up no
    // program for long: the record is then stored by the library.
    const timeval limit{2, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    g_link.fd = fd.release();
    return true;
}

// One datagram to the service; false when no service took it.
bool send_to_service(const char* root, const char* data, size_t len) {
    {
        std::shared_lock lock(g_link.mu);
        if (g_link.root == root) {
            if (g_link.fd >= 0 && send_whole(g_link.fd, data, len)) return true;
            if (g_link.fd < 0 && coarse_ms() < g_link.retry_ms) return false;
        }
    }
    register_fork_handlers();
    std::unique_lock lock(g_link.mu);
    return connect_link(root) && send_whole(g_link.fd, data, len);
}

}  // namespace

void set_log_direct(bool on) { g_direct.store(on); }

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
    int pid = platform_host::g_pid.load(std::memory_order_relaxed);
    if (pid == 0) platform_host::g_pid.store(pid = getpid(), std::memory_order_relaxed);
    if (platform_host::t_tid == 0) platform_host::t_tid = gettid();
    rec.pid = pid;
    rec.tid = platform_host::t_tid;
    rec.prio = prio;
    rec.tag = tag ? tag : "";
    rec.msg = text ? text : "";

    // A record longer than a datagram takes is cut, wherever it goes.
    char dgram[platform_host::kLogDatagramMax];
    const size_t len = platform_host::encode_log_datagram(rec, dgram);
    if (rec.tag.size() + rec.msg.size() + 3 > platform_host::kLogPayloadMax)
        platform_host::decode_log_datagram(dgram, len, &rec);

    if (platform_host::stderr_wanted()) {
        std::string out;
        platform_host::format_log_record(rec, platform_host::LogFormat::ThreadTime, out);
        write_all(STDERR_FILENO, out.data(), out.size());
    }
    const char* root = device_root();
    if (root[0] != '\0' &&
        (platform_host::g_direct.load() || !platform_host::send_to_service(root, dgram, len)))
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
