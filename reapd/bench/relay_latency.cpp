// Relay latency of reapd, beside the bare cost of the netlink multicast it
// rides on, measured in one run:
//   bare:  send to group 21 -> receive on a second socket of this program
//   relay: send to group 21 -> reapd -> its client's read
// One message in flight at a time, 10,000 messages each. Needs root (its own
// network namespace, so the group is private to the run).
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "sim/memkill.h"
#include "testsupport/testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;
const int kMessages = 10000;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void report(const char* what, std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    printf("%-6s n=%zu  median %.1f us  p99 %.1f us  max %.1f us\n", what, v.size(), v[v.size() / 2],
           v[v.size() * 99 / 100], v.back());
}

bool read_line(int fd, std::string& buf) {
    while (buf.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return false;
        char tmp[64];
        ssize_t n = read(fd, tmp, sizeof tmp);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<size_t>(n));
    }
    buf.erase(0, buf.find('\n') + 1);
    return true;
}

int bare(sim::MemkillSender& sender, std::vector<double>& out) {
    unique_fd rx(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK));
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;
    int group = 21;
    if (bind(rx.get(), reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        setsockopt(rx.get(), SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) != 0)
        return -1;
    char buf[200];
    for (int i = 0; i < kMessages; i++) {
        auto t0 = Clock::now();
        if (sender.send(0, i, 0) != 0 || recv(rx.get(), buf, sizeof buf, 0) <= 0) return -1;
        out.push_back(micros(Clock::now() - t0));
    }
    return 0;
}

int relay(sim::MemkillSender& sender, const testsupport::TempDeviceRoot& root, std::vector<double>& out) {
    mkdir(root.at("/dev").c_str(), 0755);
    mkdir(root.at("/dev/socket").c_str(), 0755);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", root.at("/dev/socket/reapd").c_str());
    unique_fd listen_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (bind(listen_fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
    testsupport::Child daemon({testsupport::program_path("reapd")},
                              {"ANDROID_SOCKET_reapd=" + std::to_string(listen_fd.get())}, {listen_fd.get()},
                              root.at("/reapd.out"));
    unique_fd client;
    testsupport::wait_until([&] {
        client.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        return connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    });
    // The first message after the accept proves the client is in place.
    std::string buf;
    if (!testsupport::wait_until([&] { return sender.send(0, -1, 0) == 0 && read_line(client.get(), buf); }))
        return -1;
    for (int i = 0; i < kMessages; i++) {
        auto t0 = Clock::now();
        if (sender.send(0, i, 0) != 0 || !read_line(client.get(), buf)) return -1;
        out.push_back(micros(Clock::now() - t0));
    }

    // A burst: every message sent at once, then what reached the client.
    for (int i = 0; i < kMessages; i++)
        if (sender.send(0, i, 0) != 0) return -1;
    int received = 0;
    while (read_line(client.get(), buf)) received++;
    printf("burst  %d messages sent back to back: %d reached the client, %d lost in the kernel's buffers\n",
           kMessages, received, kMessages - received);
    return 0;
}

}  // namespace

int main() {
    std::string why;
    if (!testsupport::enter_private_netns(&why)) {
        fprintf(stderr, "reapd_bench: %s\n", why.c_str());
        return 1;
    }
    platform_host::set_log_stderr(false);
    testsupport::TempDeviceRoot root;
    sim::MemkillSender sender;
    std::vector<double> bare_us, relay_us;
    if (bare(sender, bare_us) != 0) {
        fprintf(stderr, "reapd_bench: bare multicast failed: %s\n", strerror(errno));
        return 1;
    }
    if (relay(sender, root, relay_us) != 0) {
        fprintf(stderr, "reapd_bench: relay failed\n");
        return 1;
    }
    report("bare", bare_us);
    report("relay", relay_us);
    return 0;
}
