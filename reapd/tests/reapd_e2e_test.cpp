// reapd against the real kernel: a user netlink group and a Unix control
// socket, each test in a network namespace of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "common/unique_fd.h"
#include "sim/memkill.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::stored_messages;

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
    EXPECT_EQ(dropped, 2u);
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

}  // namespace
