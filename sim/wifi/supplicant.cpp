// sim_supplicant: the simulated phone's Wi-Fi supplicant for wlan0, the init
// service "wpa_supplicant". Its control interface is a datagram socket at
// /data/misc/wifi/sockets/wlan0: every datagram is a command ("IFNAME=wlan0 "
// in front is taken off), answered to its sender; a client that sent
// "ATTACH" also gets the events ("IFNAME=wlan0 <3>CTRL-EVENT-..."). Its
// access points, switches and journal are the model state of wifi_sim.h.
#include <android/log.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/device_path.h"
#include "common/file_util.h"
#include "common/unique_fd.h"
#include "platform_host/wifi.h"
#include "sim/model.h"
#include "wifi_sim.h"

namespace {

// A single-threaded loop waits on the control socket and a signal descriptor, with the end of a
// running scan as its timeout. Each datagram is journalled, turned into a reply and sent back to
// its sender, while attached clients also receive events from the same socket. One Supplicant
// object carries the monitors, the scan deadline and the last results between these steps. The
// model state is read anew for each command, so switches changed from outside take effect while
// the process runs.
const char kTag[] = "wpa_supplicant";
#define SLOGI(...) __android_log_print(ANDROID_LOG_INFO, kTag, __VA_ARGS__)
#define SLOGE(...) __android_log_print(ANDROID_LOG_ERROR, kTag, __VA_ARGS__)

constexpr size_t kReplyMax = 4096;  // what the control interface answers at most
constexpr long kNoSupplicantMs = 300;  // a supplicant that fails runs this long, so init reports it running first

// A client is known only by its socket address. The length is compared first, so memcmp covers
// just the bytes the kernel filled in.
struct Peer {
    sockaddr_un addr;
    socklen_t len;
    bool operator==(const Peer& o) const {
        return len == o.len && memcmp(&addr, &o.addr, static_cast<size_t>(len)) == 0;
    }
};

struct Supplicant {
    // Borrowed from the unique_fd in main, which closes it.
    int fd = -1;
    std::vector<Peer> monitors;
    long scan_due_ms = -1;  // the running scan's end, -1 when none runs
    std::vector<wifisim::AccessPoint> results;  // the last finished scan's
    bool terminate = false;
};

// Monotonic time, so a change of the wall clock neither shortens nor prolongs a scan.
long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void journal(const std::string& line) { sim::state_append(wifisim::kModel, "received", "supplicant: " + line); }

// The model value holds one command per line, and only a whole line matches: "SCAN" does not match
// an entry "SCAN_RESULTS". A missing key means nothing is listed.
bool listed(const char* key, const std::string& command) {
    std::string text;
    if (!sim::state_get(wifisim::kModel, key, &text)) return false;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line == command) return true;
    return false;
}

void send_event(Supplicant& s, const char* event) {
    const std::string text = std::string("IFNAME=") + platform_host::kWifiInterface + " <3>" + event;
    for (auto it = s.monitors.begin(); it != s.monitors.end();) {
        // MSG_DONTWAIT keeps a slow client from stalling the loop. With EAGAIN the client misses
        // this event but stays attached; any other error detaches it.
        if (sendto(s.fd, text.data(), text.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&it->addr),
                   it->len) < 0 &&
            errno != EAGAIN) {
            SLOGI("event receiver gone (%s): detached", strerror(errno));
            it = s.monitors.erase(it);
        } else {
            ++it;
        }
    }
}

void finish_scan(Supplicant& s) {
    // Back to idle, so the next SCAN sets a new deadline.
    s.scan_due_ms = -1;
    // A countdown: with empty_scans at 2, the next two scans find nothing and the third lists the
    // access points again.
    if (sim::state_get_long(wifisim::kModel, "empty_scans", 0) > 0) {
        sim::state_add(wifisim::kModel, "empty_scans", -1);
        s.results.clear();
    } else {
        s.results = wifisim::access_points();
    }
    SLOGI("scan done: %zu access point(s)", s.results.size());
    // Sent after the results are replaced, so a client that asks for SCAN_RESULTS on this event
    // gets the new list.
    send_event(s, "CTRL-EVENT-SCAN-RESULTS ");
}

