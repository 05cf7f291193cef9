// Link to the engineering service: connect, serve, frame.
#include <cutils/properties.h>
#include <cutils/sockets.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "link.h"

#include "commands.h"
#include "common/unique_fd.h"
#include "hprobe_log.h"

namespace {

const char kServerSocket[] = "eng_hprobe_sck";
const char kHello[] = "ImHostprobe";
const int kReadTimeoutMs = 30000;
const int kResultTimeoutMs = 3000;
const int kDataTimeoutMs = 4000;
const short kBadEvents = POLLERR | POLLHUP | POLLNVAL;

// Polls `fd` for `events`: 1 ready, 0 time-out, -1 bad events, or the poll error.
int wait_for(const char* op, int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    int rc = poll(&p, 1, timeout_ms);
    if (rc < 0) {
        hprobe_log(ANDROID_LOG_ERROR, 'E', "%s(): poll() error: %s", op, strerror(errno));
        return rc;
    }
    if (rc == 0) {
        hprobe_log(ANDROID_LOG_INFO, 'D', "poll() timeout: %d ms", timeout_ms);
        return 0;
    }
    if (p.revents & kBadEvents) {
        hprobe_log(ANDROID_LOG_ERROR, 'E', "%s(): poll() returned  success (%d), but with an unexpected revents bitmask: %#x",
                   op, rc, static_cast<unsigned>(p.revents));
        return -1;
    }
    return 1;
}

bool peer_check(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        HP_LOGE("%s(): cannot read the server's credentials: %s", __func__, strerror(errno));
        return false;
    }
    if (hostprobe_peer_allowed(cred.uid)) return true;
    HP_LOGE("%s(): server pid %d uid %u is not allowed: disconnected", __func__, static_cast<int>(cred.pid), cred.uid);
    return false;
}

// One attempt to connect to the engineering service and identify: the
// connection, or none (logged; the caller tries again a second later).
unique_fd connect_server() {
    unique_fd fd(socket_local_client(kServerSocket, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM));
    if (fd.ok() && peer_check(fd.get()) &&
        send(fd.get(), kHello, strlen(kHello), MSG_NOSIGNAL) == static_cast<ssize_t>(strlen(kHello))) {
        HP_LOGD("%s(): aha, im connect to server.", __func__);
        return fd;
    }
    HP_LOGE("%s(): error: sck = %d, errno = %d", __func__, fd.get(), errno);
    return unique_fd();
}

void put_le32(unsigned char* p, int v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(u >> (8 * i));
}

}  // namespace

int asynRead(int fd, unsigned char* data, int len, int timeout_ms) {
    int rc = wait_for(__func__, fd, POLLIN, timeout_ms);
    if (rc <= 0) return rc;
    ssize_t n;
    do {
        n = read(fd, data, static_cast<size_t>(len));
    } while (n < 0 && errno == EINTR);
    HP_LOGD("%s(): read %d bytes", __func__, static_cast<int>(n));
    if (n == 0) {
        // Readable but empty: the server has gone. Not a time-out, or the
        // loop would spin on the dead connection.
        HP_LOGE("%s(): end of stream: the server closed the connection", __func__);
        return -1;
    }
    return static_cast<int>(n);
}

int asynWrite(int fd, const unsigned char* data, int len, int timeout_ms) {
    int rc = wait_for(__func__, fd, POLLOUT, timeout_ms);
    if (rc <= 0) return rc;
    ssize_t n;
    do {
        // A server gone mid-answer is an error to log, not a SIGPIPE that ends the daemon.
        n = send(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    HP_LOGD("%s(): write %d bytes", __func__, static_cast<int>(n));
    return static_cast<int>(n);
}

int hostprobe_serve_request(unsigned char* block, int n) {
    // A handler sees zeros, not an earlier request, past what arrived, and an
    // answer it does not write in full carries zeros, not an earlier answer.
    int got = n < 0 ? 0 : n;
    if (got < kRequestCapacity) memset(block + got, 0, static_cast<size_t>(kRequestCapacity - got));
    memset(block + kRequestCapacity, 0, kResponseCapacity);
    return test_DoTest(block, n, block + kRequestCapacity, kResponseCapacity);
}

bool hostprobe_peer_allowed(unsigned int uid) {
    if (uid == 0 || uid == 1000) return true;
    char list[PROPERTY_VALUE_MAX];
    property_get("ro.hprobe.peer_uids", list, "");
    for (char* p = list; *p != '\0';) {
        char* end = nullptr;
        errno = 0;
        unsigned long v = strtoul(p, &end, 10);
        // A malformed entry ends the list: it and what follows count for nothing.
        if (end == p || errno != 0 || (*end != ',' && *end != '\0') || *p < '0' || *p > '9') break;
        if (v == uid) return true;
        p = *end == ',' ? end + 1 : end;
    }
    return false;
}

void hostprobe_serve(const char* op) {
    static unsigned char* block = new unsigned char[kRequestCapacity + kResponseCapacity];
    for (;;) {
        unique_fd fd;
        while (!(fd = connect_server()).ok()) sleep(1);
        // A read error or a hang-up ends the connection: closed, and connected again at once.
        for (;;) {
            int n = asynRead(fd.get(), block, kRequestCapacity, kReadTimeoutMs);
            HP_LOGD("%s(): hostprobe_main rcv_cnt=%d,errno=%d", op, n, errno);
            if (n == 0) continue;
            if (n < 0) break;
            HP_LOGD("%s(): rcv cnt = %d", op, n);
            int r = hostprobe_serve_request(block, n);
            unsigned char word[4];
            put_le32(word, r);
            asynWrite(fd.get(), word, 4, kResultTimeoutMs);
            if (r > 0) asynWrite(fd.get(), block + kRequestCapacity, r, kDataTimeoutMs);
        }
    }
}
