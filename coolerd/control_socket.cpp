/*
 * Answers short text commands, one per connection, through a handler given by the owner. The
 * caller repeats step, which polls the listener and the waiting clients, passes each one with an
 * event to serveClient, drops the late ones and then lets acceptClients take newcomers. A newcomer
 * is therefore read in the next round at the earliest. The client list stays in accept order and
 * within kMaxPending, and both the poll array and the choice of whom to drop depend on that.
 */
#include "control_socket.h"

#include <android/log.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

const char kTag[] = "ThermalManager";

#define LOGI(...) __android_log_print(ANDROID_LOG_INFO, kTag, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, kTag, __VA_ARGS__)

}  // namespace

// Whole milliseconds, rounded down: 2 s and 345678901 ns give 2345.
int64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

ThermalControlSocket::ThermalControlSocket(int listenFd, Handler handler, ThermalClock clock)
    : mListenFd(listenFd), mHandler(std::move(handler)), mClock(clock) {
    // Accepting must never wait: a connection may be gone by the time we look.
    const int flags = fcntl(listenFd, F_GETFL);
    // The flag belongs to the open socket, not to this descriptor number, so the caller's use of
    // it becomes non-blocking too.
    if (flags < 0 || fcntl(listenFd, F_SETFL, flags | O_NONBLOCK) < 0)
        LOGE("control socket: cannot make it non-blocking: %s", strerror(errno));
}

const char* ThermalControlSocket::serveClient(int fd, const Handler& handler) {
    char buf[128] = {};
    // One byte is kept for the NUL. A hang-up or a failed read becomes an empty message, which
    // still goes to the handler.
    ssize_t n = recv(fd, buf, sizeof buf - 1, MSG_DONTWAIT);
    if (n < 0) n = 0;
    buf[n] = '\0';
    LOGI("received massage: %s", buf);
    ucred cred{};
    socklen_t len = sizeof cred;
    // The zeroed struct would read as uid 0, which is root, so a failed lookup must overwrite it.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) cred.uid = static_cast<uid_t>(-1);
    const char* reply = handler(buf, cred.uid);
    const size_t rlen = strlen(reply);
    // A few bytes into an empty socket buffer; a peer that reads nothing
    // cannot make us wait.
    if (rlen > 0 && send(fd, reply, rlen, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) LOGE("send failed: %s", strerror(errno));
    return reply;
}

void ThermalControlSocket::acceptClients(int64_t now) {
    // A bounded number a round: those accepted last round get their look
    // first, however fast new connections come.
    for (size_t n = 0; n < kMaxPending; n++) {
        unique_fd fd(accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.ok()) {
            // These four are ordinary ends of a round and are not logged. Connections still queued
            // make the next poll return at once.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                LOGE("accept failed: %s", strerror(errno));
            return;
        }
        LOGI("A client is accepted!");
        if (mClients.size() >= kMaxPending) {
            LOGE("%zu clients wait for their command: the one waiting longest is dropped", mClients.size());
            mClients.erase(mClients.begin());
        }
        mClients.push_back(Client{std::move(fd), now + kCommandTimeoutMs});
    }
}

void ThermalControlSocket::step(int maxWaitMs) {
    int64_t now = mClock();
    int timeout = maxWaitMs;
    for (const Client& c : mClients) {
        // Clamped to 0, because poll takes a negative timeout as no limit: a client 20 ms late
        // gives 0, not -20. With maxWaitMs at -1 and 300 ms left, the wait is 300.
        const int64_t left = std::max<int64_t>(c.deadline - now, 0);
        if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
    }
    pollfd fds[1 + kMaxPending];
    fds[0] = pollfd{mListenFd, POLLIN, 0};
    // Client i sits in slot i + 1, so the list must not change until the results have been read.
    for (size_t i = 0; i < mClients.size(); i++) fds[1 + i] = pollfd{mClients[i].fd.get(), POLLIN, 0};
    if (poll(fds, static_cast<nfds_t>(1 + mClients.size()), timeout) < 0) {
        if (errno != EINTR) LOGE("poll failed: %s", strerror(errno));
        return;
    }
    // Read again, since poll may have slept past a deadline.
    now = mClock();
    // A client is done when its command (or its hang-up) came, or its time ran out.
    std::vector<bool> done(mClients.size(), false);
    for (size_t i = 0; i < mClients.size(); i++) {
        // An event wins over the deadline, so a command that came just in time is still answered.
        if (fds[1 + i].revents != 0) {
            serveClient(mClients[i].fd.get(), mHandler);
            done[i] = true;
        } else if (now >= mClients[i].deadline) {
            LOGE("a client sent no command within %d ms: dropped", kCommandTimeoutMs);
            done[i] = true;
        }
    }
    // Those still waiting move forward in their order, so the front remains the oldest.
    size_t k = 0;
    for (size_t i = 0; i < mClients.size(); i++)
        if (!done[i]) mClients[k++] = std::move(mClients[i]);
    mClients.erase(mClients.begin() + static_cast<std::ptrdiff_t>(k), mClients.end());
    // Accepting comes last, so that places freed in this round are used before a waiting client is
    // pushed out.
    if (fds[0].revents & POLLIN) acceptClients(now);
}
