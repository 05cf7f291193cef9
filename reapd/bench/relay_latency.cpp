// Relay latency of reapd, beside the floor a user would pick instead: a
// minimal relay in a second process (recvmsg from the netlink group, send to
// the client), measured in one run with the same sender and client:
//   bare:    send to group 21 -> receive on a second socket of this program
//   minimal: send to group 21 -> minimal relay process -> client's read
//   relay:   send to group 21 -> reapd -> client's read
// reapd runs with the log service of a booted phone (it logs two records per
// message). One message in flight at a time; the rounds alternate the relays.
// Needs root (its own network namespace, so the group is private to the run):
//   sudo build/release/bin/reapd_bench [--summary]
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "sim/memkill.h"
#include "testsupport/bench.h"
#include "testsupport/testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;
const int kMessages = 10000;
const int kRounds = 3;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void report(const char* what, const testsupport::Spread& s) {
    printf("%-8s n=%zu  median %.1f us  p99 %.1f us  max %.1f us\n", what, s.n, s.p50, s.p99, s.max);
}

unique_fd group_socket() {
    unique_fd rx(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK));
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;
    int group = 21;
    if (bind(rx.get(), reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        setsockopt(rx.get(), SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) != 0)
        rx.reset();
    return rx;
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
    unique_fd rx = group_socket();
    if (!rx.ok()) return -1;
    char buf[200];
    for (int i = 0; i < kMessages; i++) {
        auto t0 = Clock::now();
        if (sender.send(0, i, 0) != 0 || recv(rx.get(), buf, sizeof buf, 0) <= 0) return -1;
        out.push_back(micros(Clock::now() - t0));
    }
    return 0;
}

// The floor: the least a relay does, in a process of its own.
[[noreturn]] void minimal_relay(int listen_fd) {
    unique_fd rx = group_socket();
    unique_fd client(accept(listen_fd, nullptr, nullptr));
    char buf[200];
    iovec iov{buf, sizeof buf};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    for (;;) {
        const ssize_t n = recvmsg(rx.get(), &msg, 0);
        if (n < static_cast<ssize_t>(sizeof(nlmsghdr) + 3 * sizeof(int))) continue;
        int payload[3];
        memcpy(payload, buf + NLMSG_HDRLEN, sizeof payload);
        char line[16];
        const int len = snprintf(line, sizeof line, "%08d\n", payload[1]);
        if (send(client.get(), line, static_cast<size_t>(len), MSG_NOSIGNAL) < 0) _exit(0);
    }
}

// A relay listening at `path`: reapd (with its control socket) or the minimal one.
struct Relay {
    std::unique_ptr<testsupport::Child> daemon;
    pid_t minimal = -1;
    unique_fd client;
    ~Relay() {
        if (minimal > 0) {
            kill(minimal, SIGKILL);
            waitpid(minimal, nullptr, 0);
        }
    }
};

bool start_relay(bool reapd, const testsupport::TempDeviceRoot& root, sim::MemkillSender& sender, Relay& r) {
    const std::string path = root.at(reapd ? "/dev/socket/reapd" : "/minimal.sock");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    unlink(path.c_str());
    unique_fd listen_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (bind(listen_fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd.get(), 1) != 0)
        return false;
    if (reapd) {
        r.daemon = std::make_unique<testsupport::Child>(
            std::vector<std::string>{testsupport::program_path("reapd")},
            std::vector<std::string>{"ANDROID_SOCKET_reapd=" + std::to_string(listen_fd.get())},
            std::vector<int>{listen_fd.get()}, root.at("/reapd.out"));
    } else {
        r.minimal = fork();
        if (r.minimal == 0) minimal_relay(listen_fd.get());
    }
    testsupport::wait_until([&] {
        r.client.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        return connect(r.client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    });
    // The first message after the accept proves the client is in place.
    std::string buf;
    return testsupport::wait_until([&] { return sender.send(0, -1, 0) == 0 && read_line(r.client.get(), buf); });
}

int timed_round(sim::MemkillSender& sender, Relay& r, int count, std::vector<double>& out) {
    std::string buf;
    for (int i = 0; i < count; i++) {
        auto t0 = Clock::now();
        if (sender.send(0, i, 0) != 0 || !read_line(r.client.get(), buf)) return -1;
        out.push_back(micros(Clock::now() - t0));
    }
    return 0;
}

// A burst: every message sent at once, then what reached the client.
void burst(sim::MemkillSender& sender, Relay& r) {
    for (int i = 0; i < kMessages; i++)
        if (sender.send(0, i, 0) != 0) return;
    std::string buf;
    int received = 0;
    while (read_line(r.client.get(), buf)) received++;
    printf("burst    %d messages sent back to back: %d reached the client, %d lost in the kernel's buffers\n",
           kMessages, received, kMessages - received);
}

}  // namespace

int main(int argc, char** argv) {
    const bool summary = testsupport::summary_wanted(argc, argv);
    std::string why;
    if (!testsupport::enter_private_netns(&why)) {
        if (summary)
            printf("summary\treapd relay, send -> client read\tskipped: %s\t\t\t≤ 2×\tskipped\n", why.c_str());
        fprintf(stderr, "reapd_bench: %s\n", why.c_str());
        return summary ? 0 : 1;
    }
    platform_host::set_log_stderr(false);
    testsupport::TempDeviceRoot root;
    mkdir(root.at("/dev").c_str(), 0755);
    mkdir(root.at("/dev/socket").c_str(), 0755);
    auto log_service = testsupport::start_log_service(&why);
    if (!log_service) {
        fprintf(stderr, "reapd_bench: %s\n", why.c_str());
        return 1;
    }
    sim::MemkillSender sender;
    std::vector<double> bare_us, minimal_us, relay_us;
    if (bare(sender, bare_us) != 0) {
        fprintf(stderr, "reapd_bench: bare multicast failed: %s\n", strerror(errno));
        return 1;
    }
    // One relay in the group at a time; the rounds alternate them.
    for (int round = 0; round < kRounds; round++) {
        for (bool is_reapd : {false, true}) {
            Relay relay;
            if (!start_relay(is_reapd, root, sender, relay) ||
                timed_round(sender, relay, kMessages / kRounds, is_reapd ? relay_us : minimal_us) != 0) {
                fprintf(stderr, "reapd_bench: %s did not relay\n", is_reapd ? "reapd" : "the minimal relay");
                return 1;
            }
            if (!summary && is_reapd && round == kRounds - 1) burst(sender, relay);
        }
    }
    const testsupport::Spread b = testsupport::spread(bare_us), m = testsupport::spread(minimal_us),
                              r = testsupport::spread(relay_us);
    if (summary) {
        testsupport::summary_row("reapd relay, send -> client read",
                                 testsupport::figure("p50", r.p50) + ", " + testsupport::figure("p99", r.p99),
                                 "minimal two-process relay " + testsupport::figure("p50", m.p50) + ", " +
                                     testsupport::figure("p99", m.p99),
                                 r.p50 / m.p50, 2);
        return 0;
    }
    report("bare", b);
    report("minimal", m);
    report("relay", r);
    printf("ratio of the medians relay/minimal %.2f (goal <= 2)\n", r.p50 / m.p50);
    return 0;
}
