/*
 * Carries one request to a phone's service over a Unix stream socket and sorts the outcome into
 * one LinkStatus. make_request builds the message, and link_request adds the outer length word,
 * sends it and reads the reply in two parts, length word and body, under one shared deadline. The
 * reply is then checked from the outside in: size limit, refusal, emptiness, result word, and
 * agreement of the result with the data length. `data` is filled only for an answered request. No
 * state is kept between calls, and each call opens and closes its own connection.
 */
#include "link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "common/io.h"
#include "common/le32.h"
#include "common/unique_fd.h"

namespace linestation {
namespace {

// The monotonic clock keeps a deadline right when the wall clock is set during a run.
long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// 1: all `n` bytes read; 0: the stream ended first (or was reset); -1: the deadline passed.
int read_exact(int fd, char* buf, size_t n, long long deadline_ms) {
    // With `n` 0 the loop is skipped and the result is 1, which lets an empty reply reach its own
    // check in link_request.
    size_t got = 0;
    while (got < n) {
        // The time left is worked out anew each round, so neither a signal nor a reply that
        // trickles in extends the deadline: 1200 ms into a 5000 ms wait, poll gets 3800.
        const long long left = deadline_ms - now_ms();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0) return -1;
        const int pr = poll(&p, 1, static_cast<int>(left));
        if (pr < 0 && errno == EINTR) continue;
        if (pr < 0) return 0;
        if (pr == 0) return -1;
        const ssize_t r = read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return 0;  // a reset connection is a broken one, not a slow one
        got += static_cast<size_t>(r);
    }
    return 1;
}

}  // namespace

const char* link_status_name(LinkStatus s) {
    switch (s) {
    case LinkStatus::answered: return "answered";
    case LinkStatus::unreachable: return "unreachable";
    case LinkStatus::no_daemon: return "no daemon";
    case LinkStatus::refused: return "refused";
    case LinkStatus::timed_out: return "timed out";
    case LinkStatus::broken: return "broken";
    }
    return "?";
}

std::string endpoint_socket(const std::string& phone) {
    // A path that cannot be read by stat is passed on unchanged, and the connect then reports the
    // trouble.
    struct stat st;
    if (stat(phone.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return phone + kPcSocket;
    return phone;
}

std::string make_request(uint8_t cmd, const std::string& payload, uint32_t seq) {
    // The length counts the 8 header bytes too and goes out low byte first: a 1-byte payload gives
    // 9, sent as 09 00. The payload must stay small enough for the sum to fit 16 bits.
    const uint16_t len = static_cast<uint16_t>(payload.size() + 8);
    std::string r = le32(seq);
    r += static_cast<char>(len & 0xff);
    r += static_cast<char>(len >> 8);
    r += '8';
    r += static_cast<char>(cmd);
    return r + payload;
}

LinkAnswer link_request(const std::string& socket_path, const std::string& request, int timeout_ms) {
    LinkAnswer a;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, hence ">=". The status stays at its default,
    // unreachable.
    if (socket_path.size() >= sizeof addr.sun_path) {
        a.error = "socket path too long: " + socket_path;
        return a;
    }
    memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.ok() || connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        a.error = "cannot connect to " + socket_path + ": " + strerror(errno);
        return a;
    }
    // The time-out starts once the connection stands, and both reads below share it.
    const long long deadline = now_ms() + timeout_ms;
    const std::string frame = le32(static_cast<uint32_t>(request.size())) + request;
    if (!write_all(fd.get(), frame.data(), frame.size())) {
        a.status = LinkStatus::broken;
        a.error = std::string("cannot send the request: ") + strerror(errno);
        return a;
    }
    char word[4];
    int r = read_exact(fd.get(), word, 4, deadline);
    if (r <= 0) {
        a.status = r < 0 ? LinkStatus::timed_out : LinkStatus::broken;
        a.error = r < 0 ? "no reply within " + std::to_string(timeout_ms) + " ms" : "the connection ended without a reply";
        return a;
    }
    uint32_t n = get_le32(word);
    // The flag is taken off before the length is used: 0x80000005 is a refusal with 5 bytes of
    // text.
    const bool refused = (n & kErrorFlag) != 0;
    n &= ~kErrorFlag;
    // Checked before the body is allocated, so a wild length word cannot ask for a huge buffer.
    // The limit is 2052 bytes, for refusals too.
    if (n > kMaxReply) {
        a.status = LinkStatus::broken;
        a.error = "reply of " + std::to_string(n) + " bytes is longer than one answer";
        return a;
    }
    std::string body(n, '\0');
    r = read_exact(fd.get(), body.data(), n, deadline);
    if (r <= 0) {
        a.status = r < 0 ? LinkStatus::timed_out : LinkStatus::broken;
        a.error = r < 0 ? "reply not whole within " + std::to_string(timeout_ms) + " ms" : "the reply was cut short";
        return a;
    }
    if (refused) {
        a.status = LinkStatus::refused;
        for (char& c : body)
            if (c < 0x20 || c > 0x7e) c = '?';  // the service's text, shown and stored as text
        a.error = "the service refused the request: " + body;
        return a;
    }
    if (body.empty()) {
        a.status = LinkStatus::no_daemon;
        a.error = "empty reply: no test daemon answered";
        return a;
    }
    if (body.size() < 4) {
        a.status = LinkStatus::broken;
        a.error = "reply of " + std::to_string(body.size()) + " bytes has no whole result word";
        return a;
    }
    a.result = static_cast<int32_t>(get_le32(body.data()));
    // Only a positive result announces data: result 75 needs a body of 79 bytes, while 0 or -1
    // needs exactly 4. Any other size is broken, with `result` already set but `data` left empty.
    const size_t want = a.result > 0 ? static_cast<size_t>(a.result) : 0;
    if (body.size() != 4 + want) {
        a.status = LinkStatus::broken;
        a.error = "reply of " + std::to_string(body.size()) + " bytes for result " + std::to_string(a.result);
        return a;
    }
    a.data = body.substr(4);
    a.status = LinkStatus::answered;
    return a;
}

}  // namespace linestation
