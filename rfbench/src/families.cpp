// Request builders of the command families. Multi-byte numbers go in the
// host's byte order; packed payloads have no padding between their fields.
#include "families.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The builders share one set of results: 0 when the request is ready, 1 when the arguments do not
// fit the usage, 2 for a value refused with a message of its own, and this negative errno. The
// command line fuzz target aborts on any other result from build_request, so a new code must be
// added there too.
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
    // Copying avoids an unaligned store: in a register payload the address starts at offset 1,
    // behind the one-byte region.
    memcpy(at, &v, sizeof v);
    return at + sizeof v;
}

// A number at the start of `text` in `base`: digits first (no blank, no sign),
// at most 32 bits; `*end` behind it.
bool u32_prefix(const char* text, int base, const char** end, uint32_t* out) {
    const auto first = static_cast<unsigned char>(text[0]);
    // strtoull would skip leading blanks and accept a sign, turning "-1" into a huge value, so the
    // first character is checked beforehand. The cast to unsigned char keeps the ctype calls
    // defined for bytes above 127.
    if (base == 16 ? !isxdigit(first) : !isdigit(first)) return false;
    errno = 0;
    char* e = nullptr;
    const unsigned long long v = strtoull(text, &e, base);
    // The result is 64 bits wide, so 4294967296 is caught by the comparison and not cut down to 0.
    // Neither output is written on failure.
    if (errno == ERANGE || v > UINT32_MAX) return false;
    *end = e;
    *out = static_cast<uint32_t>(v);
    return true;
}

// A whole argument: the number and nothing after it.
bool u32_arg(const char* text, int base, uint32_t* out) {
    const char* end;
    // A lone "0x" fails here: strtoull reads just the "0" and stops at the "x".
    return u32_prefix(text, base, &end, out) && *end == '\0';
}

// Decimal arguments of the unsigned 32-bit fields.
bool dec_arg(const char* text, uint32_t* out) { return u32_arg(text, 10, out); }

// Hexadecimal 32-bit arguments (address, register or debug value); "0x" allowed.
bool hex_arg(const char* text, uint32_t* out) { return u32_arg(text, 16, out); }

// The register count: a whole decimal number, signed, so that a negative one
// gets the count's own message; false for anything else or beyond int.
bool count_arg(const char* text, long* out) {
    const char* digits = text[0] == '-' ? text + 1 : text;
    // Checked after an optional minus, so "-5" passes while "+5", " 5" and "-" do not.
    if (!isdigit(static_cast<unsigned char>(digits[0]))) return false;
    errno = 0;
    char* end = nullptr;
    *out = strtol(text, &end, 10);
    // The int bounds matter where long is 64 bits; where it is 32 bits, ERANGE does that work.
    // Staying within int also keeps the cast in put_get_reg's message exact.
    return errno != ERANGE && *end == '\0' && *out >= INT32_MIN && *out <= INT32_MAX;
}

bool debug_name_ok(const char* name) {
    size_t len = strlen(name);
    // Exactly 32 characters still pass. put_set_debug sizes its buffer from the same constant, so
    // this check must come before its copy.
    if (len <= kMaxDebugName) return true;
    fprintf(stderr, "Invild debug name length(%d)\n", static_cast<int>(len));
    return false;
}

}  // namespace

// Compares prefixes only, so "mac1" also counts as "mac". The number returned is sent as the
// payload's first byte, and callers treat 0 as the region that needs aligned addresses.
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
        const char* end;
        uint32_t v;
        // A null `part` means the text ended before six parts were read. Parts may have one digit,
        // so "0:1:2:3:4:5" is valid, while "100" exceeds a byte. On failure `mac` may be partly
        // filled, so callers must not use it.
        if (!part || !u32_prefix(part, 16, &end, &v) || v > 0xff || (*end != ':' && *end != '\0')) return false;
        mac[i] = static_cast<uint8_t>(v);
        part = *end == ':' ? end + 1 : nullptr;
    }
    return true;
}

// Adds no attribute of its own; it only checks that there are no arguments and installs the status
// decoder.
int put_plain(struct nl_cb* cb, struct nl_msg*, int argc, char**) {
    if (argc != 0) return 1;
    nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, print_status, nullptr);
    return 0;
}

int put_int_arg(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv, int attr) {
    uint32_t value;
    // The value is parsed before anything is put, so a rejected argument leaves the message as it
    // was.
    if (argc != 1 || !dec_arg(argv[0], &value)) return 1;
    if (nla_put_u32(msg, attr, value) < 0) return kNoBufs;
    nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, print_status, nullptr);
    return 0;
}

