// Reply decoders on arbitrary netlink reply bytes: the input is taken apart
// into messages as the receive path does, and every message goes through
// every decoder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform_host/host.h"
#include "rfbench.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform_host::set_log_stderr(false);
    unsetenv("DEVICE_ROOT");  // no log store
    if (!freopen("/dev/null", "w", stdout)) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const nl_recvmsg_msg_cb_t kDecoders[] = {print_status,     print_reply_int_data,  print_reply_hex_data,
                                                    print_reply_mac,  print_reply_power,     print_reply_rx_counts,
                                                    print_reply_reg_dump};
    if (size == 0) return 0;
    std::vector<uint32_t> words((size + 3) / 4);  // aligned for the headers
    auto* buf = reinterpret_cast<uint8_t*>(words.data());
    memcpy(buf, data, size);
    int left = static_cast<int>(size);
    for (auto* h = reinterpret_cast<struct nlmsghdr*>(buf); nlmsg_ok(h, left); h = nlmsg_next(h, &left)) {
        struct nl_msg* msg = nlmsg_convert(h);
        if (!msg) continue;
        for (nl_recvmsg_msg_cb_t decode : kDecoders) {
            memset(reply_buf, 0, sizeof reply_buf);
            if (decode(msg, nullptr) != NL_SKIP) abort();
            if (reply_buf[kReplyBufSize - 1] != 0) abort();
        }
        nlmsg_free(msg);
    }
    return 0;
}
