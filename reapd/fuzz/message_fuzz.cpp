// reapd's check of a received message and its tally of drops, over any bytes.
// The first byte chooses the sender (none, the kernel, root, an ordinary
// user), the second how far the tally's clock moves; the rest is the message
// as received.
#include <linux/netlink.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

#include "platform_host/host.h"
#include "reapd.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // No phone tree: the log goes nowhere, nothing is left on disk.
    unsetenv("DEVICE_ROOT");
    platform_host::set_log_stderr(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static reapd_tally tally;
    static long long now = 1;
    if (size < 2) return 0;
    const ucred senders[] = {{0, 0, 0}, {321, 0, 0}, {321, 1000, 1000}};
    const ucred* cred = data[0] % 4 == 0 ? nullptr : &senders[data[0] % 4 - 1];
    now += data[1] * 97;  // up to about five intervals a step
    const char* msg = reinterpret_cast<const char*>(data + 2);
    const ssize_t len = static_cast<ssize_t>(size - 2);

    int payload[3] = {0, 0, 0};
    const int r = reapd_check_message(msg, len, cred, payload);
    if (r == 0) {
        nlmsghdr h;
        memcpy(&h, msg, sizeof h);
        const ssize_t want = static_cast<ssize_t>(sizeof h + sizeof payload);
        if (len < want || len > REAPD_RECV_SIZE || h.nlmsg_len != len || cred == nullptr || cred->uid != 0) abort();
        if (memcmp(payload, msg + sizeof h, sizeof payload) != 0) abort();
        char line[REAPD_LINE_DIGITS + 2];
        const int n = reapd_format_line(payload[1], line, sizeof line);
        if (n > REAPD_LINE_DIGITS + 1 || (n > 0 && line[n - 1] != '\n')) abort();
    } else if (r < -REAPD_DROP_REASONS || r > -1) {
        abort();
    } else {
        reapd_tally_drop(&tally, r, msg, len, cred, now);
    }
    if (data[0] & 0x80) reapd_tally_overrun(&tally, data[0] & 0x40 ? -1 : data[1], now);
    const int due = reapd_tally_due(&tally, now);
    if (due > REAPD_TALLY_INTERVAL_MS || due == 0 || due < -1) abort();
    return 0;
}
