/*
 * Checks the local socket calls in three parts: abstract names, socket files under the device
 * root, and descriptors handed over in the environment. The abstract tests first move into a
 * private network namespace, and are skipped with the reason if that fails. The others need no
 * such step: the reserved test makes its own root and /dev/socket, and the control test uses an
 * environment variable.
 */
#include <cutils/sockets.h>
#include <gtest/gtest.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/unique_fd.h"
#include "testsupport/testsupport.h"

namespace {

class LocalSockets : public ::testing::Test {
protected:
    // Abstract names are shared by all processes of a network namespace, so a private one keeps
    // "coolerd" from clashing with a server outside the test.
    void SetUp() override {
        std::string why;
        if (!testsupport::enter_private_netns(&why)) GTEST_SKIP() << why;
    }
};

TEST_F(LocalSockets, AbstractServerAndClientTalk) {
    unique_fd server(socket_local_server("coolerd", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM));
    ASSERT_TRUE(server.ok()) << strerror(errno);

    // The name is exactly a zero byte and "coolerd": no padding is part of it.
    sockaddr_un addr;
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(server.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    // On Linux that is 2 bytes of family, the zero byte and 7 letters: 10 in all. Passing sizeof
    // addr to bind would make the padding part of the name.
    EXPECT_EQ(len, offsetof(sockaddr_un, sun_path) + 1 + strlen("coolerd"));
    // The length 8 is given because the string constructor would otherwise stop at the leading
    // zero.
    EXPECT_EQ(std::string(addr.sun_path, len - offsetof(sockaddr_un, sun_path)), std::string("\0coolerd", 8));

    unique_fd client(socket_local_client("coolerd", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM));
    ASSERT_TRUE(client.ok()) << strerror(errno);
    unique_fd peer(accept(server.get(), nullptr, nullptr));
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(write(client.get(), "GetThmEn", 8), 8);
    char buf[16] = {};
    ASSERT_EQ(read(peer.get(), buf, sizeof buf), 8);
    EXPECT_STREQ(buf, "GetThmEn");
}

TEST_F(LocalSockets, ClientWithoutServerFails) {
    errno = 0;
    EXPECT_EQ(socket_local_client("nobody_listens", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    // sun_path has 108 bytes, so 120 letters cannot fit; the call must fail instead of using a
    // shortened name.
    EXPECT_EQ(socket_local_client(std::string(120, 'n').c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(LocalSocketsReserved, LiveUnderTheDeviceRoot) {
    testsupport::TempDeviceRoot root;
    ASSERT_EQ(mkdir(root.at("/dev").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(root.at("/dev/socket").c_str(), 0755), 0);
    unique_fd server(socket_local_server("reapd", ANDROID_SOCKET_NAMESPACE_RESERVED, SOCK_STREAM));
    ASSERT_TRUE(server.ok()) << strerror(errno);
    struct stat st;
    ASSERT_EQ(stat(root.at("/dev/socket/reapd").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    unique_fd client(socket_local_client("reapd", ANDROID_SOCKET_NAMESPACE_RESERVED, SOCK_STREAM));
    EXPECT_TRUE(client.ok()) << strerror(errno);
    // A second server replaces the stale socket file.
    server.reset();
    unique_fd again(socket_local_server("reapd", ANDROID_SOCKET_NAMESPACE_RESERVED, SOCK_STREAM));
    EXPECT_TRUE(again.ok()) << strerror(errno);
}

TEST(ControlSocket, OnlyAWholeDecimalOpenDescriptorCounts) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    unique_fd a(p[0]), b(p[1]);
    const std::string open_fd = std::to_string(p[0]);
    // Taken to be a number no descriptor of the test process has.
    const std::string closed_fd = "987";
    struct {
        const char* value;  // nullptr: unset
        bool valid;
    } cases[] = {{nullptr, false}, {"", false},         {"abc", false},  {"12x", false},
                 {"-1", false},    {" 5", false},       {closed_fd.c_str(), false},
                 {open_fd.c_str(), true}};
    for (const auto& c : cases) {
        if (c.value)
            setenv("ANDROID_SOCKET_reapd", c.value, 1);
        else
            unsetenv("ANDROID_SOCKET_reapd");
        EXPECT_EQ(android_get_control_socket("reapd"), c.valid ? p[0] : -1) << (c.value ? c.value : "(unset)");
    }
    unsetenv("ANDROID_SOCKET_reapd");
}

}  // namespace