std::string answer(Supplicant& s, const std::string& received, const Peer& from) {
    std::string command = received;
    const std::string prefix = std::string("IFNAME=") + platform_host::kWifiInterface + " ";
    if (command.rfind(prefix, 0) == 0) {
        command.erase(0, prefix.size());
    } else if (command.rfind("IFNAME=", 0) == 0) {
        return "FAIL\n";  // an interface this supplicant does not have
    }
    // Tested after the prefix is removed and before any command is handled, so a listed command
    // fails without side effects, even TERMINATE.
    if (listed("fail_commands", command)) return "FAIL\n";
    if (command == "PING") return "PONG\n";
    if (command == "ATTACH") {
        // Each refused ATTACH uses up one failure.
        if (sim::state_get_long(wifisim::kModel, "connect_failures", 0) > 0) {
            sim::state_add(wifisim::kModel, "connect_failures", -1);
            return "FAIL\n";
        }
        // A repeated ATTACH from the same address adds no second entry, so each event reaches a
        // client once.
        if (std::find(s.monitors.begin(), s.monitors.end(), from) == s.monitors.end()) s.monitors.push_back(from);
        return "OK\n";
    }
    if (command == "DETACH") {
        s.monitors.erase(std::remove(s.monitors.begin(), s.monitors.end(), from), s.monitors.end());
        return "OK\n";
    }
    if (command == "SCAN") {
        // A SCAN during a running scan is answered OK but keeps the deadline. With scan_delay_ms
        // at 2000, a SCAN at 10000 is due at 12000, and another at 11000 leaves it there.
        if (s.scan_due_ms < 0)
            s.scan_due_ms = now_ms() + sim::state_get_long(wifisim::kModel, "scan_delay_ms", wifisim::kDefaultScanDelayMs);
        return "OK\n";
    }
    // Answers from the last finished scan even while another runs; the list is empty before the
    // first one ends.
    if (command == "SCAN_RESULTS") return wifisim::scan_results(s.results, kReplyMax - 1);
    if (command == "DRIVER SCAN-ACTIVE" || command == "DRIVER SCAN-PASSIVE") return "OK\n";
    if (command == "TERMINATE") {
        // Only sets the flag, so serve still sends the OK before the loop in main ends.
        s.terminate = true;
        return "OK\n";
    }
    return "UNKNOWN COMMAND\n";
}

void serve(Supplicant& s) {
    char buf[kReplyMax];
    Peer from{};
    from.len = sizeof from.addr;
    // One byte is held back for the terminator, so a longer datagram is cut to 4095 bytes.
    const ssize_t n = recvfrom(s.fd, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from.addr), &from.len);
    if (n < 0) {
        if (errno != EINTR && errno != EAGAIN) SLOGE("recvfrom: %s", strerror(errno));
        return;
    }
    buf[n] = '\0';
    journal(buf);
    const std::string reply = answer(s, buf, from);
    if (sendto(s.fd, reply.data(), reply.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&from.addr), from.len) <
        0)
        SLOGE("cannot answer '%s': %s", buf, strerror(errno));
}

int bind_control_socket(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Equality is refused too, because the terminating zero must also fit in sun_path.
    if (path.size() >= sizeof addr.sun_path) {
        SLOGE("control socket path too long: %s", path.c_str());
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    unique_fd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // bind fails with EADDRINUSE if the name still exists.
    unlink(path.c_str());  // left by a supplicant that was killed
    if (!fd.ok() || bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        SLOGE("cannot bind the control socket %s: %s", path.c_str(), strerror(errno));
        return -1;
    }
    // Ownership passes to the caller; on the error paths unique_fd closes the socket.
    return fd.release();
}

}  // namespace

int main() {
    if (device_root()[0] == '\0') {
        fprintf(stderr, "sim_supplicant: runs on a simulated phone (DEVICE_ROOT)\n");
        return 2;
    }
    journal("start");
    if (sim::state_get_long(wifisim::kModel, "no_supplicant", 0) == 1) {
        SLOGE("Failed to initialize wpa_supplicant: no supplicant on this phone");
        usleep(kNoSupplicantMs * 1000);
        return 1;
    }
    const std::string path = device_path(platform_host::kWifiCtrlSocket).c_str();
    make_parent_dirs(path.c_str(), 0770);
    Supplicant s;
    unique_fd sock(bind_control_socket(path));
    if (!sock.ok()) return 1;
    s.fd = sock.get();
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    // Blocked signals stay pending for signalfd to report. Unblocked, SIGTERM would kill the
    // process before the cleanup below.
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    unique_fd sig(signalfd(-1, &mask, SFD_CLOEXEC));
    SLOGI("control interface %s ready", platform_host::kWifiCtrlSocket);
    while (!s.terminate) {
        // Without a scan, -1 waits indefinitely. A deadline of 12000 at time 11400 gives 600; at
        // 12050 it gives 0, since a negative timeout would block.
        const int wait = s.scan_due_ms < 0 ? -1 : static_cast<int>(std::max(0L, s.scan_due_ms - now_ms()));
        pollfd p[2] = {{s.fd, POLLIN, 0}, {sig.get(), POLLIN, 0}};
        if (poll(p, 2, wait) < 0 && errno != EINTR) {
            SLOGE("poll: %s", strerror(errno));
            break;
        }
        // After EINTR, revents are still the zeros set above, so neither descriptor is taken as
        // ready.
        if (p[1].revents & POLLIN) break;
        if (p[0].revents & POLLIN) serve(s);
        // Checked after every wakeup, not just on timeout, so steady commands cannot hold back a
        // finished scan.
        if (s.scan_due_ms >= 0 && now_ms() >= s.scan_due_ms) finish_scan(s);
    }
    // The socket is still open here, so attached clients learn of the end before its name is
    // removed.
    send_event(s, "CTRL-EVENT-TERMINATING ");
    journal("stop");
    unlink(path.c_str());
    SLOGI("terminated");
    return 0;
}
