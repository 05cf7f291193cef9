// The Wi-Fi layer of the cases in-process against a booted simulated phone
// (the test links the preload library, so the driver module reaches the
// simulated kernel): its waits end, and a close outlasts a scan.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/wifi_phone.h"
#include "wifi_sim.h"
#include "wireless.h"

namespace {

class WifiLayer : public testsupport::WifiPhone {
protected:
    WifiLayer() : WifiPhone(10) {}
    void TearDown() override {
        eng_wifi_close();
        WifiPhone::TearDown();
    }
    static int scans() {
        int n = 0;
        for (const std::string& line : wifisim::journal("supplicant: ")) n += line == "IFNAME=wlan0 SCAN";
        return n;
    }
    static int attaches() {
        int n = 0;
        for (const std::string& line : wifisim::journal("supplicant: ")) n += line == "ATTACH";
        return n;
    }
    static int listed(int* status) {
        wifi_ap_t list[WIFI_MAX_AP];
        return wifi_scan_list(list, WIFI_MAX_AP, status);
    }
};

TEST_F(WifiLayer, EveryWaitEndsAndAnOpenedWifiScansAgain) {
    // The scan's event comes after the 4-second wait: the first attempt reads
    // nothing, the second waits for the scan still under way.
    act({"wifi", "scan-delay", "6000"});
    ASSERT_EQ(eng_wifi_scan_start(), 0);
    ASSERT_EQ(wifi_wait_scan_end(60), 0);
    int status = 0;
    EXPECT_EQ(listed(&status), 1);
    EXPECT_EQ(status, WIFI_STATUS_OPENED | WIFI_STATUS_SCAN_FOUND);
    EXPECT_EQ(count("wifiSyncScanAP: wait timeout or error"), 1u);
    EXPECT_EQ(count("wifiScanThread: ---- wifi retry scan ----"), 1u);
    EXPECT_EQ(scans(), 2);

    // Opened, with a finished scan: the start scans anew instead of waiting for one.
    act({"wifi", "scan-delay", "200"});
    ASSERT_EQ(eng_wifi_scan_start(), 0);
    ASSERT_EQ(wifi_wait_scan_end(60), 0);
    EXPECT_EQ(scans(), 3);
    EXPECT_EQ(listed(&status), 1);

    EXPECT_EQ(eng_wifi_close(), 0);
    EXPECT_EQ(wifi_wait_scan_end(60), 0) << "nothing runs: no wait";
    EXPECT_EQ(listed(&status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(eng_wifi_get_scan_result(), -1) << "closed";
}

TEST_F(WifiLayer, AScanThatOutlastsTheCloseKeepsItsResultsToItself) {
    act({"wifi", "scan-delay", "2000"});
    ASSERT_EQ(eng_wifi_scan_start(), 0);
    ASSERT_TRUE(testsupport::wait_until([] { return scans() == 1; }));
    EXPECT_EQ(eng_wifi_close(), 0);
    ASSERT_TRUE(logged("wifiScanThread: ---- wifiScanThread exit", 1, 30000));
    EXPECT_EQ(count("wifi closed meanwhile: the results"), 1u);
    int status = -1;
    EXPECT_EQ(listed(&status), 0);
    EXPECT_EQ(status, 0);
}

TEST_F(WifiLayer, ACloseDuringAnOpenIsDoneWhenTheOpenEnds) {
    act({"wifi", "connect-failures", "4"});  // the open takes five connection attempts
    int started = 1;
    std::thread opener([&] { started = eng_wifi_scan_start(); });
    ASSERT_TRUE(testsupport::wait_until([] { return attaches() >= 2; }));
    EXPECT_EQ(eng_wifi_close(), 0);
    EXPECT_LT(attaches(), 5) << "the close did not wait for the open";
    opener.join();
    EXPECT_EQ(started, 0);
    EXPECT_EQ(wifisim::journal("driver: "), (std::vector<std::string>{"load", "unload"})) << "closed after the open";
    int status = -1;
    EXPECT_EQ(listed(&status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(logged("eng_wifi_close: wifi is busy: closed as soon as it is done"));
}

}  // namespace
