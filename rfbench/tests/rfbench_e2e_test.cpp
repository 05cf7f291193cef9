// rfbench as a test script uses it, inside a simulated phone: its usage texts
// and exit statuses, and commands answered by the simulated WLAN driver over
// real generic netlink in a network namespace of the test's own.
#include <gtest/gtest.h>
#include <net/if.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

// Runs the rfbench binary as a child process inside a devsim device root and compares its exact
// output, exit status and result log with fixed text. SetUp enters a private network namespace and
// initialises the root before each test. Tests that need answers then call start_driver, which
// returns once the driver has recorded its port, and each rf or expect call is one more rfbench
// process. Values set by one command and read by the next are therefore held by the driver, whose
// state the tests also read and change through "devsim state".
extern char** environ;

namespace {

using testsupport::program_path;
using testsupport::ProcessResult;

// The usage header after the program path. The path is known only at run time, so the fixture's
// header member puts it in front.
const std::string kHeaderTail = " [wlanX] command\nOptions:\n\t--debug\t\tenable netlink debugging\nCommands:\n";

// Rows as printed without arguments or with --debug alone: no help texts. The table's set and get
// rows, which have no handler, do not appear.
const char kShortRows[] =
    "\tspeed_down\n\tspeed_up\n\tlna_status\n\tlna_off\n\tlna_on\n\tget_debug <value_name>\n"
    "\tget_reg <mac/phy0/phy1/rf> <addr_offset> [count]\n\tget_mac\n\tget_tx_power\n\tget_rate\n\tget_rssi\n"
    "\tget_tx_mode\n\tget_rx_ok\n\tget_bandwidth\n\tget_payload\n\tget_band\n\tget_channel\n\tget_pkt_length\n"
    "\tget_sblock <send_len> [count]\n\tset_sblock <send_len> [count]\n\tset_debug <value_name> <value>\n"
    "\tset_reg <mac/phy0/phy1/rf> <addr_offset> <value>\n\tset_mac <xx:xx:xx:xx:xx:xx>\n\tset_tx_count <NUM>\n"
    "\tset_tx_mode <NUM>\n\tset_rx_count <NUM>\n\tset_tx_power <NUM>\n\tset_channel <NUM>\n\tset_rate <NUM>\n"
    "\tset_pkt_length <NUM>\n\tset_band <NUM>\n\tsin_wave\n\trx_stop\n\trx_start\n\ttx_stop\n\ttx_start\n\tstop\n"
    "\tstart\n";

// Held apart because "help set_reg" prints just this row; kFullRows splices it in, so both
// expectations share one text.
const char kSetRegRow[] =
    "\tset_reg <mac/phy0/phy1/rf> <addr_offset> <value>\n"
    "\t\t<addr_offset> and <value> should be hex type like(0x1234).\n\n";

// Each row is followed by its help, indented by two tabs, and a blank line; get_debug has no help,
// so get_reg follows it directly. The text is compared byte for byte, spelling included, and
// changes only together with the command table. The std::string wrapper is needed because two
// literals cannot be joined to an array with +.
const std::string kFullRows = std::string(
    "\tspeed_down\n\t\tspeed down\n\n"
    "\tspeed_up\n\t\tspeed up\n\n"
    "\tlna_status\n\t\tGet lna status.\n\n"
    "\tlna_off\n\t\tlna off\n\n"
    "\tlna_on\n\t\tlna no\n\n"
    "\tget_debug <value_name>\n"
    "\tget_reg <mac/phy0/phy1/rf> <addr_offset> [count]\n"
    "\t\t<addr_offset>: should be hex type like(0x1234)\n\t\t[count]: if not set default is 1.\n\n"
    "\tget_mac\n\t\tGet mac addr.\n\n"
    "\tget_tx_power\n\t\tGet tx power.\n\n"
    "\tget_rate\n\t\tGet tx rate.\n\n"
    "\tget_rssi\n\t\tGet rssi.\n\n"
    "\tget_tx_mode\n\t\tGet tx mode.\n\n"
    "\tget_rx_ok\n\t\tGet rx right count.\n\n"
    "\tget_bandwidth\n\t\tGet bandwidth.\n\n"
    "\tget_payload\n\t\tGet payload.\n\n"
    "\tget_band\n\t\tGet band.\n\n"
    "\tget_channel\n\t\tGet channal num.\n\n"
    "\tget_pkt_length\n\t\tGet packet length.\n\n"
    "\tget_sblock <send_len> [count]\n\t\tcount 0 or no count means send forever.\n\n"
    "\tset_sblock <send_len> [count]\n\t\tcount 0 or no count means send forever.\n\n"
    "\tset_debug <value_name> <value>\n\t\tvalue should be like 0x12345678 hex type.\n\n") +
    kSetRegRow +
    "\tset_mac <xx:xx:xx:xx:xx:xx>\n\t\tSet mac addr like 00:22:33:44:55:66.\n\n"
    "\tset_tx_count <NUM>\n\t\tSet tx count. (0:tx forever)\n\n"
    "\tset_tx_mode <NUM>\n\t\tSet tx mode.\n\n"
    "\tset_rx_count <NUM>\n\t\tClear rx count.\n\n"
    "\tset_tx_power <NUM>\n\t\tSet tx power.\n\n"
    "\tset_channel <NUM>\n\t\tSet channal num.\n\n"
    "\tset_rate <NUM>\n\t\tSet rate.\n\n"
    "\tset_pkt_length <NUM>\n\t\tSet packet length.\n\n"
    "\tset_band <NUM>\n\t\tSet band.\n\n"
    "\tsin_wave\n\t\tSin wave.\n\n"
    "\trx_stop\n\t\tStop rx.\n\n"
    "\trx_start\n\t\tStart rx.\n\n"
    "\ttx_stop\n\t\tStop tx.\n\n"
    "\ttx_start\n\t\tStart tx.\n\n"
    "\tstop\n\t\tStop npi thread in CP2.\n\n"
    "\tstart\n\t\tStart npi thread in CP2.\n\n";

// The result log when the run recorded no result. The count constructor is used because a literal
// would end at its first zero byte.
const std::string kZeros(129, '\0');

// Expected log for one line: "ret: 6 :end\n" has 12 characters, so 117 zero bytes follow. The line
// must not exceed 129 characters, or the unsigned subtraction wraps to a huge count.
std::string padded(const std::string& line) { return line + std::string(129 - line.size(), '\0'); }

// Every test gets a fresh object and so its own device root. Members are destroyed after TearDown,
// which means the driver has ended before its root goes away.
class Rfbench : public ::testing::Test {
protected:
    // The namespace comes first because child processes inherit it at their start. Where the
    // system refuses one, the test is skipped, not failed.
    void SetUp() override {
        SKIP_ON_ARMHF_PHONE("qemu-user has no generic netlink (docs/simulator.md, \"The armhf build on the phone\")");
        std::string why;
        if (!testsupport::enter_private_netns(&why)) GTEST_SKIP() << why;
        auto r = testsupport::run({program_path("devsim"), "init", root.path()});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Runs after a fatal failure in the test body too, so a driver does not outlive its test.
    void TearDown() override { stop_driver(); }

    ProcessResult rf(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        std::vector<std::string> argv = {program_path("devsim"), "run", "--root", root.path(), rfbench};
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::run(argv, env);
    }
    // Returned as devsim prints it, newline included, which is why callers compare with "0\n" and
    // the like.
    std::string state(const std::string& key) {
        return testsupport::run({program_path("devsim"), "state", "--root", root.path(), "wlandrv", key}).out;
    }
    // A failed ASSERT here leaves only this helper; the calling test carries on with its failure
    // recorded.
    void set_state(const std::string& key, const std::string& value) {
        ASSERT_EQ(testsupport::run({program_path("devsim"), "state", "--root", root.path(), "wlandrv", key, value}).status,
                  0);
    }
    void start_driver() {
        std::vector<std::string> args = {program_path("devsim"), "run", "--root", root.path(), program_path("sim_wlandrv")};
        std::vector<char*> argv;
        // These pointers refer to the strings in args, which must stay unchanged until posix_spawn
        // has returned.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Spawned directly because the driver has to keep running beside the commands, while
        // testsupport::run hands back a finished result.
        ASSERT_EQ(posix_spawn(&driver_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        ASSERT_TRUE(testsupport::wait_until([&] {
            std::string port = state("port");
            // An empty answer means no port yet, and "0\n" is what a stopped driver leaves behind.
            // Without this wait the first command could overtake the driver's start.
            return !port.empty() && port != "0\n";
        })) << "the driver did not record its port";
    }
    void stop_driver() {
        // Lets a test stop the driver itself and TearDown call this again. It also keeps kill away
        // from pid 0, which would signal the test's whole process group.
        if (driver_ <= 0) return;
        kill(driver_, SIGTERM);
        int status;
        // Waiting for the exit makes the state written on the way out, such as the port going back
        // to 0, readable as soon as this returns.
        waitpid(driver_, &status, 0);
        driver_ = 0;
    }
    // One command: its output and exit status.
    void expect(const std::vector<std::string>& args, const std::string& out, int status) {
        // A mismatch is reported at the same lines below for every call, so the trace names the
        // command.
        std::string label;
        for (const std::string& a : args) label += a + " ";
        SCOPED_TRACE(label);
        auto r = rf(args);
        EXPECT_EQ(r.out, out);
        // Standard error is not compared here, only shown when the status differs; tests that care
        // about it use rf.
        EXPECT_EQ(r.status, status) << r.err;
    }

    testsupport::TempDeviceRoot root;
    const std::string rfbench = program_path("rfbench");
    // Must stay below rfbench, since members are initialised in declaration order.
    const std::string header = "Usage:\t" + rfbench + kHeaderTail;
    pid_t driver_ = 0;
};

// No driver runs here: every case ends in usage text. Asking for help succeeds, a malformed
// command gives 1, and "help set" names a row without a handler and gets the header alone.
TEST_F(Rfbench, UsageTextsAndStatuses) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        {{}, header + kShortRows, "", 0},
        {{"--debug"}, header + kShortRows, "", 0},
        {{"help"}, header + kFullRows, "", 0},
        {{"help", "set_reg"}, header + kSetRegRow, "", 0},
        {{"help", "set"}, header, "", 0},
        {{"eth0", "start"}, header + kFullRows, "wireless dev start with wlan\n", 1},
        {{"wlan0"}, header + kFullRows, "wireless dev start with wlan\n", 1},
        {{"wlan0", "start", "extra"}, header + kFullRows, "", 1},
        {{"wlan0", "set"}, header + kFullRows, "", 1},
        {{"wlan0", "nosuch"}, header + kFullRows, "", 1},
        {{"wlan0", "set_channel"},
         "Usage:\t" + rfbench + " [options] set_channel <NUM>\n\nSet channal num.\n\n"
         "Options:\n\t--debug\t\tenable netlink debugging\n", "", 1},
        {{"wlan0", "get_reg", "foo", "0x10"},
         "ret: Invild reg name foo :end\nUsage:\t" + rfbench + " [options] get_reg <mac/phy0/phy1/rf> <addr_offset> [count]\n"
         "\n<addr_offset>: should be hex type like(0x1234)\n[count]: if not set default is 1.\n\n"
         "Options:\n\t--debug\t\tenable netlink debugging\n", "", 1},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& a : c.args) label += a + " ";
        SCOPED_TRACE(label);
        auto r = rf(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
    EXPECT_EQ(root.read("/productinfo/rfbench_exec_data.log"), kZeros);  // written by the runs past the usage
}

TEST_F(Rfbench, BenchSequenceAgainstTheSimulatedDriver) {
    start_driver();
    expect({"wlan0", "start"}, "ret: status 0 :end\n", 0);
    expect({"wlan0", "set_channel", "6"}, "ret: status 0 :end\n", 0);
    expect({"wlan0", "get_channel"}, "ret: 6 :end\n", 0);
    EXPECT_EQ(root.read("/productinfo/rfbench_exec_data.log"), padded("ret: 6 :end\n"));
    expect({"wlan0", "set_tx_count", "0"}, "ret: status 0 :end\n", 0);
    expect({"wlan0", "tx_start"}, "ret: status 0 :end\n", 0);
    // The channel line logged before is gone: a command that answers with a bare status leaves the
    // log zeroed.
    EXPECT_EQ(root.read("/productinfo/rfbench_exec_data.log"), kZeros);
    expect({"wlan0", "rx_start"}, "ret: status 0 :end\n", 0);
    expect({"wlan0", "get_rx_ok"}, "ret: reg value: rx_end_count=100 rx_err_end_count=2 fcs_fail_count=1 :end\n", 0);
    EXPECT_EQ(root.read("/productinfo/rfbench_exec_data.log"),
              padded("ret: reg value: rx_end_count=100 rx_err_end_count=2 fcs_fail_count=1 :end\n"));
    expect({"wlan0", "set_rx_count", "0"}, "ret: status 0 :end\n", 0);
    expect({"wlan0", "rx_stop"}, "ret: status 0 :end\n", 0);
    expect({"wlan0", "get_rx_ok"}, "ret: reg value: rx_end_count=0 rx_err_end_count=0 fcs_fail_count=0 :end\n", 0);
    expect({"wlan0", "stop"}, "ret: status 0 :end\n", 0);
    // One request for each of the eleven commands above, so adding a command to the sequence
    // changes this number.
    EXPECT_EQ(state("requests"), "11\n");
}

TEST_F(Rfbench, SetAndReadBackEveryKindOfValue) {
    start_driver();
    expect({"wlan0", "set_mac", "00:22:33:44:55:66"}, "ret: status 0 :end\n", 0);
    expect({"wlan0", "get_mac"}, "ret: mac: 00:22:33:44:55:66 :end\n", 0);
    expect({"wlan0", "set_reg", "phy0", "0x20", "0xdeadbeef"}, "ret: status 0 :end\n", 0);
    // Six words from 0x1c are at 0x1c, 0x20, 0x24 and so on, which puts the value written to 0x20
    // second. A line holds four values.
    expect({"wlan0", "get_reg", "phy0", "0x1c", "6"},
           "reg values is :\n0x00000000\t0xdeadbeef\t0x00000000\t0x00000000\t\n0x00000000\t0x00000000\t\n", 0);
    expect({"wlan0", "set_debug", "txgain", "0x1234"}, "ret: status 0 :end\n", 0);
    expect({"wlan0", "get_debug", "txgain"}, "ret: 0x00001234 :end\n", 0);
    expect({"wlan0", "set_tx_power", "12"}, "ret: status 0 :end\n", 0);
    // The single value 12 comes back as both levels.
    expect({"wlan0", "get_tx_power"}, "ret: level_a:12,level_b:12 :end\n", 0);
    expect({"wlan0", "set_band", "1"}, "ret: status 0 :end\n", 0);
    expect({"wlan0", "get_band"}, "ret: 1 :end\n", 0);
    expect({"wlan0", "get_rssi"}, "ret: -52 :end\n", 0);
    expect({"wlan0", "lna_on"}, "ret: status 0 :end\n", 0);
    expect({"wlan0", "lna_status"}, "ret: 1 :end\n", 0);
    expect({"wlan0", "set_sblock", "1500", "10"}, "ret: status 0 :end\n", 0);

    // Rejected arguments send nothing.
    const std::string before = state("requests");
    // Five octets instead of six. The message goes to standard error, which expect would not
    // check.
    auto r = rf({"wlan0", "set_mac", "00:22:33:44:55"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "ret: invalid mac address :end\n");
    // 0x1002 leaves 2 when divided by 4. Unlike the MAC message, this one goes to standard output.
    expect({"wlan0", "set_reg", "mac", "0x1002", "1"}, "ret: Invild addr 0x1002, should 4 bytes align :end\n", 2);
    const std::string channel_usage = "Usage:\t" + rfbench + " [options] set_channel <NUM>\n\nSet channal num.\n\n"
                                      "Options:\n\t--debug\t\tenable netlink debugging\n";
    // No digits at all, digits followed by letters, and a number too large for 64 bits.
    for (const char* bad : {"abc", "12abc", "99999999999999999999"}) expect({"wlan0", "set_channel", bad}, channel_usage, 1);
    // Compared before the get_channel below, which sends a request of its own.
    EXPECT_EQ(state("requests"), before);
    expect({"wlan0", "get_channel"}, "ret: 1 :end\n", 0);  // the driver's own channel, not 0, 12 or -1
}

TEST_F(Rfbench, DriverErrorsAndMalformedReplies) {
    start_driver();
    set_state("error", "-16");
    auto r = rf({"wlan0", "get_channel"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "command failed: Device or resource busy (-16)\n");
    // An exit status keeps only the low eight bits, so -16 arrives as 240.
    EXPECT_EQ(r.status, 256 - 16);
    // The error stays in force until reset, and would hide the malformed replies that follow.
    set_state("error", "0");

    set_state("reply", "short");
    expect({"wlan0", "get_channel"}, "ret: Invild len 2 :end\n", 0);
    EXPECT_EQ(root.read("/productinfo/rfbench_exec_data.log"), padded("ret: Invild len 2 :end\n"));
    expect({"wlan0", "start"}, "ret: Invild len 2 :end\n", 0);
    // Two registers were asked for and one came back; it is printed without a complaint about
    // length.
    expect({"wlan0", "get_reg", "rf", "0", "2"}, "reg values is :\n0x00000000\t\n", 0);
    set_state("reply", "long");
    expect({"wlan0", "get_channel"}, "ret: Invild len 8 :end\n", 0);
    // A six-byte address arrives as ten bytes. The message gives the length received, and the
    // status stays 0.
    expect({"wlan0", "get_mac"}, "ret: Invild len 10 :end\n", 0);
    set_state("reply", "missing");
    expect({"wlan0", "get_channel"}, "ret: Failed to get result! :end\n", 0);
    // Unlike the length message, this failure text is printed but not logged.
    EXPECT_EQ(root.read("/productinfo/rfbench_exec_data.log"), kZeros);
    expect({"wlan0", "start"}, "ret: status Failed! :end\n", 0);
}

TEST_F(Rfbench, WithoutDriverTheRunFailsCleanly) {
    auto r = rf({"wlan0", "start"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "command failed: No such file or directory (-2)\n");
    EXPECT_EQ(r.status, 256 - 2);

    start_driver();
    stop_driver();  // gone, its port forgotten
    EXPECT_EQ(state("port"), "0\n");
    // A driver that has stopped must look the same as one that never started.
    EXPECT_EQ(rf({"wlan0", "start"}).status, 256 - 2);
}

TEST_F(Rfbench, UnwritableResultLogIsLoggedAndTheRunGoesOn) {
    start_driver();
    // With the directory gone the open fails even for root, whom permission bits would not stop.
    std::filesystem::remove_all(root.at("/productinfo"));
    auto r = rf({"wlan0", "get_channel"}, {"DEVSIM_LOG_STDERR=1"});  // log records on standard error too
    EXPECT_EQ(r.out, "ret: 1 :end\n");
    EXPECT_EQ(r.status, 0);
    // Only the end of the record is matched, leaving open what precedes the level letter.
    EXPECT_NE(r.err.find(" D RFBENCH : open error=2, No such file or directory\n"), std::string::npos) << r.err;
}

TEST_F(Rfbench, RequestCarriesTheInterfaceIndexOfTheDevice) {
    start_driver();
    expect({"wlan0", "start"}, "ret: status 0 :end\n", 0);
    // This is 2^32 - 1, the unsigned form of -1, and not the 0 that if_nametoindex returns for an
    // unknown name. The command still succeeds.
    EXPECT_EQ(state("ifindex"), "4294967295\n");  // no such interface
    // Both ends of the pair exist only in the test's namespace, so the host's interfaces are
    // untouched.
    auto ip = testsupport::run({"/sbin/ip", "link", "add", "wlan0", "type", "veth", "peer", "name", "wlan1"});
    if (ip.status != 0) GTEST_SKIP() << "cannot add an interface wlan0 here: " << ip.err;
    expect({"wlan0", "start"}, "ret: status 0 :end\n", 0);
    EXPECT_EQ(state("ifindex"), std::to_string(if_nametoindex("wlan0")) + "\n");
}

TEST_F(Rfbench, DebugPrintsTheNetlinkTraffic) {
    start_driver();
    auto r = rf({"--debug", "wlan0", "start"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("ret: status 0 :end\n"), std::string::npos);
    // The wording of the dump is left open; over 100 bytes beyond the normal answer, on either
    // stream, count as traffic shown.
    EXPECT_GT(r.out.size() + r.err.size(), std::string("ret: status 0 :end\n").size() + 100) << r.out << r.err;
}

}  // namespace
