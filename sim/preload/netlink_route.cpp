// Generic netlink requests of the WLAN family that a program sends to the
// kernel go to the simulated WLAN driver while one runs (sim/wlan_driver.h).
// Every other message is sent unchanged.
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "sim/wlan_driver.h"

extern "C" ssize_t sendmsg(int fd, const struct msghdr* msg, int flags) {
    struct msghdr routed;
    struct sockaddr_nl peer;
    if (msg && msg->msg_name && msg->msg_namelen >= sizeof peer && msg->msg_iovlen > 0) {
        const auto* to = static_cast<const sockaddr_nl*>(msg->msg_name);
        int protocol = -1;
        socklen_t len = sizeof protocol;
        if (to->nl_family == AF_NETLINK && to->nl_pid == 0 && to->nl_groups == 0 &&
            getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &len) == 0) {
            unsigned port = sim::wlan_driver_port(protocol, msg->msg_iov[0].iov_base, msg->msg_iov[0].iov_len);
            if (port != 0) {
                peer = *to;
                peer.nl_pid = port;
                routed = *msg;
                routed.msg_name = &peer;
                routed.msg_namelen = sizeof peer;
                msg = &routed;
            }
        }
    }
    return syscall(SYS_sendmsg, fd, msg, flags);
}
