// Start-up steps in-process: the boot command line, the wait for the modem on
// its control socket, the drain of the feedback channels.
#include <cutils/sockets.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <string>
#include <thread>

#include "linecheck/startup.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::wait_until;

size_t count_of(const testsupport::LogCapture& log, const std::string& text) {
    const auto msgs = log.messages("FACTORY");
    return static_cast<size_t>(
        std::count_if(msgs.begin(), msgs.end(), [&](const std::string& m) { return m.find(text) != std::string::npos; }));
}

TEST(BootCommandLine, ModemShutdownOnly) {
    struct Case {
        const char* cmdline;  // nullptr: no /proc/cmdline
        int want;
    };
    const Case cases[] = {
        {"console=ttyS1 androidboot.hardware=sim\n", 0},
        {"console=ttyS1 modem=shutdown\n", 1},  // the last word, up to the line end
        {"console=ttyS1 modem=shutdown", 1},    // up to the end of the text
        {"modem=shutdown console=ttyS1\n", 1},
        {"console=ttyS1 modem=normal\n", 0},
        {"console=ttyS1 modem=shutdownx\n", 0},
        {"console=ttyS1 modem=shut\n", 0},
        {"modem= shutdown\n", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmdline ? c.cmdline : "(no file)");
        testsupport::TempDeviceRoot root;
        if (c.cmdline) root.write("/proc/cmdline", c.cmdline);
        EXPECT_EQ(factrory_parse_cmdline(), c.want);
    }
}

// The modem's control socket, played by the test in a network namespace of its own.
class ModemWait : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!testsupport::enter_private_netns(&why)) GTEST_SKIP() << why;
    }
    void TearDown() override {
        if (waiter_.joinable()) waiter_.join();
    }
    void start_waiting() {
        waiter_ = std::thread([this] {
            detect_modem_control();
            done_ = true;
        });
    }
    int accept_one(int server) {
        int c = accept(server, nullptr, nullptr);
        EXPECT_GE(c, 0);
        return c;
    }
    testsupport::LogCapture log_;
    std::thread waiter_;
    std::atomic<bool> done_{false};
};

TEST_F(ModemWait, ReconnectsAndWaitsForTheWholeMessage) {
    start_waiting();
    // No peer yet: it keeps trying.
    ASSERT_TRUE(wait_until([&] { return count_of(log_, "connect socket control_modem control_fd=-1") >= 3; }));
    const int server = socket_local_server("control_modem", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    ASSERT_GE(server, 0);

    // The peer closes before it says anything: a new connection.
    close(accept_one(server));
    int c = accept_one(server);
    EXPECT_FALSE(done_);

    // "Modem Alive" in two pieces is not recognised.
    ASSERT_EQ(write(c, "Modem Al", 8), 8);
    ASSERT_TRUE(wait_until([&] { return count_of(log_, "read numRead=8, buf=Modem Al\n") == 1; }));
    ASSERT_EQ(write(c, "ive", 3), 3);
    ASSERT_TRUE(wait_until([&] { return count_of(log_, "read numRead=3, buf=ive\n") == 1; }));
    EXPECT_FALSE(done_);

    ASSERT_EQ(write(c, "Modem Alive", 11), 11);
    ASSERT_TRUE(wait_until([&] { return done_.load(); }));
    EXPECT_EQ(count_of(log_, "detect_modem_control: connect socket control_modem success\n"), 2u);
    // It closed its end.
    char byte;
    EXPECT_EQ(read(c, &byte, 1), 0);
    close(c);
    close(server);
}

TEST_F(ModemWait, AFullBufferWithTheMessageAtItsEnd) {
    const int server = socket_local_server("control_modem", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    ASSERT_GE(server, 0);
    start_waiting();
    const int c = accept_one(server);
    const std::string msg = std::string(117, 'x') + "Modem Alive";  // 128 bytes, one read
    ASSERT_EQ(write(c, msg.data(), msg.size()), static_cast<ssize_t>(msg.size()));
    ASSERT_TRUE(wait_until([&] { return done_.load(); }));
    close(c);
    close(server);
}

TEST(FeedbackDrain, ConsumesWhatArrives) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // The drain runs for ever: the pipe stays open for the life of the test program.
    static int slot;
    slot = p[0];
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, test_channel_init, &slot), 0);
    pthread_detach(thread);
    const std::string data(5000, 'a');
    ASSERT_EQ(write(p[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    EXPECT_TRUE(wait_until([&] {
        int pending = -1;
        return ioctl(p[0], FIONREAD, &pending) == 0 && pending == 0;
    }));
}

TEST(FeedbackDrain, AChannelThatNeverOpenedEndsItsDrain) {
    testsupport::LogCapture log;
    int slot = -1;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, test_channel_init, &slot), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    EXPECT_EQ(count_of(log, "test_channel_init: mmitest [fp:-1] read stty_lte0 length error[9]["), 1u);
}

TEST(FeedbackDrain, OpensTheChannelsOfTheModemKind) {
    struct Case {
        const char* lte;  // persist.modem.l.enable, nullptr: unset
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {"0", "/dev/stty_w0", "/dev/stty_w3"},
        {nullptr, "/dev/stty_w0", "/dev/stty_w3"},
        {"1", "/dev/stty_lte0", "/dev/stty_lte3"},  // last: its channel appears late
    };
    static int ports_of[3][2];  // the drains outlive their case: a pair of slots each
    for (size_t k = 0; k < 3; k++) {
        const Case& c = cases[k];
        int* ports = ports_of[k];
        SCOPED_TRACE(c.lte ? c.lte : "(unset)");
        testsupport::TempDeviceRoot root;
        if (c.lte) root.write("/sim/properties", std::string("persist.modem.l.enable=") + c.lte + "\n");
        testsupport::LogCapture log;
        test_tel_init(ports);
        EXPECT_EQ(count_of(log, std::string("n=0 tel_autofeedback_port[0] =") + c.first + "\n"), 1u);
        EXPECT_EQ(count_of(log, std::string("n=1 tel_autofeedback_port[1] =") + c.second + "\n"), 1u);
        EXPECT_EQ(count_of(log, "open readback channel 0 faild[2]["), 1u);
        EXPECT_EQ(ports[0], -1);
        // Both drains have logged what they do (the capture must outlive their lines).
        EXPECT_TRUE(wait_until([&] {
            return count_of(log, std::string(c.first) + " is not open: trying") >= 1 &&
                   count_of(log, std::string(c.second) + " is not open: trying") >= 1;
        }));
        if (strcmp(c.first, "/dev/stty_lte0") != 0) continue;
        // The node appears late: the drain opens it and takes what arrives.
        ASSERT_EQ(mkdir(root.at("/dev").c_str(), 0755), 0);
        ASSERT_EQ(mkfifo(root.at(c.first).c_str(), 0666), 0);
        const int w = open(root.at(c.first).c_str(), O_RDWR);
        ASSERT_GE(w, 0);
        const std::string data(3000, 'f');
        ASSERT_EQ(write(w, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        EXPECT_TRUE(wait_until([&] {
            int pending = -1;
            return ioctl(w, FIONREAD, &pending) == 0 && pending == 0;
        }));
        EXPECT_EQ(count_of(log, std::string(c.first) + " opened late"), 1u);
        close(w);
    }
}

}  // namespace
