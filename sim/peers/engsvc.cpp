/*
 * Relays requests from PC clients to one connected daemon and brings the answers back. eng_serve
 * waits on two listening sockets, keeps the latest daemon that sent the greeting, and passes each
 * PC request through eng_transact. On the PC side each message is a length word and its bytes,
 * with kEngErrorFlag in the word marking a refusal; the daemon gets the bare request and answers
 * with a result word and optional data. One thread does it all, so a second client waits until the
 * first is done.
 */
#include "sim/engsvc.h"

#include <android/log.h>
#include <cutils/sockets.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/device_path.h"
#include "common/le32.h"
#include "common/unique_fd.h"

namespace sim {
namespace {

const char kTag[] = "engsvc";
// The daemon's longest answer: an on-device check waits up to 5000 s for its operator.
const int kAnswerTimeoutMs = 5100 * 1000;
const int kPcRequestTimeoutMs = 5000;  // for the whole of one PC request to arrive

// Monotonic time, so that setting the wall clock does not move a deadline.
long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Reads exactly `n` bytes before `deadline_ms`; false on a time-out or end of stream.
bool read_exact(int fd, char* buf, size_t n, long deadline_ms) {
    size_t got = 0;
    while (got < n) {
        // Worked out again on each round, so a peer sending a byte at a time cannot stretch the
        // deadline. For n = 0 the loop is skipped and the result is true, which lets an empty
        // frame through.
        long left = deadline_ms - now_ms();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        ssize_t r = read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

bool write_all(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process. A send may take only part of the data, hence the loop.
        ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Reads a frame's length word before `deadline_ms`.
bool read_length(int fd, uint32_t* n, long deadline_ms) {
    char len[4];
    if (!read_exact(fd, len, 4, deadline_ms)) return false;
    *n = get_le32(len);
    return true;
}

bool write_frame(int fd, const std::string& data) { return write_all(fd, le32(static_cast<uint32_t>(data.size())) + data); }

// Refuses a PC request of `n` bytes: the error frame at once, so that a PC
// that reads only after writing its whole request gets it too, then the
// request is read and thrown away until its end, end of stream or the deadline.
void refuse(int fd, uint32_t n, long deadline_ms) {
    char why[128];
    int len = snprintf(why, sizeof why, "request of %u bytes refused: hostprobe reads at most %d", n, kEngDaemonReadSize);
    std::string text(why, static_cast<size_t>(len));
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s", why);
    // The flag shares the word with the length; eng_pc_request tests it and then clears it to get
    // the size.
    if (!write_all(fd, le32(kEngErrorFlag | static_cast<uint32_t>(text.size())) + text)) return;
    char sink[65536];
    // Reading the rest lets a client that is still writing finish, and avoids closing the socket
    // with unread data, which could cost the client the error frame.
    for (uint64_t left = n; left > 0;) {
        long wait = deadline_ms - now_ms();
        pollfd p{fd, POLLIN, 0};
        if (wait <= 0 || poll(&p, 1, static_cast<int>(wait)) <= 0) return;
        ssize_t r = read(fd, sink, left < sizeof sink ? static_cast<size_t>(left) : sizeof sink);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        left -= static_cast<uint64_t>(r);
    }
}

int pc_socket(bool server) {
    std::string path = device_path(kEngPcSocket).c_str();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path and its NUL must fit in sun_path; a cut path would name another socket. errno is
    // set because eng_serve prints it.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.ok()) return -1;
    if (server) {
        mkdir(device_path("/sim/engsvc"), 0755);
        // A socket file left by an earlier run would make bind fail. The result of mkdir is not
        // needed: the directory may already exist, and a missing one shows up as a failed bind.
        unlink(path.c_str());
        if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd.get(), 4) != 0) return -1;
    } else if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return -1;
    }
    return fd.release();
}

}  // namespace

int eng_listen() { return socket_local_server(kEngServiceSocket, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM); }

int eng_accept_daemon(int listen_fd, int timeout_ms) {
    pollfd p{listen_fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return -1;
    unique_fd fd(accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd.ok()) return -1;
    const size_t n = strlen(kEngHello);
    char hello[sizeof kEngHello] = {};
    // The greeting gets a fresh timeout after the wait for the connection, so a call can take up
    // to twice timeout_ms. eng_serve passes 2000 and serves nobody else meanwhile.
    if (!read_exact(fd.get(), hello, n, now_ms() + timeout_ms) || memcmp(hello, kEngHello, n) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "a client without the greeting was refused");
        return -1;
    }
    return fd.release();
}

int eng_transact(int daemon_fd, const std::string& request, std::string* answers, int timeout_ms) {
    answers->clear();
    if (request.empty()) return 0;  // nothing reaches the daemon
    // One part per read of the daemon, each answered before the next is
    // written: the daemon is never left with answers nobody reads.
    long deadline = now_ms() + timeout_ms;
    int parts = 0;
    // A request two and a half times the read size makes three parts and returns 3. The deadline
    // is shared by all parts, not renewed for each.
    for (size_t off = 0; off < request.size(); off += kEngDaemonReadSize, parts++) {
        if (!write_all(daemon_fd, request.substr(off, kEngDaemonReadSize))) return -1;
        char word[4];
        if (!read_exact(daemon_fd, word, 4, deadline)) return -1;
        // The result word stays in front of its data, so that eng_parse_answers can split the
        // answers again. A zero or negative result carries no data.
        answers->append(word, 4);
        int32_t r = static_cast<int32_t>(get_le32(word));
        if (r > 0) {
            std::string data(static_cast<size_t>(r), '\0');
            if (!read_exact(daemon_fd, data.data(), data.size(), deadline)) return -1;
            *answers += data;
        }
    }
    return parts;
}

// A result of 2 with "ok" followed by a result of -1 is 10 bytes and gives two answers. Empty
// input gives none and succeeds; on a cut answer *out keeps the whole ones before it.
bool eng_parse_answers(const std::string& raw, std::vector<EngAnswer>* out) {
    out->clear();
    size_t off = 0;
    while (off < raw.size()) {
        if (raw.size() - off < 4) return false;
        EngAnswer a;
        a.result = static_cast<int32_t>(get_le32(raw.data() + off));
        off += 4;
        if (a.result > 0) {
            if (raw.size() - off < static_cast<size_t>(a.result)) return false;
            a.data = raw.substr(off, static_cast<size_t>(a.result));
            off += static_cast<size_t>(a.result);
        }
        out->push_back(a);
    }
    return true;
}

std::string eng_request(uint8_t subcmd, const std::string& payload, uint32_t seq) {
    std::string r = le32(seq);
    // The length counts the 8 header bytes too: sequence number 4, length 2, the '8' and the
    // subcommand. A payload of 3 bytes gives 11, sent as 0b 00. The field has 16 bits, so a
    // payload must stay within 65527 bytes.
    uint16_t len = static_cast<uint16_t>(payload.size() + 8);
    r += static_cast<char>(len & 0xff);
    r += static_cast<char>(len >> 8);
    r += '8';
    r += static_cast<char>(subcmd);
    return r + payload;
}

int eng_serve() {
    unique_fd daemon_listen(eng_listen());
    unique_fd pc_listen(pc_socket(true));
    if (!daemon_listen.ok() || !pc_listen.ok()) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot listen: %s", strerror(errno));
        return -1;
    }
    __android_log_print(ANDROID_LOG_INFO, kTag, "listening on @%s and %s", kEngServiceSocket, kEngPcSocket);
    unique_fd daemon;
    for (;;) {
        pollfd p[2] = {{daemon_listen.get(), POLLIN, 0}, {pc_listen.get(), POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // Handled before the PC socket, so that a request arriving in the same round as a daemon
        // finds it connected.
        if (p[0].revents & POLLIN) {
            unique_fd d(eng_accept_daemon(daemon_listen.get(), 2000));
            if (d.ok()) {
                __android_log_print(ANDROID_LOG_INFO, kTag, "hostprobe connected");
                // Replaces the daemon before it; a client that failed the greeting leaves the
                // current one in place.
                daemon = std::move(d);
            }
        }
        if (p[1].revents & POLLIN) {
            unique_fd pc(accept4(pc_listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
            std::string request, answers;
            const long deadline = now_ms() + kPcRequestTimeoutMs;
            uint32_t n = 0;
            if (!pc.ok() || !read_length(pc.get(), &n, deadline)) continue;
            // Keeps a request within one read of the daemon, so eng_transact sends it as a single
            // part.
            if (n > static_cast<uint32_t>(kEngDaemonReadSize)) {
                refuse(pc.get(), n, deadline);
                continue;
            }
            request.assign(n, '\0');
            if (!read_exact(pc.get(), request.data(), n, deadline)) continue;  // cut short: no reply
            if (!daemon.ok() || eng_transact(daemon.get(), request, &answers, kAnswerTimeoutMs) < 0) {
                __android_log_print(ANDROID_LOG_ERROR, kTag, "no answer from hostprobe");
                // After a failure a late answer could still arrive and be taken for the reply to
                // the next request, so the connection is dropped. The client gets an empty frame,
                // which eng_pc_request reports as -1.
                daemon.reset();
                answers.clear();
            }
            write_frame(pc.get(), answers);
        }
    }
}

int eng_pc_connect() { return pc_socket(false); }

int eng_pc_request(const std::string& request, std::string* answers, std::string* error) {
    answers->clear();
    unique_fd fd(pc_socket(false));
    if (!fd.ok() || !write_frame(fd.get(), request)) return -1;
    // Longer than the service's own wait by the time allowed for the request, 5105 s in all, so
    // that the service gives up first and its empty frame still arrives.
    const long deadline = now_ms() + kAnswerTimeoutMs + kPcRequestTimeoutMs;
    uint32_t n = 0;
    if (!read_length(fd.get(), &n, deadline)) return -1;
    const bool refused = (n & kEngErrorFlag) != 0;
    n &= ~kEngErrorFlag;
    // Checked before the body is allocated, so a bad length word cannot ask for a huge buffer.
    if (n > kEngMaxReply) return -1;
    std::string body(n, '\0');
    if (!read_exact(fd.get(), body.data(), n, deadline)) return -1;
    if (refused) {
        if (error != nullptr) *error = body;
        // -2 tells a refusal, with its text in *error, from the -1 of a failed connection or a
        // missing answer.
        return -2;
    }
    *answers = body;
    return answers->empty() ? -1 : 0;
}

}  // namespace sim
