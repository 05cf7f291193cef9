// The modem's AT channels through a serial client (socat, bridging a channel
// to a socket as it bridges any serial line): the V.250 basics with echo per
// channel and the common 27.007 queries, answered from the modem's state.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "common/unique_fd.h"
#include "tools_fixture.h"

namespace {

using simtools::PhoneTools;

class ModemTools : public PhoneTools {
protected:
    void SetUp() override {
        std::string why;
        if (!testsupport::enter_private_netns(&why)) GTEST_SKIP() << why;  // the fixed name "control_modem"
        PhoneTools::SetUp();
        modem_ = start({testsupport::program_path("sim_modem")}, log_file("modem"));
        ASSERT_TRUE(testsupport::wait_until([&] { return devsim("state", {"modem", "ready"}).out == "1\n"; }));
    }
    // socat between channel `name` and a socket, connected to.
    unique_fd open_line(const std::string& name) {
        const std::string sock = root.at("/sim/" + name + ".sock");
        bridges_.push_back(start({"socat", "UNIX-LISTEN:" + sock, "FILE:" + root.at("/dev/stty_" + name) + ",raw,echo=0"},
                                 log_file("socat-" + name)));
        unique_fd fd;
        testsupport::wait_until([&] {
            fd.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
            return connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        });
        return fd;
    }
    // Types a command line and reads until its final result comes.
    static std::string exchange(int fd, const std::string& line) {
        const std::string typed = line + "\r";
        EXPECT_EQ(write(fd, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        std::string got;
        testsupport::wait_until([&] {
            pollfd p{fd, POLLIN, 0};
            char buf[512];
            if (poll(&p, 1, 10) == 1) {
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n > 0) got.append(buf, static_cast<size_t>(n));
            }
            return got.ends_with("OK\r\n") || got.ends_with("ERROR\r\n") || got.find("+CME ERROR") != std::string::npos ||
                   got.ends_with("0\r") || got.ends_with("4\r");  // the numeric results (V0)
        }, 5000);
        return got;
    }

    std::unique_ptr<testsupport::Child> modem_;
    std::vector<std::unique_ptr<testsupport::Child>> bridges_;
};

TEST_F(ModemTools, ASerialClientGetsTheBasicsAndTheCommonQueries) {
    if (!have("socat")) return;
    unique_fd sim1 = open_line("lte1");
    ASSERT_TRUE(sim1.ok());
    struct Step {
        const char* line;
        const char* reply;
    } steps[] = {
        {"at", "\r\nOK\r\n"},   // the prefix in either case; no echo at first
        {"ATE1", "\r\nOK\r\n"},  // typed while the echo was off
        {"ATI", "ATI\r\r\nSIMMODEM\r\nSM6\r\nRevision: SIMMODEM 6.0.3 build 20260105\r\n\r\nOK\r\n"},
        {"AT+CPIN?", "AT+CPIN?\r\r\n+CPIN: READY\r\n\r\nOK\r\n"},
        {"AT+CSQ", "AT+CSQ\r\r\n+CSQ: 22,99\r\n\r\nOK\r\n"},
        {"AT+CGSN", "AT+CGSN\r\r\n861234500000017\r\n\r\nOK\r\n"},
        {"ATE0", "ATE0\r\r\nOK\r\n"},
        {"AT+NOSUCH", "\r\nERROR\r\n"},
        {"ATV0", "0\r"},
    };
    for (const auto& s : steps) EXPECT_EQ(exchange(sim1.get(), s.line), s.reply) << s.line;

    // The second SIM slot's channel has its IMEI and its SIM; both follow the modem's state.
    unique_fd sim2 = open_line("lte4");
    ASSERT_TRUE(sim2.ok());
    EXPECT_EQ(exchange(sim2.get(), "AT+CGSN"), "\r\n861234500000025\r\n\r\nOK\r\n");
    ASSERT_EQ(devsim("state", {"modem", "sim2", "absent"}).status, 0);
    ASSERT_EQ(devsim("state", {"modem", "csq", "9,99"}).status, 0);
    EXPECT_EQ(exchange(sim2.get(), "AT+CMEE=2"), "\r\nOK\r\n");
    EXPECT_EQ(exchange(sim2.get(), "AT+CPIN?"), "\r\n+CME ERROR: SIM not inserted\r\n");
    EXPECT_EQ(exchange(sim2.get(), "AT+EUICC?"), "\r\n+EUICC: 1,1,1\r\n\r\nOK\r\n");
    EXPECT_EQ(exchange(sim2.get(), "AT+CSQ"), "\r\n+CSQ: 9,99\r\n\r\nOK\r\n");
    EXPECT_EQ(exchange(sim1.get(), "AT+CPIN?"), "+CPIN: READY\r\n0\r") << "slot 1 keeps its SIM (and its V0)";
}

}  // namespace
