// reapd against the real kernel: a user netlink group and a Unix control
// socket, each test in a network namespace of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "common/unique_fd.h"
#include "sim/memkill.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::stored_messages;
using testsupport::wait_until;

// What init does for the service: a bound Unix stream socket, passed by number.
unique_fd service_socket(const std::string& path) {
    unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return unique_fd();
    return fd;
}

unique_fd connect_to(const std::string& path) {
    unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return unique_fd();
    return fd;
}

// Reads until `want` bytes arrived, end of file, or the time-out.
std::string read_some(int fd, size_t want, int timeout_ms = 3000) {
    std::string got;
    while (got.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) break;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

size_t count(const std::vector<std::string>& v, const std::string& s) {
    return static_cast<size_t>(std::count(v.begin(), v.end(), s));
}

class Reapd : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_ON_ARMHF_PHONE("qemu-user has no user netlink (docs/simulator.md, \"The armhf build on the phone\")");
        std::string why;
        if (!testsupport::enter_private_netns(&why)) GTEST_SKIP() << why;
        sender_ = std::make_unique<sim::MemkillSender>();  // inside the namespace
        ASSERT_TRUE(sender_->ok()) << strerror(errno);
        mkdir(root.at("/dev").c_str(), 0755);
        mkdir(root.at("/dev/socket").c_str(), 0755);
        socket_path = root.at("/dev/socket/reapd");
    }

    void start(const std::string& socket_env) {
        daemon = std::make_unique<testsupport::Child>(std::vector<std::string>{testsupport::program_path("reapd")},
                                                      std::vector<std::string>{"ANDROID_SOCKET_reapd=" + socket_env},
                                                      std::vector<int>{listen_fd.get()});
    }
    void start() {
        listen_fd = service_socket(socket_path);
        ASSERT_TRUE(listen_fd.ok());
        start(std::to_string(listen_fd.get()));
    }

    // A client, once reapd has taken it as its client.
    unique_fd client() {
        size_t before = connected();
        unique_fd fd;
        testsupport::wait_until([&] { return (fd = connect_to(socket_path)).ok(); });
        EXPECT_TRUE(testsupport::wait_until([&] { return connected() > before; })) << "no accept logged";
        return fd;
    }
    size_t connected() {
        size_t n = 0;
        for (const auto& m : stored_messages("reapd")) n += m.rfind("unix socket is connected:", 0) == 0;
        return n;
    }
    sim::MemkillSender& sender() { return *sender_; }
    size_t done() { return count(stored_messages("reapd"), "handle killing done"); }
    // Clients reapd dropped because they did not take their lines.
    size_t clients_dropped() {
        size_t n = 0;
        for (const auto& m : stored_messages("reapd"))
            n += m.rfind("client ", 0) == 0 && m.find(": dropped") != std::string::npos;
        return n;
    }
    // Sends values first .. first + n - 1, one per `gap` on the clock (not
    // by sleeps, which a busy machine stretches); the lines they make.
    std::string send_paced(int first, int n, std::chrono::microseconds gap) {
        std::string lines;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = first; i < first + n; i++) {
            while (std::chrono::steady_clock::now() < t0 + (i - first) * gap) {
            }
            EXPECT_EQ(sender().send(0, i, 0), 0);
            lines += std::to_string(i) + "\n";
        }
        return lines;
    }
    // A client that reads nothing while requests keep coming, until `enough`
    // holds; values from 0 up, their lines in *sent.
    bool flood_unread(std::string* sent, const std::function<bool()>& enough) {
        int next = 0;
        return wait_until([&] {
            for (int i = 0; i < 50; i++, next++) {
                EXPECT_EQ(sender().send(0, next, 0), 0);
                *sent += std::to_string(next) + "\n";
            }
            return enough();
        });
    }
    // What a dropped or replaced client still gets: the first of `sent`, in
    // whole lines, then end of file.
    void expect_cut_off(int fd, const std::string& sent) {
        const std::string got = read_some(fd, SIZE_MAX);
        char c;
        pollfd p{fd, POLLIN, 0};
        EXPECT_TRUE(poll(&p, 1, 0) == 1 && read(fd, &c, 1) == 0) << "no end of file after " << got.size() << " bytes";
        ASSERT_FALSE(got.empty());
        EXPECT_TRUE(sent.compare(0, got.size(), got) == 0) << "not the first lines sent";
        EXPECT_EQ(got.back(), '\n');
    }

    testsupport::TempDeviceRoot root;
    std::unique_ptr<sim::MemkillSender> sender_;
    std::string socket_path;
    unique_fd listen_fd;
    std::unique_ptr<testsupport::Child> daemon;
};

