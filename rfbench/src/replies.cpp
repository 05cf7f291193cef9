// Reply decoders: attribute 2 is the driver's status, attribute 3 the result
// data. Every length is checked against what the decoder reads, so a short or
// long attribute gives an "Invild len" line instead of a read past it.
#include <android/log.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "rfbench.h"

namespace {

const char kCmdTag[] = "RFBENCH_CMD";
const char kFailed[] = "ret: Failed to get result! :end\n";
constexpr int kRecordLimit = 128;
constexpr int kMaxRegDump = 1024;

struct Reply {
    struct nlattr* tb[kAttrMax + 1];
};

// Attributes by type up to kAttrMax, no policy. A message too short for its
// generic header has none.
void parse(struct nl_msg* msg, Reply* r) {
    memset(r->tb, 0, sizeof r->tb);
    genlmsg_parse(nlmsg_hdr(msg), 0, r->tb, kAttrMax, nullptr);
}

uint32_t get_u32(const struct nlattr* a, int index = 0) {
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t*>(nla_data(a)) + index * 4, sizeof v);
    return v;
}

// The line of the integer and counter decoders: into the reply buffer (which
// goes to the result log), then to standard output and the log.
__attribute__((format(printf, 1, 2))) void record(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(reply_buf, kRecordLimit, fmt, ap);
    va_end(ap);
    printf("%s", reply_buf);
    __android_log_print(ANDROID_LOG_DEBUG, kCmdTag, "%s", reply_buf);
}

// The data attribute of a recording decoder when it has exactly `len` bytes.
// Otherwise the missing line is printed and logged, not recorded; the length
// line is recorded.
const struct nlattr* recorded_data(const Reply& r, int len) {
    const struct nlattr* a = r.tb[kAttrData];
    if (!a) {
        printf("%s", kFailed);
        __android_log_print(ANDROID_LOG_DEBUG, kCmdTag, "%s", kFailed);
        return nullptr;
    }
    if (nla_len(a) != len) {
        record("ret: Invild len %d :end\n", nla_len(a));
        return nullptr;
    }
    return a;
}

// The data attribute when it has exactly `len` bytes; otherwise prints the
// missing or length line and returns nullptr.
const struct nlattr* data_of(const Reply& r, int len) {
    const struct nlattr* a = r.tb[kAttrData];
    if (!a) {
        printf("%s", kFailed);
        return nullptr;
    }
    if (nla_len(a) != len) {
        printf("ret: Invild len %d :end\n", nla_len(a));
        return nullptr;
    }
    return a;
}

}  // namespace

int print_status(struct nl_msg* msg, void*) {
    Reply r;
    parse(msg, &r);
    const struct nlattr* a = r.tb[kAttrStatus];
    if (!a)
        printf("ret: status Failed! :end\n");
    else if (nla_len(a) != 4)
        printf("ret: Invild len %d :end\n", nla_len(a));
    else
        printf("ret: status %d :end\n", static_cast<int32_t>(get_u32(a)));
    return NL_SKIP;
}

int print_reply_int_data(struct nl_msg* msg, void*) {
    __android_log_print(ANDROID_LOG_DEBUG, kCmdTag, "print_reply_int_data");
    Reply r;
    parse(msg, &r);
    if (const struct nlattr* a = recorded_data(r, 4)) record("ret: %d :end\n", static_cast<int32_t>(get_u32(a)));
    return NL_SKIP;
}

int print_reply_rx_counts(struct nl_msg* msg, void*) {
    Reply r;
    parse(msg, &r);
    if (const struct nlattr* a = recorded_data(r, 12))
        record("ret: reg value: rx_end_count=%d rx_err_end_count=%d fcs_fail_count=%d :end\n",
               static_cast<int>(get_u32(a, 0)), static_cast<int>(get_u32(a, 1)), static_cast<int>(get_u32(a, 2)));
    return NL_SKIP;
}

int print_reply_hex_data(struct nl_msg* msg, void*) {
    Reply r;
    parse(msg, &r);
    if (const struct nlattr* a = data_of(r, 4)) printf("ret: 0x%08x :end\n", get_u32(a));
    return NL_SKIP;
}

int print_reply_mac(struct nl_msg* msg, void*) {
    Reply r;
    parse(msg, &r);
    if (const struct nlattr* a = data_of(r, 6)) {
        const uint8_t* m = static_cast<const uint8_t*>(nla_data(a));
        printf("ret: mac: %02x:%02x:%02x:%02x:%02x:%02x :end\n", m[0], m[1], m[2], m[3], m[4], m[5]);
    }
    return NL_SKIP;
}

int print_reply_power(struct nl_msg* msg, void*) {
    Reply r;
    parse(msg, &r);
    if (const struct nlattr* a = data_of(r, 4)) {
        uint32_t v = get_u32(a);
        printf("ret: level_a:%d,level_b:%d :end\n", static_cast<int>(v & 0xffff), static_cast<int>(v >> 16));
    }
    return NL_SKIP;
}

int print_reply_reg_dump(struct nl_msg* msg, void*) {
    Reply r;
    parse(msg, &r);
    const struct nlattr* a = r.tb[kAttrData];
    if (!a) {
        printf("%s", kFailed);
        return NL_SKIP;
    }
    const int len = nla_len(a);
    if (len > kMaxRegDump) {
        printf("ret: Invild len %d :end\n", len);
        return NL_SKIP;
    }
    printf("reg values is :");
    for (int i = 0; i < len / 4; i++) {
        if (i % 4 == 0) printf("\n");
        printf("0x%08x\t", get_u32(a, i));
    }
    printf("\n");
    return NL_SKIP;
}
