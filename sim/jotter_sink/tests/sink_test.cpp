// jotter_sink as its clients see it: counts, record checks, the byte limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/unique_fd.h"
#include "sink_process.h"

namespace {

// Each test has its own name, so they run side by side without a namespace.
std::string unique_name(const char* what) { return std::string("jotter_sink_test.") + what + "." + std::to_string(getpid()); }

// Connects with the whole sockaddr_un as the address, so the zeros after the name are part of it,
// as they are in the sink's bind; a shorter length would name another socket. The result is not ok
// when the connection fails.
unique_fd connect_padded(const std::string& name) {
    unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path + 1, name.data(), name.size());
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) fd.reset();
    return fd;
}

bool send_all(int fd, const std::string& s) { return write(fd, s.data(), s.size()) == static_cast<ssize_t>(s.size()); }

std::string records(uint32_t first, int count) {
    std::string s;
    for (int i = 0; i < count; i++) {
        for (char ch : std::string("0123456789abcdefABCDEFGHIJKLMN")) s.append(50, ch);
        char tail[64];
        snprintf(tail, sizeof tail, "a test tag of forty-one ASCII bytes -- 0x%08X\n", first + static_cast<uint32_t>(i));
        s += tail;
    }
    return s;
}

// Keeps the sink in the fixture, so a test that stops at a failed ASSERT still has the process
// killed when the fixture goes.
class Sink : public ::testing::Test {
protected:
    // Without this the write to a closed client in the limit test would kill the test program
    // instead of failing with EPIPE.
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
    BackgroundProgram& start(const std::string& name, std::vector<std::string> more = {}) {
        sink_ = std::make_unique<BackgroundProgram>(sink_argv(name, std::move(more)));
        // The sink prints this line after listen succeeds, so a connect that follows cannot come
        // too early.
        EXPECT_TRUE(sink_->wait_for_output("jotter_sink: listening on abstract socket " + name + "\n")) << sink_->out();
        return *sink_;
    }
    std::unique_ptr<BackgroundProgram> sink_;
};

TEST_F(Sink, CountsBytesAndRecordsOfEachClient) {
    const std::string name = unique_name("count");
    BackgroundProgram& sink = start(name, {"--clients", "2"});
    // c closes at the end of each pass, which ends that client; the ids follow the order of
    // connecting. The first text has 19 bytes and one newline, the second 3 * 1550 = 4650 bytes.
    for (const std::string& data : {std::string("one line\nand a half"), records(0, 3)}) {
        unique_fd c = connect_padded(name);
        ASSERT_TRUE(c.ok());
        ASSERT_TRUE(send_all(c.get(), data));
    }
    EXPECT_EQ(sink.wait_exit(), 0);
    const std::string out = sink.out();
    EXPECT_NE(out.find("client 1: 19 bytes, 1 records, "), std::string::npos) << out;
    EXPECT_NE(out.find("client 2: 4650 bytes, 3 records, "), std::string::npos) << out;
}

TEST_F(Sink, CheckReportsTheFirstBadRecord) {
    const std::string name = unique_name("check");
    BackgroundProgram& sink = start(name, {"--check", "--clients", "2"});
    // Records 0 to 3 are good, the fifth carries counter 5 instead of 4 and starts at 4 * 1550 =
    // 6200, and 100 bytes of a sixth follow.
    std::string damaged = records(0, 4) + records(5, 1) + records(6, 1).substr(0, 100);
    for (const std::string& data : {records(0, 5), damaged}) {
        unique_fd c = connect_padded(name);
        ASSERT_TRUE(c.ok());
        ASSERT_TRUE(send_all(c.get(), data));
    }
    EXPECT_EQ(sink.wait_exit(), 1);
    const std::string out = sink.out();
    EXPECT_NE(out.find("client 1: 7750 bytes, 5 records, "), std::string::npos) << out;
    EXPECT_NE(out.find(", records good\n"), std::string::npos) << out;
    EXPECT_NE(out.find(", bad record 4 at byte 6200: counter 00000005, expected 00000004, 100 bytes of an unfinished "
                       "record\n"),
              std::string::npos)
        << out;
}

TEST_F(Sink, ClosesAClientAtTheLimit) {
    const std::string name = unique_name("limit");
    BackgroundProgram& sink = start(name, {"--limit", "5000", "--clients", "1"});
    unique_fd c = connect_padded(name);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(send_all(c.get(), records(0, 4)));  // 6200 bytes, 1200 of them never read
    EXPECT_EQ(sink.wait_exit(), 0);
    // 5000 bytes hold three whole records (4650) and 350 bytes of a fourth, so three newlines are
    // counted.
    EXPECT_NE(sink.out().find("client 1: 5000 bytes, 3 records, "), std::string::npos) << sink.out();
    EXPECT_TRUE(testsupport::wait_until([&] { return write(c.get(), "x", 1) < 0 && errno == EPIPE; }));
}

TEST_F(Sink, RefusesABadCommandLine) {
    using testsupport::run;
    // 108 is one byte over the longest name.
    EXPECT_EQ(run(sink_argv(std::string(108, 'n'))).status, 2);
    EXPECT_EQ(run(sink_argv("x", {"--limit", "-5"})).status, 2);
    EXPECT_EQ(run(sink_argv("x", {"stray"})).status, 2);
}

}  // namespace