TEST_F(Reapd, RelaysTheSecondIntegerAsOneLine) {
    start();
    unique_fd c = client();
    ASSERT_EQ(sender().send(1, 1234, 5), 0);
    EXPECT_EQ(read_some(c.get(), 5), "1234\n");
    ASSERT_EQ(sender().send(3, -42, 0), 0);
    EXPECT_EQ(read_some(c.get(), 4), "-42\n");
    auto log = stored_messages("reapd");
    EXPECT_EQ(count(log, "received payload:1,1234,5\n"), 1u);
    EXPECT_EQ(count(log, "received payload:3,-42,0\n"), 1u);
}

TEST_F(Reapd, WithoutAClientOnlyLogs) {
    start();
    // Sent until the daemon has joined the group; none reaches a client.
    ASSERT_TRUE(testsupport::wait_until([&] {
        sender().send(1, 77, 5);
        return done() > 0;
    }));
    auto log = stored_messages("reapd");
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "received payload:1,77,5\n");
    EXPECT_EQ(log[1], "handle killing done");
}

TEST_F(Reapd, TheNewestClientReplacesTheOld) {
    start();
    unique_fd first = client();
    unique_fd second = client();
    EXPECT_EQ(read_some(first.get(), 1, 2000), "") << "the first client sees end of file";
    ASSERT_EQ(sender().send(0, 55, 0), 0);
    EXPECT_EQ(read_some(second.get(), 3), "55\n");
}

