// Where a generic netlink request of the WLAN family goes on the simulated
// phone, and the model row that gives the driver its state directory.
#include "sim/wlan_driver.h"

#include <linux/netlink.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <cstring>

#include "sim/model.h"

namespace sim {

unsigned wlan_driver_port(int netlink_protocol, const void* msg, unsigned long len) {
    if (netlink_protocol != NETLINK_GENERIC || msg == nullptr || len < sizeof(nlmsghdr)) return 0;
    nlmsghdr hdr;
    memcpy(&hdr, msg, sizeof hdr);
    if (hdr.nlmsg_type != kWlanFamily) return 0;
    std::string text;
    if (!state_get(kWlanModel, "port", &text)) return 0;
    char* end = nullptr;
    unsigned long port = strtoul(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' && port <= 0xffffffffUL ? static_cast<unsigned>(port) : 0;
}

// The driver has no device node: it is reached over netlink, never by ioctl.
int wlandrv_ioctl(const Call&, unsigned long, void*) {
    errno = ENOTTY;
    return -1;
}

}  // namespace sim