int put_query(struct nl_cb* cb, struct nl_msg* msg, int argc, int attr, uint32_t len, nl_recvmsg_msg_cb_t decoder) {
    if (argc != 0) return 1;
    // The attribute carries the length of the expected answer, not a value to set.
    if (nla_put_u32(msg, attr, len) < 0) return kNoBufs;
    nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, decoder, nullptr);
    return 0;
}

int put_sblock(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv) {
    uint32_t len, count = 0;
    // `count` keeps its 0 when the second argument is absent, which the usage describes as sending
    // forever.
    if ((argc != 1 && argc != 2) || !dec_arg(argv[0], &len) || (argc == 2 && !dec_arg(argv[1], &count))) return 1;
    uint8_t payload[8];
    // Length first, then count, four bytes each, filling the 8 bytes exactly.
    pack(pack(payload, len), count);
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
    if (region < 0) {
        printf("ret: Invild reg name %s :end\n", argv[0]);
        return 2;
    }
    uint32_t addr, value;
    if (!hex_arg(argv[1], &addr) || !hex_arg(argv[2], &value)) return 1;
    // Only region 0 requires multiples of four: "mac 0x1236" is refused with 2, while "rf 0x1236"
    // goes through.
    if (region == 0 && addr % 4 != 0) {
        printf("ret: Invild addr 0x%x, should 4 bytes align :end\n", addr);
        return 2;
    }
    // One byte of region, four of address and four of value. A packed array is used because a
    // struct could be padded to 12 bytes.
    uint8_t payload[9];
    pack(pack(pack(payload, static_cast<uint8_t>(region)), addr), value);
    if (nla_put(msg, kAttrRegWrite, sizeof payload, payload) < 0) return kNoBufs;
    nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, print_status, nullptr);
    return 0;
}

int put_get_reg(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv) {
    if (argc != 2 && argc != 3) return 1;
    long count = 1;
    if (argc == 3 && !count_arg(argv[2], &count)) return 1;
    // The count travels in one byte, so 255 is the largest that survives the cast below. Negative
    // counts get the same message; 0 is accepted.
    if (count < 0 || count > 255) {
        printf("ret: Invild count %d, too large :end\n", static_cast<int>(count));
        return 2;
    }
    int region = reg_region(argv[0]);
    if (region < 0) {
        printf("ret: Invild reg name %s :end\n", argv[0]);
        return 1;
    }
    uint32_t addr;
    if (!hex_arg(argv[1], &addr)) return 1;
    if (region == 0 && addr % 4 != 0) {
        printf("ret: Invild addr 0x%x, should 4 bytes align :end\n", addr);
        return 2;
    }
    uint8_t payload[6];
    pack(pack(pack(payload, static_cast<uint8_t>(region)), addr), static_cast<uint8_t>(count));
    // Two attributes are needed: the answer length, four bytes per register and so at most 255 * 4
    // = 1020, and the packed region, address and count.
    if (nla_put_u32(msg, kAttrRegLen, static_cast<uint32_t>(count * 4)) < 0 ||
        nla_put(msg, kAttrRegRead, sizeof payload, payload) < 0)
        return kNoBufs;
    nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, print_reply_reg_dump, nullptr);
    return 0;
}

int put_set_debug(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv) {
    if (argc != 2) return 1;
    // Must precede the copy below, which relies on the name being at most 32 bytes.
    if (!debug_name_ok(argv[0])) return 2;
    uint32_t value;
    if (!hex_arg(argv[1], &value)) return 1;
    const uint16_t len = static_cast<uint16_t>(strlen(argv[0]));
    // Room for the longest case: 2 bytes of length, 32 of name and 4 of value, 38 in all.
    uint8_t payload[sizeof(uint16_t) + kMaxDebugName + sizeof(uint32_t)];
    uint8_t* at = pack(payload, len);
    memcpy(at, argv[0], len);
    // The value follows the name directly, without a terminator. For "abc" the length is at offset
    // 0, the name at 2 and the value at 5.
    pack(at + len, value);
    // The 6 is the two-byte length plus the four-byte value, so "abc" sends 9 bytes and the unused
    // tail of the buffer stays out of the message.
    if (nla_put(msg, kAttrDebugWrite, len + 6, payload) < 0) return kNoBufs;
    nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, print_status, nullptr);
    return 0;
}

int put_get_debug(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv) {
    if (argc != 1) return 1;
    if (!debug_name_ok(argv[0])) return 2;
    // The expected answer is one 4-byte value. The name goes in its own attribute without a
    // terminator, its size given by the attribute's length, unlike the counted name in
    // put_set_debug.
    if (nla_put_u32(msg, kAttrDebugLen, 4) < 0 ||
        nla_put(msg, kAttrDebugName, static_cast<int>(strlen(argv[0])), argv[0]) < 0)
        return kNoBufs;
    nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, print_reply_hex_data, nullptr);
    return 0;
}
