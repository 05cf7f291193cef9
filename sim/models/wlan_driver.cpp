// Where a generic netlink request goes on the simulated phone, and the model
// row that gives the WLAN driver its state directory.
#include "sim/wlan_driver.h"

#include <linux/genetlink.h>
#include <linux/netlink.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/model.h"

namespace sim {

bool wlan_driver_serves(const void* msg, size_t len) {
    if (msg == nullptr || len < sizeof(nlmsghdr)) return false;
    nlmsghdr hdr;
    memcpy(&hdr, msg, sizeof hdr);
    if (hdr.nlmsg_type == kWlanFamily) return true;
    if (hdr.nlmsg_type != GENL_ID_CTRL || hdr.nlmsg_len > len || hdr.nlmsg_len < NLMSG_LENGTH(GENL_HDRLEN)) return false;
    const auto* p = static_cast<const unsigned char*>(msg);
    genlmsghdr g;
    memcpy(&g, p + NLMSG_HDRLEN, sizeof g);
    if (g.cmd != CTRL_CMD_GETFAMILY) return false;
    if ((hdr.nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP) return true;
    // The controller looks a family up by its name when the request has one, else by its id.
    bool has_id = false, by_name = false, named = false;
    for (size_t at = NLMSG_LENGTH(GENL_HDRLEN); at + NLA_HDRLEN <= hdr.nlmsg_len;) {
        nlattr a;
        memcpy(&a, p + at, sizeof a);
        if (a.nla_len < NLA_HDRLEN || at + a.nla_len > hdr.nlmsg_len) break;
        const unsigned char* data = p + at + NLA_HDRLEN;
        const size_t data_len = a.nla_len - NLA_HDRLEN;
        if ((a.nla_type & NLA_TYPE_MASK) == CTRL_ATTR_FAMILY_NAME) {
            by_name = true;
            const size_t name_len = strlen(kWlanFamilyName);
            named = (data_len == name_len || (data_len > name_len && data[name_len] == '\0')) &&
                    memcmp(data, kWlanFamilyName, name_len) == 0;
        } else if ((a.nla_type & NLA_TYPE_MASK) == CTRL_ATTR_FAMILY_ID && data_len >= 2) {
            uint16_t id;
            memcpy(&id, data, sizeof id);
            has_id = id == kWlanFamily;
        }
        at += NLA_ALIGN(a.nla_len);
    }
    return by_name ? named : has_id;
}

unsigned wlan_driver_recorded_port() {
    std::string text;
    if (!state_get(kWlanModel, "port", &text)) return 0;
    char* end = nullptr;
    unsigned long port = strtoul(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' && port <= 0xffffffffUL ? static_cast<unsigned>(port) : 0;
}

unsigned wlan_driver_port(int netlink_protocol, const void* msg, size_t len) {
    if (netlink_protocol != NETLINK_GENERIC || !wlan_driver_serves(msg, len)) return 0;
    return wlan_driver_recorded_port();
}

// The driver has no device node: it is reached over netlink, never by ioctl.
int wlandrv_ioctl(const Call&, unsigned long, void*) {
    errno = ENOTTY;
    return -1;
}

}  // namespace sim
