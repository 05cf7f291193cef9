// sim_wlandrv: the simulated phone's WLAN driver for the RF bench commands.
//
// It serves generic netlink family 1022 on a port of its own (see
// sim/wlan_driver.h), keeps the RF state the commands set and answers each
// request as the driver does: a reply with attribute 2 (signed 32-bit status)
// and, for queries, attribute 3 (the data), then the acknowledgement. Two
// state values steer it for tests: "error" (a negative errno: answer every
// request with that error) and "reply" ("missing": no attributes, "short":
// attributes two bytes short, "long": four bytes long; anything else: normal). It records "requests" (a count),
// "last_cmd" and "ifindex" (of the last request).
#include <android/log.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "common/unique_fd.h"
#include "sim/model.h"
#include "sim/wlan_driver.h"

namespace {

const char kTag[] = "wlandrv";
volatile sig_atomic_t g_stop = 0;

constexpr int kAttrMax = 54;

struct RfState {
    uint32_t channel = 1, rate = 0, tx_mode = 0, tx_count = 0, band = 0, pkt_length = 1024, payload = 0;
    uint32_t bandwidth = 20, level = 10, lna = 0;
    int32_t rssi = -52;
    bool started = false, tx = false, rx = false;
    uint32_t rx_ok = 0, rx_err = 0, fcs_fail = 0;
    uint32_t sblock_len = 0, sblock_count = 0;
    uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    std::map<std::pair<uint8_t, uint32_t>, uint32_t> regs;
    std::map<std::string, uint32_t> debug;
};

// The attributes of one request, by type.
struct Attrs {
    const uint8_t* payload[kAttrMax + 1] = {};
    int length[kAttrMax + 1] = {};
    int len(int type) const { return payload[type] ? length[type] : -1; }
    const uint8_t* data(int type) const { return payload[type]; }
    bool u32(int type, uint32_t* v) const {
        if (len(type) != 4) return false;
        memcpy(v, data(type), 4);
        return true;
    }
};

bool parse_attrs(const uint8_t* p, int len, Attrs* out) {
    while (len >= NLA_HDRLEN) {
        nlattr h;
        memcpy(&h, p, sizeof h);
        if (h.nla_len < NLA_HDRLEN || h.nla_len > len) return false;
        int type = h.nla_type & NLA_TYPE_MASK;
        if (type <= kAttrMax) {
            out->payload[type] = p + NLA_HDRLEN;
            out->length[type] = h.nla_len - NLA_HDRLEN;
        }
        int step = NLA_ALIGN(h.nla_len);
        p += step;
        len -= step;
    }
    return true;
}

template <typename T>
T take(const uint8_t*& p) {
    T v;
    memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
}

void put_attr(std::string* msg, int type, const void* data, size_t len) {
    nlattr h{static_cast<uint16_t>(NLA_HDRLEN + len), static_cast<uint16_t>(type)};
    msg->append(reinterpret_cast<const char*>(&h), sizeof h);
    msg->append(static_cast<const char*>(data), len);
    msg->append(NLA_ALIGN(len) - len, '\0');
}

std::string u32_bytes(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// The answer to one command: its data (queries) or an error code.
struct Answer {
    int error = 0;
    bool has_data = false;
    std::string data;
    void set(std::string d) {
        has_data = true;
        data = std::move(d);
    }
};

// A query: the expected-length attribute must ask for exactly what is sent.
void query(const Attrs& at, int attr, std::string data, Answer* ans) {
    uint32_t want;
    if (!at.u32(attr, &want) || want != data.size()) {
        ans->error = -EINVAL;
        return;
    }
    ans->set(std::move(data));
}

// A set-integer command: one 32-bit attribute.
bool set_u32(const Attrs& at, int attr, uint32_t* field) { return at.u32(attr, field); }

void handle(RfState& rf, uint8_t cmd, const Attrs& at, Answer* ans) {
    bool ok = true;
    switch (cmd) {
        case 1: rf.started = true; break;
        case 2: rf.started = rf.tx = rf.rx = false; break;
        case 3:
            ok = at.len(22) == 6;
            if (ok) memcpy(rf.mac, at.data(22), 6);
            break;
        case 4: query(at, 23, std::string(reinterpret_cast<const char*>(rf.mac), 6), ans); break;
        case 5: ok = set_u32(at, 19, &rf.channel); break;
        case 6: query(at, 18, u32_bytes(rf.channel), ans); break;
        case 7: query(at, 13, u32_bytes(static_cast<uint32_t>(rf.rssi)), ans); break;
        case 8: ok = set_u32(at, 11, &rf.tx_mode); break;
        case 9: ok = set_u32(at, 20, &rf.rate); break;
        case 10: query(at, 21, u32_bytes(rf.rate), ans); break;
        case 11: rf.tx = true; break;
        case 12: rf.tx = false; break;
        case 13: rf.rx = true; break;
        case 14: rf.rx = false; break;
        case 15: ok = set_u32(at, 17, &rf.level); break;
        case 16: query(at, 16, u32_bytes(rf.level | rf.level << 16), ans); break;
        case 17: ok = set_u32(at, 12, &rf.tx_count); break;
        case 18: {
            if (rf.rx) {  // frames received since the last look
                rf.rx_ok += 100;
                rf.rx_err += 2;
                rf.fcs_fail += 1;
            }
            query(at, 14, u32_bytes(rf.rx_ok) + u32_bytes(rf.rx_err) + u32_bytes(rf.fcs_fail), ans);
            break;
        }
        case 20:
            ok = set_u32(at, 15, &rf.rx_ok);
            rf.rx_err = rf.fcs_fail = 0;
            break;
        case 21: {
            ok = at.len(26) == 6;
            if (!ok) break;
            const uint8_t* p = at.data(26);
            uint8_t region = take<uint8_t>(p);
            uint32_t addr = take<uint32_t>(p);
            uint8_t count = take<uint8_t>(p);
            std::string words;
            for (uint32_t i = 0; i < count; i++) words += u32_bytes(rf.regs[{region, addr + 4 * i}]);
            query(at, 25, words, ans);
            break;
        }
        case 22: {
            ok = at.len(24) == 9;
            if (!ok) break;
            const uint8_t* p = at.data(24);
            uint8_t region = take<uint8_t>(p);
            uint32_t addr = take<uint32_t>(p);
            rf.regs[{region, addr}] = take<uint32_t>(p);
            break;
        }
        case 23: {
            const int len = at.len(27);
            ok = len >= 6;
            if (!ok) break;
            const uint8_t* p = at.data(27);
            const uint16_t name_len = take<uint16_t>(p);
            ok = name_len + 6 == len;
            if (!ok) break;
            std::string name(reinterpret_cast<const char*>(p), name_len);
            p += name_len;
            rf.debug[name] = take<uint32_t>(p);
            break;
        }
        case 24: {
            ok = at.len(29) >= 0;
            if (!ok) break;
            std::string name(reinterpret_cast<const char*>(at.data(29)), static_cast<size_t>(at.len(29)));
            query(at, 28, u32_bytes(rf.debug[name]), ans);
            break;
        }
        case 25:
        case 26: {
            ok = at.len(30) == 8;
            if (!ok) break;
            const uint8_t* p = at.data(30);
            rf.sblock_len = take<uint32_t>(p);
            rf.sblock_count = take<uint32_t>(p);
            break;
        }
        case 27: rf.tx = true; break;  // a continuous wave is a transmission too
        case 28: rf.lna = 1; break;
        case 29: rf.lna = 0; break;
        case 30: query(at, 34, u32_bytes(rf.lna), ans); break;
        case 31:
        case 32: break;
        case 37: query(at, 41, u32_bytes(rf.payload), ans); break;
        case 40: query(at, 44, u32_bytes(rf.tx_mode), ans); break;
        case 41: ok = set_u32(at, 45, &rf.band); break;
        case 42: query(at, 46, u32_bytes(rf.band), ans); break;
        case 44: query(at, 48, u32_bytes(rf.bandwidth), ans); break;
        case 49: ok = set_u32(at, 53, &rf.pkt_length); break;
        case 50: query(at, 54, u32_bytes(rf.pkt_length), ans); break;
        default: ans->error = -EOPNOTSUPP; return;
    }
    if (!ok) ans->error = -EINVAL;
}

void send_to(int fd, uint32_t port, const std::string& msg) {
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    to.nl_pid = port;
    if (sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
        __android_log_print(ANDROID_LOG_ERROR, kTag, "reply to port %u: %s", port, strerror(errno));
}

void send_error(int fd, uint32_t port, const nlmsghdr& req, int error) {
    nlmsgerr e{};
    e.error = error;
    e.msg = req;
    nlmsghdr h{static_cast<uint32_t>(NLMSG_LENGTH(sizeof e)), NLMSG_ERROR, 0, req.nlmsg_seq, port};
    std::string msg(reinterpret_cast<const char*>(&h), sizeof h);
    msg.append(reinterpret_cast<const char*>(&e), sizeof e);
    send_to(fd, port, msg);
}

// The reply message, shaped by the "reply" state value.
std::string reply_message(const nlmsghdr& req, uint8_t cmd, const Answer& ans, uint32_t port) {
    std::string mode;
    sim::state_get(sim::kWlanModel, "reply", &mode);
    std::string body;
    genlmsghdr g{cmd, 0, 0};
    body.append(reinterpret_cast<const char*>(&g), sizeof g);
    if (mode != "missing") {
        auto shaped = [&](std::string d) {
            if (mode == "short") d.resize(d.size() >= 2 ? d.size() - 2 : 0);
            if (mode == "long") d.append(4, '\0');
            return d;
        };
        std::string status = shaped(u32_bytes(0));
        put_attr(&body, 2, status.data(), status.size());
        if (ans.has_data) {
            std::string data = shaped(ans.data);
            put_attr(&body, 3, data.data(), data.size());
        }
    }
    nlmsghdr h{static_cast<uint32_t>(NLMSG_HDRLEN + body.size()), sim::kWlanFamily, 0, req.nlmsg_seq, port};
    return std::string(reinterpret_cast<const char*>(&h), sizeof h) + body;
}

void serve_one(int fd, RfState& rf, uint32_t port, const nlmsghdr& req, const uint8_t* payload) {
    if (!(req.nlmsg_flags & NLM_F_REQUEST)) return;
    if (req.nlmsg_type != sim::kWlanFamily || req.nlmsg_len < NLMSG_LENGTH(GENL_HDRLEN)) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "port %u: not a request of family %d", port, sim::kWlanFamily);
        send_error(fd, port, req, -EOPNOTSUPP);
        return;
    }
    genlmsghdr g;
    memcpy(&g, payload, sizeof g);
    Attrs at;
    Answer ans;
    uint32_t ifindex;
    const long forced = sim::state_get_long(sim::kWlanModel, "error", 0);
    if (forced < 0 && forced > -4096) {
        ans.error = static_cast<int>(forced);
    } else if (!parse_attrs(payload + GENL_HDRLEN, static_cast<int>(req.nlmsg_len - NLMSG_LENGTH(GENL_HDRLEN)), &at) ||
        !at.u32(1, &ifindex)) {
        ans.error = -EINVAL;
    } else {
        sim::state_set(sim::kWlanModel, "ifindex", std::to_string(ifindex));
        handle(rf, g.cmd, at, &ans);
    }
    sim::state_add(sim::kWlanModel, "requests", 1);
    sim::state_set(sim::kWlanModel, "last_cmd", std::to_string(g.cmd));
    __android_log_print(ANDROID_LOG_INFO, kTag, "command %u from port %u: %s", g.cmd, port,
                        ans.error ? strerror(-ans.error) : "done");
    if (ans.error) {
        send_error(fd, port, req, ans.error);
        return;
    }
    send_to(fd, port, reply_message(req, g.cmd, ans, port));
    if (req.nlmsg_flags & NLM_F_ACK) send_error(fd, port, req, 0);
}

void on_signal(int) { g_stop = 1; }

}  // namespace

