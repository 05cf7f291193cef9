// Request builders of the command families. Multi-byte numbers go in the
// host's byte order; packed payloads have no padding between their fields.
#include "families.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kNoBufs = -ENOBUFS;  // an attribute did not fit the message

constexpr int kAttrSblock = 30;
constexpr int kAttrMac = 22;
constexpr int kAttrRegWrite = 24;
constexpr int kAttrRegLen = 25;
constexpr int kAttrRegRead = 26;
constexpr int kAttrDebugWrite = 27;
constexpr int kAttrDebugLen = 28;
constexpr int kAttrDebugName = 29;
constexpr size_t kMaxDebugName = 32;

// Puts `v` at `at` of a packed payload; returns the place after it.
template <typename T>
uint8_t* pack(uint8_t* at, T v) {
    memcpy(at, &v, sizeof v);
    return at + sizeof v;
}

// Hexadecimal 32-bit text (address, register or debug value). strtoul keeps
// values above 0x7fffffff whole where long has 32 bits.
uint32_t hex_arg(const char* text) { return static_cast<uint32_t>(strtoul(text, nullptr, 16)); }

bool debug_name_ok(const char* name) {
    size_t len = strlen(name);
    if (len <= kMaxDebugName) return true;
    fprintf(stderr, "Invild debug name length(%d)\n", static_cast<int>(len));
    return false;
}

}  // namespace

int reg_region(const char* name) {
    if (strncmp(name, "mac", 3) == 0) return 0;
    if (strncmp(name, "rf", 2) == 0) return 3;
    if (strncmp(name, "phy0", 4) == 0) return 1;
    if (strncmp(name, "phy1", 4) == 0) return 2;
    return -1;
}

bool parse_mac(const char* text, uint8_t mac[6]) {
    const char* part = text;
    for (int i = 0; i < 6; i++) {
        unsigned int v;
        if (!part || sscanf(part, "%x", &v) != 1 || v > 0xff) return false;
        mac[i] = static_cast<uint8_t>(v);
        part = strchr(part, ':');
        if (part) part++;
    }
    return true;
}

int put_plain(struct nl_cb* cb, struct nl_msg*, int argc, char**) {
    if (argc != 0) return 1;
    nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, print_status, nullptr);
    return 0;
}

int put_int_arg(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv, int attr) {
    if (argc != 1) return 1;
    if (nla_put_u32(msg, attr, static_cast<uint32_t>(strtol(argv[0], nullptr, 10))) < 0) return kNoBufs;
    nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, print_status, nullptr);
    return 0;
}

int put_query(struct nl_cb* cb, struct nl_msg* msg, int argc, int attr, uint32_t len, nl_recvmsg_msg_cb_t decoder) {
    if (argc != 0) return 1;
    if (nla_put_u32(msg, attr, len) < 0) return kNoBufs;
    nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, decoder, nullptr);
    return 0;
}

int put_sblock(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv) {
    if (argc != 1 && argc != 2) return 1;
    uint8_t payload[8];
    uint8_t* at = pack(payload, static_cast<uint32_t>(strtol(argv[0], nullptr, 10)));
    pack(at, static_cast<uint32_t>(argc == 2 ? strtol(argv[1], nullptr, 10) : 0));
    if (nla_put(msg, kAttrSblock, sizeof payload, payload) < 0) return kNoBufs;
    nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, print_status, nullptr);
    return 0;
}

int put_mac(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv) {
    if (argc != 1) return 1;
    uint8_t mac[6];
    if (!parse_mac(argv[0], mac)) {
        fprintf(stderr, "ret: invalid mac address :end\n");
        return 2;
    }
    if (nla_put(msg, kAttrMac, sizeof mac, mac) < 0) return kNoBufs;
    nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, print_status, nullptr);
    return 0;
}

int put_set_reg(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv) {
    if (argc != 3) return 1;
    int region = reg_region(argv[0]);
    uint32_t addr = hex_arg(argv[1]);
    uint32_t value = hex_arg(argv[2]);
    if (region < 0) {
        printf("ret: Invild reg name %s :end\n", argv[0]);
        return 2;
    }
    if (region == 0 && addr % 4 != 0) {
        printf("ret: Invild addr 0x%x, should 4 bytes align :end\n", addr);
        return 2;
    }
    uint8_t payload[9];
    pack(pack(pack(payload, static_cast<uint8_t>(region)), addr), value);
    if (nla_put(msg, kAttrRegWrite, sizeof payload, payload) < 0) return kNoBufs;
    nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, print_status, nullptr);
    return 0;
}

int put_get_reg(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv) {
    if (argc != 2 && argc != 3) return 1;
    long count = argc == 3 ? strtol(argv[2], nullptr, 10) : 1;
    if (count < 0 || count > 255) {
        printf("ret: Invild count %d, too large :end\n", static_cast<int>(count));
        return 2;
    }
    int region = reg_region(argv[0]);
    if (region < 0) {
        printf("ret: Invild reg name %s :end\n", argv[0]);
        return 1;
    }
    uint32_t addr = hex_arg(argv[1]);
    if (region == 0 && addr % 4 != 0) {
        printf("ret: Invild addr 0x%x, should 4 bytes align :end\n", addr);
        return 2;
    }
    uint8_t payload[6];
    pack(pack(pack(payload, static_cast<uint8_t>(region)), addr), static_cast<uint8_t>(count));
    if (nla_put_u32(msg, kAttrRegLen, static_cast<uint32_t>(count * 4)) < 0 ||
        nla_put(msg, kAttrRegRead, sizeof payload, payload) < 0)
        return kNoBufs;
    nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, print_reply_reg_dump, nullptr);
    return 0;
}

int put_set_debug(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv) {
    if (argc != 2) return 1;
    if (!debug_name_ok(argv[0])) return 2;
    const uint16_t len = static_cast<uint16_t>(strlen(argv[0]));
    uint8_t payload[sizeof(uint16_t) + kMaxDebugName + sizeof(uint32_t)];
    uint8_t* at = pack(payload, len);
    memcpy(at, argv[0], len);
    pack(at + len, hex_arg(argv[1]));
    if (nla_put(msg, kAttrDebugWrite, len + 6, payload) < 0) return kNoBufs;
    nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, print_status, nullptr);
    return 0;
}

int put_get_debug(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv) {
    if (argc != 1) return 1;
    if (!debug_name_ok(argv[0])) return 2;
    if (nla_put_u32(msg, kAttrDebugLen, 4) < 0 ||
        nla_put(msg, kAttrDebugName, static_cast<int>(strlen(argv[0])), argv[0]) < 0)
        return kNoBufs;
    nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, print_reply_hex_data, nullptr);
    return 0;
}
