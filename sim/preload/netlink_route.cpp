// Generic netlink requests for the WLAN family that a program sends to the
// kernel go to the simulated WLAN driver while one runs (sim/wlan_driver.h):
// the family's own requests, and the controller's requests that describe it
// (CTRL_CMD_GETFAMILY by its id or name, and the dump of every family, which
// the driver completes with the kernel's). Every way of sending counts:
// sendmsg, sendto and send, with the kernel's address or none. What the driver
// answers is seen as coming from the kernel (port 0), as on the phone. Every
// other message is sent and received unchanged.
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "sim/wlan_driver.h"

namespace {

// Descriptors made as generic netlink sockets by this process. A mark can
// outlive its socket (close is not watched): it only costs a look at the
// descriptor, which then clears it.
constexpr int kMarked = 4096;
std::atomic<bool> g_generic[kMarked];

bool marked(int fd) { return fd >= 0 && fd < kMarked && g_generic[fd].load(std::memory_order_relaxed); }

bool is_generic_netlink(int fd) {
    int domain = -1, protocol = -1;
    socklen_t len = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 || domain != AF_NETLINK) return false;
    len = sizeof protocol;
    return getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &len) == 0 && protocol == NETLINK_GENERIC;
}

// The driver's port when the datagram `buf` goes to the kernel: addressed to
// port 0 (or, without an address, sent on a socket whose peer is the kernel).
unsigned route(int fd, const void* to, socklen_t to_len, const void* buf, size_t len) {
    if (to != nullptr) {
        sockaddr_nl nl;
        if (to_len < sizeof nl) return 0;
        memcpy(&nl, to, sizeof nl);
        if (nl.nl_family != AF_NETLINK || nl.nl_pid != 0 || nl.nl_groups != 0 || !is_generic_netlink(fd)) return 0;
    } else {
        if (!marked(fd)) return 0;
        sockaddr_nl peer{};
        socklen_t peer_len = sizeof peer;
        if (!is_generic_netlink(fd)) {
            g_generic[fd].store(false, std::memory_order_relaxed);
            return 0;
        }
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) == 0 &&
            (peer.nl_pid != 0 || peer.nl_groups != 0))
            return 0;
    }
    return sim::wlan_driver_port(NETLINK_GENERIC, buf, len);
}

// A datagram from the driver's port is the kernel's answer.
void from_kernel(int fd, void* from, socklen_t from_len) {
    sockaddr_nl nl;
    if (from == nullptr || from_len < sizeof nl) return;
    memcpy(&nl, from, sizeof nl);
    if (nl.nl_family != AF_NETLINK || nl.nl_pid == 0 || nl.nl_groups != 0 || !marked(fd)) return;
    if (nl.nl_pid != sim::wlan_driver_recorded_port()) return;
    nl.nl_pid = 0;
    memcpy(from, &nl, sizeof nl);
}

sockaddr_nl driver_address(unsigned port) {
    sockaddr_nl nl{};
    nl.nl_family = AF_NETLINK;
    nl.nl_pid = port;
    return nl;
}

}  // namespace

extern "C" {

int socket(int domain, int type, int protocol) __THROW {
    const int fd = static_cast<int>(syscall(SYS_socket, domain, type, protocol));
    if (fd >= 0 && fd < kMarked) g_generic[fd].store(domain == AF_NETLINK && protocol == NETLINK_GENERIC);
    return fd;
}

ssize_t sendmsg(int fd, const struct msghdr* msg, int flags) {
    struct msghdr routed;
    sockaddr_nl peer;
    if (msg != nullptr && msg->msg_iovlen > 0) {
        const unsigned port = route(fd, msg->msg_name, msg->msg_namelen, msg->msg_iov[0].iov_base, msg->msg_iov[0].iov_len);
        if (port != 0) {
            peer = driver_address(port);
            routed = *msg;
            routed.msg_name = &peer;
            routed.msg_namelen = sizeof peer;
            msg = &routed;
        }
    }
    return syscall(SYS_sendmsg, fd, msg, flags);
}

ssize_t sendto(int fd, const void* buf, size_t len, int flags, const struct sockaddr* to, socklen_t to_len) {
    const unsigned port = route(fd, to, to_len, buf, len);
    if (port != 0) {
        const sockaddr_nl peer = driver_address(port);
        return syscall(SYS_sendto, fd, buf, len, flags, &peer, sizeof peer);
    }
    return syscall(SYS_sendto, fd, buf, len, flags, to, to_len);
}

ssize_t send(int fd, const void* buf, size_t len, int flags) { return sendto(fd, buf, len, flags, nullptr, 0); }

ssize_t recvmsg(int fd, struct msghdr* msg, int flags) {
    const ssize_t n = syscall(SYS_recvmsg, fd, msg, flags);
    if (n >= 0 && msg != nullptr) from_kernel(fd, msg->msg_name, msg->msg_namelen);
    return n;
}

ssize_t recvfrom(int fd, void* buf, size_t len, int flags, struct sockaddr* from, socklen_t* from_len) {
    const ssize_t n = syscall(SYS_recvfrom, fd, buf, len, flags, from, from_len);
    if (n >= 0 && from != nullptr && from_len != nullptr) from_kernel(fd, from, *from_len);
    return n;
}

}  // extern "C"