int main() {
    unique_fd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC));
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;
    socklen_t len = sizeof self;
    if (!fd.ok() || bind(fd.get(), reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&self), &len) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot open a generic netlink socket: %s", strerror(errno));
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;  // no SA_RESTART: the receive returns and the loop ends
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    if (!sim::state_set(sim::kWlanModel, "port", std::to_string(self.nl_pid))) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot record the port: %s", strerror(errno));
        return 1;
    }
    __android_log_print(ANDROID_LOG_INFO, kTag, "serving family %d on port %u", sim::kWlanFamily, self.nl_pid);

    RfState rf;
    alignas(nlmsghdr) uint8_t buf[8192];
    while (!g_stop) {
        sockaddr_nl from{};
        socklen_t from_len = sizeof from;
        ssize_t n = recvfrom(fd.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) {
            if (errno == EINTR) continue;
            __android_log_print(ANDROID_LOG_ERROR, kTag, "receive: %s", strerror(errno));
            break;
        }
        size_t at = 0, left = static_cast<size_t>(n);
        while (left >= NLMSG_HDRLEN) {  // each whole message of the datagram
            nlmsghdr h;
            memcpy(&h, buf + at, sizeof h);
            if (h.nlmsg_len < NLMSG_HDRLEN || h.nlmsg_len > left) break;
            serve_one(fd.get(), rf, from.nl_pid, h, buf + at + NLMSG_HDRLEN);
            size_t step = std::min<size_t>(NLMSG_ALIGN(h.nlmsg_len), left);
            at += step;
            left -= step;
        }
        if (left > 0) __android_log_print(ANDROID_LOG_WARN, kTag, "port %u: %zu stray bytes", from.nl_pid, left);
    }
    sim::state_set(sim::kWlanModel, "port", "0");
    __android_log_print(ANDROID_LOG_INFO, kTag, "stopped");
    return 0;
}