TEST_F(Reapd, DropsShortForeignAndOversizedMessagesAndGoesOn) {
    start();
    unique_fd c = client();
    std::string shortmsg = sim::memkill_message(1, 2, 3);
    shortmsg.resize(20);
    const uint32_t short_len = 20;
    memcpy(shortmsg.data() + offsetof(nlmsghdr, nlmsg_len), &short_len, sizeof short_len);
    ASSERT_EQ(sender().send_raw(shortmsg), 0);
    // Longer than reapd reads, its header agreeing: cut short, so dropped.
    std::string longmsg = sim::memkill_message(1, 4, 5);
    longmsg.resize(300, 'x');
    const uint32_t long_len = 300;
    memcpy(longmsg.data() + offsetof(nlmsghdr, nlmsg_len), &long_len, sizeof long_len);
    ASSERT_EQ(sender().send_raw(longmsg), 0);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {  // an ordinary user's process
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        sim::MemkillSender user_sender;
        _exit(user_sender.ok() && user_sender.send(1, 666, 5) == 0 ? 0 : 1);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "needs root to act as an ordinary user";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "an ordinary user can send to the group";

    ASSERT_EQ(sender().send(1, 123456789, 5), 0);  // needs 9 characters
    ASSERT_EQ(sender().send(1, 8, 5), 0);
    EXPECT_EQ(read_some(c.get(), 2), "8\n") << "only the good message is relayed";
    auto log = stored_messages("reapd");
    size_t dropped = 0;
    for (const auto& m : log) dropped += m.rfind("dropped a netlink message", 0) == 0;
    EXPECT_EQ(dropped, 3u);
    EXPECT_EQ(count(log, "dropped a netlink message of 300 bytes: more than the 200 bytes read"), 1u);
    EXPECT_EQ(count(log, "received payload:1,666,5\n"), 0u);
    EXPECT_EQ(count(log, "value 123456789 does not fit a line of 8 characters: not sent"), 1u);
    EXPECT_TRUE(daemon->running());
}

TEST_F(Reapd, BadControlSocketVariableQuits) {
    for (const char* value : {"", "abc", "12x"}) {
        root.write(platform_host::kLogStore, "");
        if (*value)
            start(value);
        else
            daemon = std::make_unique<testsupport::Child>(std::vector<std::string>{testsupport::program_path("reapd")},
                                                          std::vector<std::string>{"ANDROID_SOCKET_reapd="});
        EXPECT_EQ(daemon->wait_exit(5000), 0) << value;
        auto log = stored_messages("reapd", daemon->pid());
        EXPECT_EQ(log, (std::vector<std::string>{"can't get reapd socket", "quit"})) << value;
        // Its netlink socket went with it.
        std::ifstream nl("/proc/net/netlink");
        std::string line;
        bool found = false;
        char pid_field[24];
        snprintf(pid_field, sizeof pid_field, " %d ", static_cast<int>(daemon->pid()));
        while (std::getline(nl, line)) found = found || line.find(pid_field) != std::string::npos;
        EXPECT_FALSE(found) << value;
    }
}

TEST_F(Reapd, TenThousandMessagesInOrder) {
    start();
    unique_fd c = client();
    const int kCount = 10000;
    std::string expected, got;
    // The kernel drops multicast messages when the receiver's buffer is full; keep
    // a bounded number in flight so that what is measured is reapd, not the buffer.
    const int kWindow = 64;
    int sent = 0;
    size_t lines = 0;
    while (lines < static_cast<size_t>(kCount)) {
        while (sent < kCount && sent - static_cast<int>(lines) < kWindow) {
            ASSERT_EQ(sender().send(0, sent, 0), 0);
            expected += std::to_string(sent) + "\n";
            sent++;
        }
        std::string more = read_some(c.get(), 1, 3000);
        ASSERT_FALSE(more.empty()) << "stalled after " << lines << " lines";
        got += more;
        lines = static_cast<size_t>(std::count(got.begin(), got.end(), '\n'));
    }
    EXPECT_EQ(got, expected);
}

// Reads lines until `want` arrived or nothing came for 3 s.
std::string read_lines(int fd, size_t want) {
    std::string got;
    while (static_cast<size_t>(std::count(got.begin(), got.end(), '\n')) < want) {
        std::string more = read_some(fd, 1);
        if (more.empty()) break;
        got += more;
    }
    return got;
}

// The client reads as the messages are sent, as a real one does (one that
// reads late or not at all: the tests further on). The burst must
// also survive a daemon that is not scheduled while it lasts (a busy phone):
// then all of it waits in the daemon's receive buffer.
TEST_F(Reapd, ABurstAtTwentyThousandPerSecondArrivesWhole) {
    start();
    unique_fd c = client();
    const int kCount = 2000;
    const auto kGap = std::chrono::microseconds(50);
    int first = 0;
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "daemon held up during the burst" : "daemon running");
        std::string got, expected;
        std::thread reader;
        auto read_burst = [&] { reader = std::thread([&] { got = read_lines(c.get(), kCount); }); };
        if (held) {
            EXPECT_EQ(kill(daemon->pid(), SIGSTOP), 0);  // not ASSERT: the reader may run
        } else {
            read_burst();
        }
        const auto t0 = std::chrono::steady_clock::now();
        expected = send_paced(first, kCount, kGap);
        const auto sent = std::chrono::steady_clock::now() - t0;
        if (held) {
            EXPECT_EQ(kill(daemon->pid(), SIGCONT), 0);
            read_burst();
        }
        reader.join();
        const auto lines = std::count(got.begin(), got.end(), '\n');
        printf("%s: %d messages sent in %.1f ms, %ld reached the client\n", held ? "held up" : "running", kCount,
               std::chrono::duration<double, std::milli>(sent).count(), static_cast<long>(lines));
        EXPECT_EQ(got, expected);
        first += kCount;
    }
    EXPECT_EQ(count(stored_messages("reapd"), "reapd netlink recv error,err=105"), 0u) << "no overrun";
}

