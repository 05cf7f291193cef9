// The connection's socket buffers, and the reception loop against a real
// generic netlink peer in this process: the acknowledgement, the finish
// message, an error reply, a reply out of sequence, and no peer at all. None
// of them may leave the tool waiting.
#include <gtest/gtest.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "rfbench.h"
#include "testsupport/testsupport.h"

namespace {

std::string bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

// Error 0 makes this an acknowledgement, any other value a failure. It repeats the request's
// sequence number, which libnl compares with the one it expects. The length is 16 bytes of header
// plus 20 of nlmsgerr (the code and the request's header), so 36.
std::string error_msg(const nlmsghdr& req, int error) {
    nlmsgerr e{};
    e.error = error;
    e.msg = req;
    nlmsghdr h{static_cast<uint32_t>(NLMSG_LENGTH(sizeof e)), NLMSG_ERROR, 0, req.nlmsg_seq, 0};
    return bytes(&h, sizeof h) + bytes(&e, sizeof e);
}

// Ends a multipart answer; libnl hands it to the finish callback, not to the decoder.
std::string done_msg(const nlmsghdr& req) {
    int zero = 0;
    nlmsghdr h{static_cast<uint32_t>(NLMSG_LENGTH(sizeof zero)), NLMSG_DONE, NLM_F_MULTI, req.nlmsg_seq, 0};
    return bytes(&h, sizeof h) + bytes(&zero, sizeof zero);
}

// A reply of the family with attribute 3 holding one 32-bit value.
std::string int_reply(uint32_t seq, uint32_t value) {
    // The lengths are fixed by hand: the attribute is 4 bytes of header plus 4 of value, so 8, and
    // the message 16 + 4 + 8 = 28. The command number 6 has no effect on the decoders, which look
    // at attributes.
    genlmsghdr g{6, 0, 0};
    nlattr a{8, kAttrData};
    nlmsghdr h{static_cast<uint32_t>(NLMSG_HDRLEN + GENL_HDRLEN + 8), kRfFamily, 0, seq, 0};
    return bytes(&h, sizeof h) + bytes(&g, sizeof g) + bytes(&a, sizeof a) + bytes(&value, 4);
}

// The size the kernel reports for a buffer option of `fd`.
int buffer_size(int fd, int option) {
    int size = -1;
    socklen_t len = sizeof size;
    EXPECT_EQ(getsockopt(fd, SOL_SOCKET, option, &size, &len), 0);
    return size;
}

// Both buffers of the connection are the tool's 4096 bytes (as the kernel
// reports such a request), not libnl's default.
TEST(Connection, SocketBuffersAre4096Bytes) {
#ifdef __arm__
    GTEST_SKIP() << "qemu-user cannot do GENERIC netlink";
#endif
    // A second socket sized with the same request serves as the reference. Linux doubles the
    // requested size and enforces a minimum, so comparing with a literal 4096 would fail.
    unique_fd ref(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC));
    ASSERT_TRUE(ref.ok());
    const int size = 4096;
    ASSERT_EQ(setsockopt(ref.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
    ASSERT_EQ(setsockopt(ref.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size), 0);

    nl80211_state state;
    ASSERT_EQ(nl80211_init(&state), 0);
    const int fd = nl_socket_get_fd(state.nl_sock);
    EXPECT_EQ(buffer_size(fd, SO_SNDBUF), buffer_size(ref.get(), SO_SNDBUF));
    EXPECT_EQ(buffer_size(fd, SO_RCVBUF), buffer_size(ref.get(), SO_RCVBUF));
    nl80211_cleanup(&state);
}

using Responder = std::function<std::vector<std::string>(const nlmsghdr& req)>;

// Connects the tool's socket to a second netlink socket in this process, which plays the driver.
// Each test chooses the answers, and the request and reception code under test runs unchanged.
class Reception : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef __arm__
        GTEST_SKIP() << "qemu-user cannot do GENERIC netlink";
#endif
        std::string why;
        // Comes before both sockets are opened, because a netlink socket stays in the network
        // namespace it was created in.
        if (!testsupport::enter_private_netns(&why)) GTEST_SKIP() << why;
        ASSERT_EQ(nl80211_init(&state_), 0);
        peer_.reset(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC));
        sockaddr_nl self{};
        self.nl_family = AF_NETLINK;
        socklen_t len = sizeof self;
        // Binding with port 0 lets the kernel pick a free one. getsockname reads it back, and the
        // tool's socket is then pointed at it instead of at the kernel.
        ASSERT_EQ(bind(peer_.get(), reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
        ASSERT_EQ(getsockname(peer_.get(), reinterpret_cast<sockaddr*>(&self), &len), 0);
        port_ = self.nl_pid;
        nl_socket_set_peer_port(state_.nl_sock, port_);
    }
    void TearDown() override { nl80211_cleanup(&state_); }

    // Runs `name` while the peer answers its one request with `respond`.
    int run(const char* name, const Responder& respond, std::string* out = nullptr) {
        // The peer needs its own thread because run_command blocks until an answer arrives. It
        // reads one request and sends each answer as a separate datagram to the address the
        // request came from.
        std::thread peer([&] {
            alignas(nlmsghdr) char buf[4096];
            sockaddr_nl from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(peer_.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < static_cast<ssize_t>(sizeof(nlmsghdr))) return;
            nlmsghdr req;
            memcpy(&req, buf, sizeof req);
            for (const std::string& m : respond(req))
                sendto(peer_.get(), m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
        });
        const struct cmd* c = find_command(name);
        testing::internal::CaptureStdout();
        // There are no arguments, so `name` must be a command that takes none; argc 0 lets argv be
        // null.
        int err = run_command(&state_, *c, 0xFFFFFFFFu, 0, nullptr);
        fflush(stdout);
        std::string printed = testing::internal::GetCapturedStdout();
        if (out) *out = printed;
        // Joined before returning, since the thread uses `respond` and this frame by reference.
        peer.join();
        return err;
    }

    nl80211_state state_;
    unique_fd peer_;
    uint32_t port_ = 0;
};

TEST_F(Reception, ReplyThenAcknowledgement) {
    std::string out;
    EXPECT_EQ(run("get_channel", [](const nlmsghdr& req) {
                  EXPECT_EQ(req.nlmsg_type, kRfFamily);
                  // The two flags are added by nl_send_auto_complete; the second asks for the
                  // acknowledgement that ends the wait.
                  EXPECT_EQ(req.nlmsg_flags, NLM_F_REQUEST | NLM_F_ACK);
                  // Two datagrams take two rounds of the reception loop: the first runs the
                  // decoder and leaves err at 1, the second sets it to 0.
                  return std::vector<std::string>{int_reply(req.nlmsg_seq, 6), error_msg(req, 0)};
              }, &out),
              0);
    EXPECT_EQ(out, "ret: 6 :end\n");
}

TEST_F(Reception, FinishMessageEndsTheWait) {
    EXPECT_EQ(run("start", [](const nlmsghdr& req) { return std::vector<std::string>{done_msg(req)}; }), 0);
}

TEST_F(Reception, ErrorReplyGivesItsCode) {
    std::string out;
    EXPECT_EQ(run("get_channel", [](const nlmsghdr& req) { return std::vector<std::string>{error_msg(req, -EBUSY)}; },
                  &out),
              -EBUSY);
    // An error message goes to error_handler and not to the decoder, so no line is printed.
    EXPECT_EQ(out, "");
}

TEST_F(Reception, ReplyOutOfSequenceEndsTheWaitWithAFailure) {
    int err = run("get_channel", [](const nlmsghdr& req) {
        // libnl rejects the sequence number before any callback of receive_reply runs. Err is
        // still 1, so the loop takes over the library's code; no acknowledgement follows that
        // could end the wait otherwise.
        return std::vector<std::string>{int_reply(req.nlmsg_seq + 1, 6)};
    });
    EXPECT_EQ(err, -NLE_SEQ_MISMATCH);
}

TEST_F(Reception, WithoutPeerTheKernelAnswersThatTheFamilyIsMissing) {
    // Port 0 addresses the kernel itself, where family 1022 is not registered.
    nl_socket_set_peer_port(state_.nl_sock, 0);
    const struct cmd* start = find_command("start");
    EXPECT_EQ(run_command(&state_, *start, 1, 0, nullptr), -ENOENT);
}

TEST_F(Reception, PeerThatIsGoneFailsTheSend) {
    // With the socket closed nobody owns the port, so the send itself fails and receive_reply is
    // not entered.
    peer_.reset();
    const struct cmd* start = find_command("start");
    EXPECT_LT(run_command(&state_, *start, 1, 0, nullptr), 0);
}

}  // namespace
