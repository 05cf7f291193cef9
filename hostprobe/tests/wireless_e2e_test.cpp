// Commands 15 (Bluetooth) and 16 (Wi-Fi) from the PC side on a booted phone:
// the answers against the journals of the simulated Bluetooth module and of
// the Wi-Fi driver and supplicant.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hostprobe_phone.h"
#include "bt_sim.h"
#include "testsupport/wifi_phone.h"
#include "wifi_sim.h"

namespace {

using hostprobe_test::Answer;
using testsupport::wait_until;
using Lines = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

// Compares whole lines, so "IFNAME=wlan0 SCAN" is not satisfied by a journal that holds just
// "IFNAME=wlan0 SCAN_RESULTS".
bool has(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}


class WirelessPhone : public hostprobe_test::ProbePhone {
protected:
    // Hides the base start() so that the phone boots with the supplicant's service, which the
    // Wi-Fi open needs; 20 is the clock's speed-up.
    void start() { ProbePhone::start(20, testsupport::kSupplicantService); }
    // Repeats command `cmd`/2 until it answers 0; false when it never did.
    bool poll_search(uint8_t cmd) {
        // Selector 2 both starts a search and tells whether it has results, so the same request is
        // simply repeated. The radio must have been opened with selector 1 first, or the wait runs
        // to its limit.
        return wait_until([&] { return ask_bytes(cmd, {2}).result == 0; }, 60000);
    }
    // Reads the stored log afresh at each call, so a wait_until condition can call it repeatedly
    // and see new lines.
    static Lines log_lines() {
        Lines l;
        for (const auto& r : testsupport::stored_log("HProbe")) l.push_back(r.msg);
        return l;
    }
};

TEST_F(WirelessPhone, BluetoothOpenInquireListAndClose) {
    ASSERT_NO_FATAL_FAILURE(start());
    act({"bt", "devices", "11:22:33:44:55:66,-45,alpha", "01:02:03:04:05:06,-70,beta"});
    EXPECT_EQ(ask_bytes(15, {3}), (Answer{-1, {}})) << "no device before an inquiry";
    EXPECT_EQ(ask_bytes(15, {1}).result, 0);
    const Lines opened = btsim::journal("call: ");
    EXPECT_TRUE(has(opened, "init") && has(opened, "set_os_callouts") && has(opened, "enable normal"));
    EXPECT_TRUE(has(btsim::journal("report: "), "adapter on")) << "the alarm we armed fired the module's callback";
    ASSERT_TRUE(poll_search(15));
    EXPECT_TRUE(has(btsim::journal("call: "), "start_discovery"));
    // The address goes out last octet first, and selector 3 gives one device: 6 bytes, though two
    // devices are set up.
    EXPECT_EQ(ask_bytes(15, {3}), (Answer{6, {0x66, 0x55, 0x44, 0x33, 0x22, 0x11}}));
    // Selector 5 appends the signal level as a 32-bit little-endian integer: -45 is 0xFFFFFFD3,
    // sent as D3 FF FF FF, which makes 6 + 4 = 10 bytes.
    EXPECT_EQ(ask_bytes(15, {5}), (Answer{10, {0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0xD3, 0xFF, 0xFF, 0xFF}}));
    EXPECT_EQ(ask_bytes(15, {4}).result, 0);
    EXPECT_TRUE(has(btsim::journal("call: "), "disable"));
    EXPECT_TRUE(has(btsim::journal("report: "), "adapter off"));
    // An unknown selector answers 0 with no data.
    EXPECT_EQ(ask_bytes(15, {9}), (Answer{0, {}}));
}

TEST_F(WirelessPhone, BluetoothListsADuplicateOnceAndIgnoresThe13thDevice) {
    ASSERT_NO_FATAL_FAILURE(start());
    std::vector<std::string> cmd = {"bt", "devices"};
    // Thirteen distinct addresses, one more than the list of 12 takes; the padding keeps two
    // digits in the last octet.
    for (int i = 1; i <= 13; i++) cmd.push_back("00:00:00:00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ",-40,d");
    act(cmd);
    act({"bt", "repeat", "2"});
    ASSERT_EQ(ask_bytes(15, {1}).result, 0);
    ASSERT_TRUE(poll_search(15));
    // The search can answer 0 before discovery has ended. Both waits must come before the log is
    // copied, or the missing "(13)" line below would prove nothing.
    ASSERT_TRUE(wait_until([] { return has(btsim::journal("report: "), "discovery stopped"); }, 30000));
    ASSERT_TRUE(wait_until([] { return has(log_lines(), "device_found(): BT inquiry device list was full!"); }, 30000));
    const Lines log = log_lines();
    EXPECT_TRUE(has(log, "device_found(): BT inquiry device was OLD:0:0:0:0:0:1"));
    EXPECT_TRUE(has(log, "device_found(): BT totally found (12) device(s)."));
    EXPECT_FALSE(has(log, "device_found(): BT totally found (13) device(s)."));
    EXPECT_EQ(ask_bytes(15, {3}), (Answer{6, {1, 0, 0, 0, 0, 0}}));
}

TEST_F(WirelessPhone, BluetoothEnableFailureFailsTheOpen) {
    ASSERT_NO_FATAL_FAILURE(start());
    act({"bt", "enable", "fail"});
    EXPECT_EQ(ask_bytes(15, {1}).result, -1);
    // The request did reach the module, so the failure comes from its enable call and not from an
    // earlier step.
    EXPECT_TRUE(has(btsim::journal("call: "), "enable normal"));
    EXPECT_FALSE(has(btsim::journal("report: "), "adapter on"));
}

TEST_F(WirelessPhone, WifiOpenScanListAndClose) {
    ASSERT_NO_FATAL_FAILURE(start());
    act({"wifi", "aps", "00:11:22:33:44:55,2412,-45,lab", "0a:0b:0c:0d:0e:0f,2437,-70,other"});
    EXPECT_EQ(ask_bytes(16, {3}).result, -1) << "no scan yet";
    EXPECT_EQ(ask_bytes(16, {1}).result, 0);
    ASSERT_TRUE(poll_search(16));
    const Lines sent = wifisim::journal("supplicant: ");
    EXPECT_TRUE(has(sent, "IFNAME=wlan0 SCAN") && has(sent, "IFNAME=wlan0 SCAN_RESULTS"));
    // Unlike the Bluetooth answer, the octets come in written order, and both access points are
    // listed: 2 x 6 = 12 bytes.
    EXPECT_EQ(ask_bytes(16, {3}), (Answer{12, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f}}));
    // Ten bytes per access point, the level again little-endian: -70 is 0xFFFFFFBA.
    EXPECT_EQ(ask_bytes(16, {5}), (Answer{20, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0xD3, 0xFF, 0xFF, 0xFF,  //
                                               0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0xBA, 0xFF, 0xFF, 0xFF}}));
    EXPECT_EQ(ask_bytes(16, {4}).result, 0);
    // Compares the complete driver journal, so a second load or a missing unload fails too.
    EXPECT_EQ(wifisim::journal("driver: "), (Lines{"load", "unload"}));
    EXPECT_TRUE(has(log_lines(), "wifiEventLoop(): ---- wifiEventLoop exit ----")) << "joined at the close";
    EXPECT_EQ(ask_bytes(16, {3}).result, -1) << "the list goes with the close";
}

TEST_F(WirelessPhone, WifiOpenFailures) {
    ASSERT_NO_FATAL_FAILURE(start());
    act({"wifi", "driver", "fail"});
    EXPECT_EQ(ask_bytes(16, {1}).result, -1);
    // A refused driver ends the open before the supplicant is started.
    EXPECT_FALSE(has(wifisim::journal("supplicant: "), "start"));
    // The driver must load again, or the second open would stop there and not reach the missing
    // supplicant.
    act({"wifi", "driver", "ok"});
    act({"wifi", "supplicant", "missing"});
    EXPECT_EQ(ask_bytes(16, {1}).result, -1);
    // The journal covers both opens: the refused load has no unload after it, the successful one
    // does.
    EXPECT_EQ(wifisim::journal("driver: "), (Lines{"load", "load", "unload"}))
        << "the refused load, then the driver that goes with the supplicant's failure";
    EXPECT_EQ(ask_bytes(16, {2}).result, -1) << "no scan without an open";
}

}  // namespace