TEST_F(Reapd, AnOverrunIsCountedAndTheRelayGoesOn) {
    start();
    unique_fd c = client();
    // Stopped, the daemon cannot keep up with any burst: more than its buffer holds.
    ASSERT_EQ(kill(daemon->pid(), SIGSTOP), 0);
    const int kBurst = 20000;
    for (int i = 0; i < kBurst; i++) ASSERT_EQ(sender().send(0, i, 0), 0);
    ASSERT_EQ(kill(daemon->pid(), SIGCONT), 0);
    const std::string head = "reapd netlink receive buffer overran: ";
    std::string overrun, got;
    ASSERT_TRUE(testsupport::wait_until([&] {
        got += read_some(c.get(), SIZE_MAX, 0);
        for (const auto& m : stored_messages("reapd"))
            if (m.rfind(head, 0) == 0) overrun = m;
        return !overrun.empty();
    })) << "the overrun was not logged";
    ASSERT_EQ(sender().send(0, -7, 0), 0);  // after the queue was emptied
    while (got.find("-7\n") == std::string::npos) {
        std::string more = read_some(c.get(), 1);
        ASSERT_FALSE(more.empty()) << "the message after the overrun did not arrive";
        got += more;
    }
    const long delivered = static_cast<long>(std::count(got.begin(), got.end(), '\n')) - 1;
    EXPECT_GT(delivered, 0) << "what the buffer held is relayed";
    EXPECT_LT(delivered, kBurst);
    EXPECT_EQ(overrun, head + std::to_string(kBurst - delivered) + " kill requests lost");
    EXPECT_TRUE(daemon->running());
}

// A client that stops reading must not stop the relay: the requests go on
// being received, and a client that connects meanwhile replaces it at once
// and gets the requests from then on.
TEST_F(Reapd, AStuckClientIsReplacedByTheNext) {
    start();
    unique_fd stuck = client();
    std::string sent;
    // Far more than the client's socket holds.
    ASSERT_TRUE(flood_unread(&sent, [&] { return done() >= 3000; })) << "only " << done() << " requests handled";
    unique_fd next = client();
    ASSERT_EQ(sender().send(0, -5, 0), 0);
    EXPECT_EQ(read_some(next.get(), 3), "-5\n") << "the new request, none of the old ones";
    expect_cut_off(stuck.get(), sent);
    EXPECT_TRUE(daemon->running());
}

// Without a replacement, a client that takes nothing for too long is dropped
// with a log line; no request waits for it, and the next client is served.
TEST_F(Reapd, AClientThatStopsReadingIsDropped) {
    start();
    unique_fd stuck = client();
    std::string sent;
    ASSERT_TRUE(flood_unread(&sent, [&] { return clients_dropped() > 0; }))
        << "still kept after " << done() << " requests";
    const size_t n = static_cast<size_t>(std::count(sent.begin(), sent.end(), '\n'));
    EXPECT_TRUE(wait_until([&] { return done() == n; })) << done() << " of " << n << " requests handled";
    EXPECT_EQ(count(stored_messages("reapd"), "reapd netlink recv error,err=105"), 0u) << "no overrun";
    expect_cut_off(stuck.get(), sent);
    unique_fd next = client();
    ASSERT_EQ(sender().send(0, -6, 0), 0);
    EXPECT_EQ(read_some(next.get(), 3), "-6\n");
    EXPECT_EQ(clients_dropped(), 1u);
}

// A client that closed its end is dropped at the next line, not written to
// for ever.
TEST_F(Reapd, AClientThatHasGoneIsDropped) {
    start();
    unique_fd gone = client();
    gone.reset();
    ASSERT_EQ(sender().send(0, 1, 0), 0);
    ASSERT_TRUE(wait_until([&] { return done() == 1; }));
    EXPECT_EQ(clients_dropped(), 1u);
    unique_fd next = client();
    ASSERT_EQ(sender().send(0, 2, 0), 0);
    EXPECT_EQ(read_some(next.get(), 2), "2\n");
}

