// The log service of the simulated phone: takes the log library's datagrams
// on /dev/socket/logsvc and appends each record to the log store that logcat
// reads, in arrival order. A sync request is answered once everything that
// came before it is stored (logcat and the tests ask before they read).
//
// Started by init with its socket ("socket logsvc dgram 0666"); run by hand it
// binds the socket itself. On SIGTERM it stops taking datagrams (senders then
// store their records themselves), stores what is queued and ends.
#include <android/log.h>
#include <cutils/sockets.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/device_path.h"
#include "common/io.h"
#include "common/unique_fd.h"
#include "platform_host/host.h"

namespace {

const char kTag[] = "logsvc";
constexpr unsigned kBatch = 64;  // datagrams taken per receive call

volatile sig_atomic_t g_stop = 0;
void on_term(int) { g_stop = 1; }

int bound_socket() {
    int fd = android_get_control_socket("logsvc");
    if (fd >= 0) return fd;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    device_path_buf path = device_path(platform_host::kLogSocket);
    if (strlen(path) >= sizeof addr.sun_path) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "socket path %s is too long", path.c_str());
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), strlen(path) + 1);
    unique_fd s(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    unlink(path);
    if (!s.ok() || bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(path, 0666) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot bind %s: %s", path.c_str(), strerror(errno));
        return -1;
    }
    return s.release();
}

class Service {
public:
    explicit Service(int fd) : fd_(fd) {
        for (unsigned i = 0; i < kBatch; i++) {
            iov_[i] = {bufs_[i], sizeof bufs_[i]};
            msgs_[i].msg_hdr.msg_iov = &iov_[i];
            msgs_[i].msg_hdr.msg_iovlen = 1;
            msgs_[i].msg_hdr.msg_name = &from_[i];
        }
    }

    // Takes what is queued; false when nothing was (or the socket failed).
    bool take(int flags) {
        for (unsigned i = 0; i < kBatch; i++) msgs_[i].msg_hdr.msg_namelen = sizeof from_[i];
        const int n = recvmmsg(fd_, msgs_, kBatch, flags, nullptr);
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                __android_log_print(ANDROID_LOG_ERROR, kTag, "receive: %s", strerror(errno));
            return false;
        }
        for (int i = 0; i < n; i++) handle(msgs_[i]);
        store();
        return true;
    }

private:
    void handle(mmsghdr& m) {
        const char* data = static_cast<const char*>(m.msg_hdr.msg_iov->iov_base);
        const size_t len = m.msg_len;
        if (m.msg_hdr.msg_flags & MSG_TRUNC) {
            __android_log_print(ANDROID_LOG_WARN, kTag, "dropped a datagram of more than %zu bytes",
                                platform_host::kLogDatagramMax);
            return;
        }
        if (platform_host::is_log_sync(data, len)) {
            store();  // what came before the request is stored before it is answered
            sendto(fd_, data, len, MSG_DONTWAIT | MSG_NOSIGNAL, static_cast<sockaddr*>(m.msg_hdr.msg_name),
                   m.msg_hdr.msg_namelen);
            return;
        }
        platform_host::LogRecord rec;
        if (!platform_host::decode_log_datagram(data, len, &rec)) {
            __android_log_print(ANDROID_LOG_WARN, kTag, "dropped a malformed record of %zu bytes", len);
            return;
        }
        pending_ += platform_host::format_log_record_line(rec);
    }

    // One write with O_APPEND: records of the processes that store their own
    // (before the service ran) never interleave with ours. The store stays
    // open; a store removed meanwhile (its tree laid out again) is opened anew.
    void store() {
        if (pending_.empty()) return;
        struct stat st;
        if (out_.ok() && (fstat(out_.get(), &st) != 0 || st.st_nlink == 0)) out_.reset();
        device_path_buf path = device_path(platform_host::kLogStore);
        if (!out_.ok()) out_.reset(open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
        if (!out_.ok() || !write_all(out_.get(), pending_.data(), pending_.size())) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot store %zu bytes of records in %s: %s",
                                pending_.size(), path.c_str(), strerror(errno));
            out_.reset();
        }
        pending_.clear();
    }

    int fd_;
    unique_fd out_;
    char bufs_[kBatch][platform_host::kLogDatagramMax + 1];
    iovec iov_[kBatch];
    sockaddr_un from_[kBatch];
    mmsghdr msgs_[kBatch]{};
    std::string pending_;
};

}  // namespace

int main() {
    // Its own lines go straight to the store: it must never wait on its own queue.
    platform_host::set_log_direct(true);
    unique_fd sock(bound_socket());
    if (!sock.ok()) return 1;

    struct sigaction sa{};
    sa.sa_handler = on_term;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigaddset(&term, SIGINT);
    sigprocmask(SIG_BLOCK, &term, &old);

    static Service service(sock.get());
    while (!g_stop) {
        pollfd p{sock.get(), POLLIN, 0};
        // SIGTERM is let in only while waiting, so it is never missed.
        if (ppoll(&p, 1, nullptr, &old) < 0 && errno != EINTR) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "poll: %s", strerror(errno));
            return 1;
        }
        // Back to the wait now and then, where a pending SIGTERM gets in.
        for (int i = 0; i < 16 && service.take(MSG_DONTWAIT); i++) {
        }
    }
    // Senders get EPIPE from now on and store their records themselves; what is
    // queued is stored first.
    shutdown(sock.get(), SHUT_RD);
    while (service.take(MSG_DONTWAIT)) {
    }
    return 0;
}
