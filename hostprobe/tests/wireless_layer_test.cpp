// The Bluetooth and Wi-Fi layers in-process on a booted simulated phone (the
// test links the preload library: the Wi-Fi driver reaches the simulated
// kernel, the "bluetooth" module is the tree's): the failure switches of the
// module and the supplicant, a failing command, an empty scan and a close
// during a scan, judged by the module's and the supplicant's records.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bt.h"
#include "bt_sim.h"
#include "sim/model.h"
#include "testsupport/wifi_phone.h"
#include "wifi.h"
#include "wifi_sim.h"

namespace {

using testsupport::wait_until;
using Lines = std::vector<std::string>;

bool has(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

long times(const Lines& lines, const std::string& line) { return std::count(lines.begin(), lines.end(), line); }

class WirelessLayer : public testsupport::WifiPhone {
protected:
    WirelessLayer() : WifiPhone(10) {}
    void TearDown() override {
        wifiClose();
        // A scan thread left behind by the test ends before the phone goes.
        EXPECT_TRUE(wait_until([&] { return count("wifiScanThread exit") >= scans_started_; }, 30000));
        WifiPhone::TearDown();
    }
    static Lines sent() { return wifisim::journal("supplicant: "); }
    // Starts a scan and waits for its thread's end: the log line of its count.
    std::string scan() {
        EXPECT_EQ(wifiAsyncScanAP(), 0);
        scans_started_++;
        const bool ended = wait_until([&] { return count("wifiScanThread exit") >= scans_started_; }, 60000);
        EXPECT_TRUE(ended) << "the scan thread did not end";
        const std::string text = log();
        const size_t at = text.rfind("---- wifiScanThread exit: num = ");
        return at == std::string::npos ? "" : text.substr(at + 32, text.find(' ', at + 32) - at - 32);
    }
    size_t scans_started_ = 0;
};

TEST_F(WirelessLayer, BluetoothThatNeverComesOnOrFailsToEnable) {
    struct Case {
        const char* name;
        const char* key;      // the module's switch
        bool alarm;           // the module set its wake alarm and it fired
        int close;            // the close: the adapter never reports off either
    } cases[] = {
        {"power never", "never_on", true, -1},
        {"enable fails", "enable_fails", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim::state_set(btsim::kModel, "calls", ""));
        ASSERT_TRUE(sim::state_set(btsim::kModel, c.key, "1"));
        EXPECT_EQ(btOpen(), -1) << "the 3-second wait ended without the adapter";
        EXPECT_EQ(btAdapterState(), 1) << "it counts as on all the same";
        const Lines calls = btsim::journal();
        EXPECT_TRUE(has(calls, "call: enable normal"));
        EXPECT_EQ(has(calls, "callout: alarm fired"), c.alarm);
        EXPECT_FALSE(has(calls, "report: adapter on"));
        EXPECT_EQ(btAsyncInquire(), 0) << "the forced state lets an inquiry start";
        EXPECT_EQ(btClose(), c.close);
        EXPECT_EQ(btAdapterState(), 0) << "off either way";
        EXPECT_EQ(btGetInquireResult(nullptr, 0), kBtInqIdle);
        ASSERT_TRUE(sim::state_set(btsim::kModel, c.key, "0"));
    }
}

TEST_F(WirelessLayer, BluetoothReportsAfterTheCloseAreDropped) {
    ASSERT_EQ(btOpen(), 0);
    // The discovery's start comes 10 ms after the request: after the close began.
    ASSERT_EQ(btAsyncInquire(), 0);
    ASSERT_EQ(btClose(), 0);
    const Lines calls = btsim::journal();
    ASSERT_TRUE(has(calls, "report: discovery started")) << "the module reported it during the close";
    EXPECT_EQ(btInquiryState(), kBtInqIdle);
    EXPECT_EQ(btGetInquireResult(nullptr, 0), kBtInqIdle);
}

TEST_F(WirelessLayer, WifiOpenFailuresGiveTheirCodes) {
    struct Case {
        const char* name;
        const char* key;
        const char* value;
        int rc;
        long attaches;  // event connections the supplicant was asked for
    } cases[] = {
        {"driver fails", "driver_fails", "1", -1, 0},
        {"no supplicant", "no_supplicant", "1", -2, 0},
        {"connection refused 5 times", "connect_failures", "5", -3, 5},
        {"refused 4 times", "connect_failures", "4", 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim::state_set(wifisim::kModel, "received", ""));
        ASSERT_TRUE(sim::state_set(wifisim::kModel, c.key, c.value));
        EXPECT_EQ(wifiOpen(), c.rc);
        const Lines got = wifisim::journal();
        EXPECT_EQ(times(got, "supplicant: ATTACH"), c.attaches);
        EXPECT_EQ(has(got, "supplicant: start"), c.rc != -1);
        EXPECT_EQ(has(got, "driver: unload"), c.rc == -2 || c.rc == -3) << "the driver goes with the failure";
        EXPECT_EQ(wifiGetStatus(), c.rc == 0 ? kWifiOpened : 0);
        EXPECT_EQ(wifiAsyncScanAP(), c.rc == 0 ? 0 : -1);
        if (c.rc == 0) {
            EXPECT_EQ(scan(), "1");
        }
        EXPECT_EQ(wifiClose(), 0);
        ASSERT_TRUE(sim::state_set(wifisim::kModel, c.key, "0"));
    }
}

TEST_F(WirelessLayer, WifiFailingCommandsAreTriedThreeTimes) {
    struct Case {
        const char* command;
        const char* num;  // the scan's count
        int aps;          // what the list gives
    } cases[] = {
        {"DRIVER SCAN-ACTIVE", "1", 1},  // logged and ignored
        {"SCAN", "-2", -1},
        {"SCAN_RESULTS", "-2", -1},
    };
    ASSERT_EQ(wifiOpen(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(sim::state_set(wifisim::kModel, "received", ""));
        ASSERT_TRUE(sim::state_set(wifisim::kModel, "fail_commands", std::string(c.command) + "\n"));
        EXPECT_EQ(scan(), c.num);
        EXPECT_EQ(times(sent(), std::string("IFNAME=wlan0 ") + c.command), 3);
        EXPECT_EQ(count(std::string("wifiCommand(): 'IFNAME=wlan0 ") + c.command + "' retry 3, always fail!"), 1u);
        WifiAp aps[kWifiMaxAps];
        EXPECT_EQ(wifiGetAPs(aps, kWifiMaxAps), c.aps);
        EXPECT_EQ(wifiGetStatus(), kWifiOpened | (c.aps > 0 ? kWifiResults : 0));
    }
}

TEST_F(WirelessLayer, WifiEmptyScansAreRetried) {
    struct Case {
        const char* name;
        const char* key;
        const char* value;
        const char* after;  // the phone's own value again
        long scans;
        const char* num;
    } cases[] = {
        {"no access point", "aps", "", wifisim::kDefaultAccessPoint, 3, "0"},
        {"the first scan empty", "empty_scans", "1", "0", 2, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim::state_set(wifisim::kModel, "received", ""));
        ASSERT_TRUE(sim::state_set(wifisim::kModel, c.key, c.value));
        ASSERT_EQ(wifiOpen(), 0);
        const size_t retries = count("---- wifi retry scan ----");
        EXPECT_EQ(scan(), c.num);
        EXPECT_EQ(times(sent(), "IFNAME=wlan0 SCAN"), c.scans);
        EXPECT_EQ(count("---- wifi retry scan ----") - retries, static_cast<size_t>(c.scans - 1));
        WifiAp aps[kWifiMaxAps];
        const bool found = std::string(c.num) != "0";
        EXPECT_EQ(wifiGetAPs(aps, kWifiMaxAps), found ? 1 : -1) << "the list is empty";
        EXPECT_EQ(wifiGetStatus(), kWifiOpened | (found ? kWifiResults : 0));
        EXPECT_EQ(wifiClose(), 0);
        ASSERT_TRUE(sim::state_set(wifisim::kModel, c.key, c.after));
    }
}

TEST_F(WirelessLayer, WifiCloseDuringAScanKeepsItsResultsOut) {
    ASSERT_TRUE(sim::state_set(wifisim::kModel, "scan_delay_ms", "2000"));
    ASSERT_EQ(wifiOpen(), 0);
    ASSERT_EQ(wifiAsyncScanAP(), 0);
    scans_started_++;
    ASSERT_TRUE(wait_until([] { return has(sent(), "IFNAME=wlan0 SCAN"); }));
    EXPECT_EQ(wifiClose(), 0);
    EXPECT_TRUE(logged("wifiEventLoop(): IFNAME=wlan0 CTRL-EVENT-TERMINATING - supplicant stopped"))
        << "the event thread was joined before the connection closed";
    EXPECT_EQ(wifiGetStatus(), 0);
    // Opened again at once: the old scan ends in the new session and stores nothing.
    ASSERT_TRUE(sim::state_set(wifisim::kModel, "scan_delay_ms", "200"));
    ASSERT_EQ(wifiOpen(), 0);
    ASSERT_TRUE(logged("wifiScanThread(): ---- wifiScanThread exit", 1, 30000));
    EXPECT_EQ(count("wifiScanThread(): wifi closed meanwhile: the results (-2) are dropped"), 1u);
    EXPECT_EQ(count("wifiSyncScanAP(): wait timeout or error"), 0u) << "the close ended its wait";
    EXPECT_EQ(wifiGetStatus(), kWifiOpened) << "no scan of this session ran";
    WifiAp aps[kWifiMaxAps];
    EXPECT_EQ(wifiGetAPs(aps, kWifiMaxAps), -1) << "the new session has no list yet";
    EXPECT_EQ(times(sent(), "IFNAME=wlan0 SCAN"), 1) << "the old scan asked nothing of the new supplicant";
    EXPECT_EQ(scan(), "1");
    EXPECT_EQ(wifiGetAPs(aps, kWifiMaxAps), 1);
}

}  // namespace
