// The datagrams between the log library and the log service, and the reader's
// round trip that makes sure the service has stored what was sent before.
#include <android/log.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/device_path.h"
#include "common/unique_fd.h"
#include "platform_host/host.h"

namespace platform_host {
namespace {

// Header: kind 'R', pid, tid (int32), seconds (int64), nanoseconds (int32),
// in the byte order of the machine (both ends run on it).
constexpr char kRecordKind = 'R';
constexpr char kSyncKind = 'S';
constexpr size_t kHeaderLen = 1 + 4 + 4 + 8 + 4;
static_assert(kHeaderLen <= kLogDatagramMax - kLogPayloadMax);

template <typename T>
void put(char*& p, T v) {
    memcpy(p, &v, sizeof v);
    p += sizeof v;
}

template <typename T>
T get(const char*& p) {
    T v;
    memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
}

// Real time: a phone whose clocks run faster than real (the simulator's time
// scale) must not shorten a reader's wait for the service.
long elapsed_ms(const timespec& since) {
    timespec now;
    clock_gettime(CLOCK_TAI, &now);
    return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

}  // namespace

size_t encode_log_datagram(const LogRecord& rec, char* buf) {
    char* p = buf;
    *p++ = kRecordKind;
    put<int32_t>(p, rec.pid);
    put<int32_t>(p, rec.tid);
    put<int64_t>(p, rec.sec);
    put<int32_t>(p, static_cast<int32_t>(rec.nsec));
    // Priority and two NULs take 3 of the payload's bytes; the tag keeps what
    // the message leaves, the message what is left after the tag.
    const size_t room = kLogPayloadMax - 3;
    const size_t tag_len = std::min(strnlen(rec.tag.c_str(), rec.tag.size()), room);
    const size_t msg_len = std::min(strnlen(rec.msg.c_str(), rec.msg.size()), room - tag_len);
    *p++ = static_cast<char>(rec.prio);
    memcpy(p, rec.tag.data(), tag_len);
    p += tag_len;
    *p++ = '\0';
    memcpy(p, rec.msg.data(), msg_len);
    p += msg_len;
    *p++ = '\0';
    return static_cast<size_t>(p - buf);
}

bool decode_log_datagram(const char* data, size_t len, LogRecord* rec) {
    if (len < kHeaderLen + 3 || len > kHeaderLen + kLogPayloadMax || data[0] != kRecordKind) return false;
    const char* p = data + 1;
    const int32_t pid = get<int32_t>(p), tid = get<int32_t>(p);
    const int64_t sec = get<int64_t>(p);
    const int32_t nsec = get<int32_t>(p);
    const int prio = static_cast<unsigned char>(*p++);
    if (pid < 0 || tid < 0 || sec < 0 || nsec < 0 || nsec > 999999999 || prio > ANDROID_LOG_SILENT) return false;
    const char* end = data + len;
    const char* tag_end = static_cast<const char*>(memchr(p, '\0', static_cast<size_t>(end - p)));
    // The message's NUL is the datagram's last byte and its only one.
    if (tag_end == nullptr || end[-1] != '\0' || tag_end == end - 1) return false;
    if (memchr(tag_end + 1, '\0', static_cast<size_t>(end - 1 - (tag_end + 1))) != nullptr) return false;
    rec->pid = pid;
    rec->tid = tid;
    rec->sec = sec;
    rec->nsec = nsec;
    rec->prio = prio;
    rec->tag.assign(p, tag_end);
    rec->msg.assign(tag_end + 1, end - 1);
    return true;
}

void encode_log_sync(unsigned long long token, char* buf) {
    buf[0] = kSyncKind;
    memcpy(buf + 1, &token, sizeof token);
}

bool is_log_sync(const char* data, size_t len) { return len == kLogSyncLen && data[0] == kSyncKind; }

bool sync_log(int timeout_ms) {
    if (device_root()[0] == '\0') return true;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    device_path_buf path = device_path(kLogSocket);
    if (strlen(path) >= sizeof addr.sun_path) return true;  // no service can be bound there
    memcpy(addr.sun_path, path.c_str(), strlen(path) + 1);

    // A socket of its own, bound to an abstract name the service answers to;
    // its request queues behind every datagram sent to the service before it.
    unique_fd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.ok()) return false;
    const sa_family_t family = AF_UNIX;
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&family), sizeof family) != 0) return false;
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return errno == ENOENT || errno == ECONNREFUSED;  // no service: the library stored its records itself

    static std::atomic<unsigned> counter{0};
    const unsigned long long token = (static_cast<unsigned long long>(getpid()) << 32) | counter.fetch_add(1);
    char req[kLogSyncLen];
    encode_log_sync(token, req);
    if (send(fd.get(), req, sizeof req, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof req))
        return errno == ECONNREFUSED || errno == EPIPE;  // it went away, and stored what it had first

    timespec start;
    clock_gettime(CLOCK_TAI, &start);
    for (;;) {
        const long left = timeout_ms - elapsed_ms(start);
        if (left <= 0) return false;
        pollfd p{fd.get(), POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::min(left, 50L))) < 0 && errno != EINTR) return false;
        char reply[kLogSyncLen + 1];
        const ssize_t n = recv(fd.get(), reply, sizeof reply, MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(kLogSyncLen) && memcmp(reply, req, kLogSyncLen) == 0) return true;
        if (n < 0 && errno != EAGAIN && errno != EINTR) return errno == ECONNREFUSED;
    }
}

}  // namespace platform_host
