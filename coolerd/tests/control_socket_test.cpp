// The control socket's clients on a fake clock: a silent client holds no one
// up and is dropped at its deadline, a crowd of them pushes out the oldest.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "control_socket.h"
#include "testsupport/testsupport.h"

namespace {

int64_t g_now = 0;
int64_t fakeClock() { return g_now; }

class ControlSocket : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 1000;
        addr_.sun_family = AF_UNIX;
        const std::string path = root.at("/ctl");
        ASSERT_LT(path.size(), sizeof addr_.sun_path);
        memcpy(addr_.sun_path, path.c_str(), path.size() + 1);
        listener_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(listener_.ok());
        ASSERT_EQ(bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr_), sizeof addr_), 0) << strerror(errno);
        ASSERT_EQ(listen(listener_.get(), 64), 0);
        server_ = std::make_unique<ThermalControlSocket>(
            listener_.get(),
            [this](const char* message, uid_t uid) {
                received_.push_back(std::string(message) + "/" + std::to_string(uid));
                return strcmp(message, "GetThmEn") == 0 ? "true" : "";
            },
            fakeClock);
    }

    unique_fd connectClient(const char* message = nullptr) {
        unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&addr_), sizeof addr_), 0) << strerror(errno);
        if (message) {
            EXPECT_EQ(send(fd.get(), message, strlen(message), 0), static_cast<ssize_t>(strlen(message)));
        }
        return fd;
    }
    // What the server sent so far, and whether it has closed: "<open>" while
    // the connection stays up with nothing to read, "<reset>" when it was
    // closed with our command unread.
    static std::string reply(int fd) {
        std::string out;
        char buf[16];
        for (;;) {
            const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0) return out;
            if (n < 0) return out + (errno == EAGAIN ? "<open>" : "<reset>");
            out.append(buf, static_cast<size_t>(n));
        }
    }
    // Rounds that wait for nothing: everything a client did is visible at once.
    void rounds(int n = 2) {
        for (int i = 0; i < n; i++) server_->step(0);
    }

    testsupport::TempDeviceRoot root;
    testsupport::LogCapture log;
    sockaddr_un addr_{};
    unique_fd listener_;
    std::unique_ptr<ThermalControlSocket> server_;
    std::vector<std::string> received_;
};

TEST_F(ControlSocket, ASilentClientHoldsNoOneUpAndIsDroppedAtItsDeadline) {
    unique_fd silent = connectClient();
    rounds();
    unique_fd asking = connectClient("GetThmEn");
    unique_fd quitting = connectClient();
    shutdown(quitting.get(), SHUT_WR);  // hangs up without a word: an empty command
    rounds();
    EXPECT_EQ(reply(asking.get()), "true");
    EXPECT_EQ(reply(quitting.get()), "");
    EXPECT_EQ(received_, (std::vector<std::string>{"GetThmEn/" + std::to_string(getuid()), "/" + std::to_string(getuid())}));
    EXPECT_EQ(server_->pending(), 1u);

    g_now += ThermalControlSocket::kCommandTimeoutMs - 1;
    rounds();
    EXPECT_EQ(reply(silent.get()), "<open>");
    g_now += 1;
    rounds(1);
    EXPECT_EQ(reply(silent.get()), "");  // closed by the server
    EXPECT_EQ(server_->pending(), 0u);

    // Its command, sent after it was dropped, is never carried out.
    send(silent.get(), "SetThmDis", 9, MSG_NOSIGNAL);
    rounds();
    EXPECT_EQ(received_.size(), 2u);
    const auto lines = log.messages("ThermalManager");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "a client sent no command within 1000 ms: dropped"), 1);
}

TEST_F(ControlSocket, ACrowdOfSilentClientsPushesOutItsOldestNotTheNewcomer) {
    std::vector<unique_fd> silent;
    for (size_t i = 0; i < ThermalControlSocket::kMaxPending + 3; i++) {
        silent.push_back(connectClient());
        g_now += 10;  // each one later: the oldest is the first
    }
    rounds();
    EXPECT_EQ(server_->pending(), ThermalControlSocket::kMaxPending);
    unique_fd asking = connectClient("GetThmEn");
    rounds(3);
    EXPECT_EQ(reply(asking.get()), "true");
    for (size_t i = 0; i < silent.size(); i++) EXPECT_EQ(reply(silent[i].get()), i < 4 ? "" : "<open>") << i;

    // Each one's own deadline, counted from its accept.
    g_now += ThermalControlSocket::kCommandTimeoutMs;
    rounds();
    for (const unique_fd& fd : silent) EXPECT_EQ(reply(fd.get()), "");
    EXPECT_EQ(server_->pending(), 0u);
}

// A flood of connections around a real one: each round takes in a bounded
// number, so the real one is read before the flood can push it out.
TEST_F(ControlSocket, AFloodOfConnectionsCannotPushOutARealClientUnread) {
    std::vector<unique_fd> flood;
    for (int i = 0; i < 20; i++) flood.push_back(connectClient());
    unique_fd asking = connectClient("GetThmEn");
    for (int i = 0; i < 20; i++) flood.push_back(connectClient());
    rounds(8);
    EXPECT_EQ(reply(asking.get()), "true");
}

}  // namespace
