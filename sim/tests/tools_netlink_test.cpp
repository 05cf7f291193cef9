// The simulated WLAN driver as common netlink libraries see it: libnl's
// genl-ctrl-list finds the family among the kernel's, pyroute2 resolves it by
// name and gets rfbench's replies, and plain sockets get the kernel's
// acknowledgements and errors, all from port 0. In a network namespace of the
// test's own.
#include "tools_fixture.h"

namespace {

using simtools::PhoneTools;

class NetlinkTools : public PhoneTools {
protected:
    void SetUp() override {
        std::string why;
        if (!testsupport::enter_private_netns(&why)) GTEST_SKIP() << why;
        PhoneTools::SetUp();
    }
    void start_driver() {
        driver_ = start({testsupport::program_path("sim_wlandrv")}, log_file("wlandrv"));
        ASSERT_TRUE(testsupport::wait_until([&] {
            std::string port = devsim("state", {"wlandrv", "port"}).out;
            return !port.empty() && port != "0\n";
        }));
    }
    std::string peer(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {simtools::kPython, simtools::script("genl_peer.py")};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = on_phone(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    std::string rfbench(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {testsupport::program_path("rfbench"), "wlan0"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = on_phone(argv);
        return r.out + r.err;
    }

    std::unique_ptr<testsupport::Child> driver_;
};

TEST_F(NetlinkTools, TheControllerListsTheFamilyBesideTheKernelsOwn) {
    if (!have("genl-ctrl-list")) return;
    EXPECT_EQ(on_phone({"genl-ctrl-list"}).out.find("wlan_rf"), std::string::npos) << "no driver, no family";
    start_driver();
    auto list = on_phone({"genl-ctrl-list"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("0x0010 nlctrl version 2\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("0x03fe wlan_rf version 1\n"), std::string::npos) << list.out;
    auto details = on_phone({"genl-ctrl-list", "-d"});
    EXPECT_NE(details.out.find("0x03fe wlan_rf version 1\n    hdrsize 0 maxattr 54\n      op unknown (0x01) <has_doit>\n"),
              std::string::npos)
        << details.out;
    EXPECT_NE(details.out.find("op unknown (0x32) <has_doit>\n"), std::string::npos) << "get_pkt_length";
}

TEST_F(NetlinkTools, ACommonLibraryResolvesTheFamilyAndGetsRfbenchsReplies) {
    if (!have(simtools::kPython)) return;
    start_driver();
    EXPECT_EQ(peer({"resolve"}), "by name: id 1022\nby id: name wlan_rf\n");

    EXPECT_EQ(rfbench({"set_channel", "6"}), "ret: status 0 :end\n");
    EXPECT_EQ(peer({"query", "6", "18", "4"}), "status 0 data 06000000\n");
    EXPECT_EQ(rfbench({"get_channel"}), "ret: 6 :end\n");
    EXPECT_EQ(rfbench({"set_mac", "00:22:33:44:55:66"}), "ret: status 0 :end\n");
    EXPECT_EQ(peer({"query", "4", "23", "6"}), "status 0 data 002233445566\n");
    EXPECT_EQ(peer({"query", "4", "23", "4"}), "error 22\n") << "a length the answer does not have";

    // (Not EBUSY: pyroute2 tries a busy request again for a while.)
    ASSERT_EQ(devsim("state", {"wlandrv", "error", "-19"}).status, 0);
    EXPECT_EQ(peer({"query", "6", "18", "4"}), "error 19\n");
    EXPECT_EQ(rfbench({"get_channel"}), "command failed: No such device (-19)\n");
}

TEST_F(NetlinkTools, AcknowledgementsAndErrorsAreTheKernels) {
    if (!have(simtools::kPython)) return;
    start_driver();
    const std::string out = peer({"acks"});
    // A whole 24-byte request comes back with its error, only its header when
    // the socket capped errors; a message without the request flag is only
    // acknowledged, capped, as the kernel acknowledges.
    for (const char* line : {"unknown command: from 0 type 2 flags 0x0 seq 1 len 44 error -95 echoed 24\n",
                             "capped: from 0 type 2 flags 0x100 seq 1 len 36 error -95 echoed 16\n",
                             "ack only: from 0 type 2 flags 0x100 seq 2 len 36 error 0 echoed 16\n",
                             "by name, plain: from 0 type 16 flags 0x0 seq 3 len "})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
}

}  // namespace
