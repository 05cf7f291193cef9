// The kernel's memory-pressure notifier, as the simulated phone plays it: it
// multicasts a netlink message of three integers to group 21 of the user
// netlink protocol, where reapd listens.
#pragma once

#include <cstddef>
#include <string>

#include "common/unique_fd.h"

namespace sim {

// A ready-made message: a netlink header whose length covers it, then a, b, c.
std::string memkill_message(int a, int b, int c);

// A socket that sends to the group; owns its descriptor.
class MemkillSender {
public:
    MemkillSender();

    bool ok() const { return fd_.ok(); }
    // Sends `bytes` as they are (a test may send a short or odd message); 0 or -errno.
    int send_raw(const std::string& bytes);
    int send(int a, int b, int c) { return send_raw(memkill_message(a, b, c)); }

private:
    unique_fd fd_;
};

}  // namespace sim