// A client that is only late, reading after a burst more than its socket
// holds, gets all of it in order and is kept. The burst waits in the receive
// buffer of a stopped daemon (as much as the burst test above puts there),
// so neither a netlink overrun nor a slow send on a busy machine comes into
// it: the client reads as soon as the daemon has handled it all, well within
// the time a client may take nothing.
TEST_F(Reapd, AClientThatReadsLateGetsTheWholeBurst) {
    start();
    unique_fd c = client();
    const int kCount = 2000;  // some seven times what the client's socket holds
    ASSERT_EQ(kill(daemon->pid(), SIGSTOP), 0);
    std::string sent;
    for (int i = 0; i < kCount; i++) {
        EXPECT_EQ(sender().send(0, i, 0), 0);
        sent += std::to_string(i) + "\n";
    }
    ASSERT_EQ(kill(daemon->pid(), SIGCONT), 0);
    EXPECT_TRUE(wait_until([&] { return done() == kCount; })) << done() << " of " << kCount << " requests handled";
    EXPECT_EQ(count(stored_messages("reapd"), "reapd netlink recv error,err=105"), 0u) << "no overrun";
    const std::string got = read_lines(c.get(), kCount);
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), kCount);
    EXPECT_TRUE(got == sent) << "not the lines sent, in order";
    EXPECT_EQ(clients_dropped(), 0u);
}

}  // namespace

// An ordinary user floods the group with forged requests at full speed while
// root sends real ones: the forged ones are dropped without a log line each,
// and the real ones are still relayed.
TEST_F(Reapd, RootRequestsGetThroughAFloodOfForgedOnes) {
    start();
    unique_fd c = client();
    struct Flood {
        std::atomic<bool> stop;
        std::atomic<long> sent;
    };
    auto* flood = static_cast<Flood*>(mmap(nullptr, sizeof(Flood), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(flood, MAP_FAILED);
    new (flood) Flood{{false}, {0}};
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {  // bounded in count and time, whatever the test does
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        sim::MemkillSender user_sender;
        const std::string forged = sim::memkill_message(1, 666, 5);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (long i = 0; i < 50000000 && !flood->stop.load(std::memory_order_relaxed); i++) {
            if (user_sender.send_raw(forged) != 0) _exit(1);
            flood->sent.store(i + 1, std::memory_order_relaxed);
            if ((i & 1023) == 0 && std::chrono::steady_clock::now() > end) break;
        }
        _exit(0);
    }
    auto stop_flood = [&] {
        flood->stop = true;
        int status = -1;
        waitpid(pid, &status, 0);
        return status;
    };
    ASSERT_TRUE(wait_until([&] { return flood->sent > 10000; }, 5000)) << "the flood did not start";

    const int kRequests = 200;
    std::string got;
    std::thread reader([&] { got = read_lines(c.get(), kRequests); });
    const auto t0 = std::chrono::steady_clock::now();
    const long flood_before = flood->sent;
    for (int i = 0; i < kRequests; i++) {
        std::this_thread::sleep_until(t0 + i * std::chrono::milliseconds(5));
        EXPECT_EQ(sender().send(0, 1000 + i, 0), 0);
    }
    const long forged = flood->sent - flood_before;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    reader.join();
    const int status = stop_flood();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "needs root to act as an ordinary user";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the flooder could not send";

    std::set<int> relayed;
    for (size_t at = 0, nl; (nl = got.find('\n', at)) != std::string::npos; at = nl + 1) {
        int v = atoi(got.c_str() + at);
        EXPECT_TRUE(v >= 1000 && v < 1000 + kRequests) << "only root's requests are relayed: " << v;
        relayed.insert(v);
    }
    printf("flood: %ld forged requests in %.0f ms (%.0f per second), %zu of %d root requests relayed\n", forged, ms,
           forged / ms * 1000, relayed.size(), kRequests);
    EXPECT_GE(relayed.size(), static_cast<size_t>(kRequests * 3 / 4));

    // One line for the first dropped message, then one summary per interval.
    const std::string summary = "dropped ";
    ASSERT_TRUE(wait_until([&] {
        for (const auto& m : stored_messages("reapd"))
            if (m.rfind(summary, 0) == 0 && m.find(" netlink messages in ") != std::string::npos) return true;
        return false;
    })) << "no summary of the dropped messages";
    // Beside the lines of each relayed request: the first of each kind of
    // event (a drop, an overrun and its error), then a summary per interval.
    std::vector<std::string> other;
    for (const auto& m : stored_messages("reapd"))
        if (m.rfind("received payload:", 0) != 0 && m != "handle killing done" && m.rfind("unix socket", 0) != 0)
            other.push_back(m);
    EXPECT_LE(other.size(), 12u) << "for " << forged << " forged requests; the first: " << other[0];
    EXPECT_TRUE(daemon->running());
    munmap(flood, sizeof(Flood));
}
