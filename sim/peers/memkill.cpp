#include "sim/memkill.h"

#include <linux/netlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {
const int kGroup = 21;
}

std::string memkill_message(int a, int b, int c) {
    nlmsghdr h{};
    h.nlmsg_len = NLMSG_LENGTH(3 * sizeof(int));
    h.nlmsg_type = 0;
    std::string msg(reinterpret_cast<const char*>(&h), sizeof h);
    for (int v : {a, b, c}) msg.append(reinterpret_cast<const char*>(&v), sizeof v);
    return msg;
}

MemkillSender::MemkillSender() : fd_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK)) {
    if (!fd_.ok()) return;
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;  // port id chosen by the kernel
    if (bind(fd_.get(), reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) fd_.reset();
}

int MemkillSender::send_raw(const std::string& bytes) {
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    to.nl_pid = 0;
    to.nl_groups = 1u << (kGroup - 1);
    ssize_t n = sendto(fd_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // The kernel multicasts first, then also unicasts to port 0, where no kernel
    // socket of this protocol listens: that second part alone is refused.
    if (n < 0 && errno == ECONNREFUSED) return 0;
    return n < 0 ? -errno : 0;
}

}  // namespace sim
