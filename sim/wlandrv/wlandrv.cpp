// sim_wlandrv: the simulated phone's WLAN driver for the RF bench commands.
//
// It serves generic netlink family 1022 on a port of its own (see
// sim/wlan_driver.h), keeps the RF state the commands set and answers each
// request as the driver does: a reply with attribute 2 (signed 32-bit status)
// and, for queries, attribute 3 (the data), then the acknowledgement. It also
// answers for the kernel's generic netlink controller what concerns the
// family (its description by id or name, its place in the dump of all
// families), and acknowledges and reports errors as the kernel's netlink core
// does. Two
// state values steer it for tests: "error" (a negative errno: answer every
// request with that error) and "reply" ("missing": no attributes, "short":
// attributes two bytes short, "long": four bytes long; anything else: normal). It records "requests" (a count),
// "last_cmd" and "ifindex" (of the last request).
#include <android/log.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/netlink_diag.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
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

// The commands the driver has (those of handle()), as the controller lists them.
const uint8_t kCommands[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 20,
                             21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 37, 40, 41, 42, 44, 49, 50};

bool has_command(uint8_t cmd) { return std::find(std::begin(kCommands), std::end(kCommands), cmd) != std::end(kCommands); }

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

std::string header_bytes(uint32_t len, uint16_t type, uint16_t flags, uint32_t seq, uint32_t port) {
    nlmsghdr h{len, type, flags, seq, port};
    return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

// Whether the socket at `port` asked for capped errors (NETLINK_CAP_ACK): the
// kernel tells through its netlink socket diagnostics.
bool caps_errors(uint32_t port) {
    unique_fd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    struct {
        nlmsghdr h;
        netlink_diag_req r;
    } req{};
    req.h = nlmsghdr{sizeof req, SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST | NLM_F_DUMP, 1, 0};
    req.r.sdiag_family = AF_NETLINK;
    req.r.sdiag_protocol = NETLINK_GENERIC;
    req.r.ndiag_show = NDIAG_SHOW_FLAGS;
    if (!fd.ok() || send(fd.get(), &req, sizeof req, 0) != static_cast<ssize_t>(sizeof req)) return false;
    alignas(nlmsghdr) uint8_t buf[16384];
    for (;;) {
        pollfd p{fd.get(), POLLIN, 0};
        if (poll(&p, 1, 1000) != 1) return false;
        const ssize_t n = recv(fd.get(), buf, sizeof buf, 0);
        if (n <= 0) return false;
        for (size_t at = 0; at + NLMSG_HDRLEN <= static_cast<size_t>(n);) {
            nlmsghdr h;
            memcpy(&h, buf + at, sizeof h);
            if (h.nlmsg_len < NLMSG_HDRLEN || at + h.nlmsg_len > static_cast<size_t>(n)) return false;
            if (h.nlmsg_type == NLMSG_DONE || h.nlmsg_type == NLMSG_ERROR) return false;
            netlink_diag_msg d;
            if (h.nlmsg_len >= NLMSG_LENGTH(sizeof d)) {
                memcpy(&d, buf + at + NLMSG_HDRLEN, sizeof d);
                Attrs flags;
                if (d.ndiag_portid == port &&
                    parse_attrs(buf + at + NLMSG_LENGTH(sizeof d), static_cast<int>(h.nlmsg_len - NLMSG_LENGTH(sizeof d)),
                                &flags)) {
                    uint32_t v = 0;
                    return flags.u32(NETLINK_DIAG_FLAGS, &v) && (v & NDIAG_FLAG_CAP_ACK) != 0;
                }
            }
            at += NLMSG_ALIGN(h.nlmsg_len);
        }
    }
}

// The kernel's acknowledgement (error 0) or error message for the request
// `req` (its `req.nlmsg_len` bytes at `bytes`): an error echoes the whole
// request unless the requester capped errors; an acknowledgement is capped.
void send_ack(int fd, uint32_t port, const uint8_t* bytes, const nlmsghdr& req, int error) {
    const bool capped = error == 0 || caps_errors(port);
    const size_t echoed = capped ? sizeof req : req.nlmsg_len;
    std::string msg = header_bytes(static_cast<uint32_t>(NLMSG_LENGTH(sizeof(int) + echoed)), NLMSG_ERROR,
                                   capped ? NLM_F_CAPPED : 0, req.nlmsg_seq, port);
    msg.append(reinterpret_cast<const char*>(&error), sizeof error);
    msg.append(reinterpret_cast<const char*>(bytes), echoed);
    msg.append(NLMSG_ALIGN(msg.size()) - msg.size(), '\0');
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
    return header_bytes(static_cast<uint32_t>(NLMSG_HDRLEN + body.size()), sim::kWlanFamily, 0, req.nlmsg_seq, port) +
           body;
}

// A request of the family: 0 once answered, else the error to send.
int serve_family(int fd, RfState& rf, uint32_t port, const nlmsghdr& req, const uint8_t* payload) {
    if (req.nlmsg_len < NLMSG_LENGTH(GENL_HDRLEN)) return -EINVAL;
    genlmsghdr g;
    memcpy(&g, payload, sizeof g);
    // The family has no dumps; a command it lacks is refused before anything else.
    if (!has_command(g.cmd) || (req.nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP) return -EOPNOTSUPP;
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
    if (ans.error) return ans.error;
    send_to(fd, port, reply_message(req, g.cmd, ans, port));
    return 0;
}

size_t begin_nest(std::string* msg, int type) {
    const size_t at = msg->size();
    const nlattr h{NLA_HDRLEN, static_cast<uint16_t>(type)};
    msg->append(reinterpret_cast<const char*>(&h), sizeof h);
    return at;
}

void end_nest(std::string* msg, size_t at) {
    const uint16_t len = static_cast<uint16_t>(msg->size() - at);
    memcpy(msg->data() + at, &len, sizeof len);
}

void put_u32(std::string* msg, int type, uint32_t v) { put_attr(msg, type, &v, sizeof v); }

// The controller's description of the family (CTRL_CMD_NEWFAMILY), as the
// kernel's controller gives it: name, id, version, header size, highest
// attribute and every command with what it can do.
std::string family_message(uint32_t seq, uint32_t port, uint16_t flags) {
    std::string body;
    const genlmsghdr g{CTRL_CMD_NEWFAMILY, 2, 0};  // the controller's own version
    body.append(reinterpret_cast<const char*>(&g), sizeof g);
    put_attr(&body, CTRL_ATTR_FAMILY_NAME, sim::kWlanFamilyName, strlen(sim::kWlanFamilyName) + 1);
    const uint16_t id = sim::kWlanFamily;
    put_attr(&body, CTRL_ATTR_FAMILY_ID, &id, sizeof id);
    put_u32(&body, CTRL_ATTR_VERSION, sim::kWlanFamilyVersion);
    put_u32(&body, CTRL_ATTR_HDRSIZE, 0);
    put_u32(&body, CTRL_ATTR_MAXATTR, sim::kWlanMaxAttr);
    const size_t ops = begin_nest(&body, CTRL_ATTR_OPS);
    for (size_t i = 0; i < std::size(kCommands); i++) {
        const size_t op = begin_nest(&body, static_cast<int>(i + 1));
        put_u32(&body, CTRL_ATTR_OP_ID, kCommands[i]);
        put_u32(&body, CTRL_ATTR_OP_FLAGS, GENL_CMD_CAP_DO);
        end_nest(&body, op);
    }
    end_nest(&body, ops);
    return header_bytes(static_cast<uint32_t>(NLMSG_HDRLEN + body.size()), GENL_ID_CTRL, flags, seq, port) + body;
}

// The dump of every family: the kernel's own families, then this one, then
// the end of the dump, as the controller sends them.
void dump_families(int fd, uint32_t port, const nlmsghdr& req) {
    unique_fd kernel(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC));
    struct {
        nlmsghdr h;
        genlmsghdr g;
    } q{{sizeof q, GENL_ID_CTRL, NLM_F_REQUEST | NLM_F_DUMP, 1, 0}, {CTRL_CMD_GETFAMILY, 1, 0}};
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    // Straight to the kernel: this process's preload library would route a
    // controller dump back here.
    bool more = kernel.ok() && syscall(SYS_sendto, kernel.get(), &q, sizeof q, 0, &to, sizeof to) == sizeof q;
    alignas(nlmsghdr) static uint8_t buf[65536];
    while (more) {
        pollfd p{kernel.get(), POLLIN, 0};
        const ssize_t n = poll(&p, 1, 1000) == 1 ? recv(kernel.get(), buf, sizeof buf, 0) : -1;
        if (n <= 0) break;
        for (size_t at = 0; more && at + NLMSG_HDRLEN <= static_cast<size_t>(n);) {
            nlmsghdr h;
            memcpy(&h, buf + at, sizeof h);
            if (h.nlmsg_len < NLMSG_HDRLEN || at + h.nlmsg_len > static_cast<size_t>(n) || h.nlmsg_type == NLMSG_DONE ||
                h.nlmsg_type == NLMSG_ERROR) {
                more = false;
                break;
            }
            if (h.nlmsg_type == GENL_ID_CTRL) {
                h.nlmsg_seq = req.nlmsg_seq;
                h.nlmsg_pid = port;
                std::string msg(reinterpret_cast<const char*>(&h), sizeof h);
                msg.append(reinterpret_cast<const char*>(buf + at + NLMSG_HDRLEN), h.nlmsg_len - NLMSG_HDRLEN);
                send_to(fd, port, msg);
            }
            at += NLMSG_ALIGN(h.nlmsg_len);
        }
    }
    send_to(fd, port, family_message(req.nlmsg_seq, port, NLM_F_MULTI));
    const int done = 0;
    std::string end = header_bytes(NLMSG_LENGTH(sizeof done), NLMSG_DONE, NLM_F_MULTI, req.nlmsg_seq, port);
    end.append(reinterpret_cast<const char*>(&done), sizeof done);
    send_to(fd, port, end);
}

// A controller request routed here: CTRL_CMD_GETFAMILY for this family, or
// the dump of all. 0 once answered, 1 for a dump (never acknowledged), else
// the error to send.
int serve_controller(int fd, uint32_t port, const nlmsghdr& req, const uint8_t* payload) {
    if (req.nlmsg_len < NLMSG_LENGTH(GENL_HDRLEN)) return -EINVAL;
    genlmsghdr g;
    memcpy(&g, payload, sizeof g);
    if (g.cmd != CTRL_CMD_GETFAMILY) return -EOPNOTSUPP;
    if ((req.nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP) {
        dump_families(fd, port, req);
        return 1;
    }
    Attrs at;
    if (!parse_attrs(payload + GENL_HDRLEN, static_cast<int>(req.nlmsg_len - NLMSG_LENGTH(GENL_HDRLEN)), &at))
        return -EINVAL;
    // By name when the request has one, else by id; neither: EINVAL.
    if (const int len = at.len(CTRL_ATTR_FAMILY_NAME); len >= 0) {
        const std::string name(reinterpret_cast<const char*>(at.data(CTRL_ATTR_FAMILY_NAME)), static_cast<size_t>(len));
        if (name.c_str() != std::string(sim::kWlanFamilyName)) return -ENOENT;
    } else if (at.len(CTRL_ATTR_FAMILY_ID) == 2) {
        uint16_t id;
        memcpy(&id, at.data(CTRL_ATTR_FAMILY_ID), sizeof id);
        if (id != sim::kWlanFamily) return -ENOENT;
    } else {
        return -EINVAL;
    }
    send_to(fd, port, family_message(req.nlmsg_seq, port, 0));
    return 0;
}

// One message, handled as the kernel's netlink core does: only requests of a
// family reach it (any other message, and control messages, are only
// acknowledged when they ask for it); an error is always sent, success is
// acknowledged when asked for.
void serve_one(int fd, RfState& rf, uint32_t port, const uint8_t* bytes) {
    nlmsghdr req;
    memcpy(&req, bytes, sizeof req);
    const uint8_t* payload = bytes + NLMSG_HDRLEN;
    int error = 0;
    if (!(req.nlmsg_flags & NLM_F_REQUEST) || req.nlmsg_type < NLMSG_MIN_TYPE) {
        error = 0;
    } else if (req.nlmsg_type == GENL_ID_CTRL) {
        error = serve_controller(fd, port, req, payload);
        if (error == 1) return;
    } else if (req.nlmsg_type == sim::kWlanFamily) {
        error = serve_family(fd, rf, port, req, payload);
    } else {
        __android_log_print(ANDROID_LOG_WARN, kTag, "port %u: no family %u here", port, req.nlmsg_type);
        error = -ENOENT;
    }
    if (error != 0 || (req.nlmsg_flags & NLM_F_ACK)) send_ack(fd, port, bytes, req, error);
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
            serve_one(fd.get(), rf, from.nl_pid, buf + at);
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
