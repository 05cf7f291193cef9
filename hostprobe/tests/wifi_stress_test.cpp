// The Wi-Fi layer on a booted simulated phone while the supplicant's events
// keep coming: another client of the supplicant asks for scans all the time,
// so scan-results events reach the event thread during the layer's scans,
// result reads and closes; every other round closes during a running scan
// (the tsan preset runs this). The phone's clock is real here, as in the GPS
// stress test.
#include <gtest/gtest.h>
#include <hardware_legacy/wifi.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cmd_wireless.h"
#include "hprobe_log.h"
#include "sim/model.h"
#include "testsupport/wifi_phone.h"
#include "wifi.h"
#include "wifi_sim.h"

namespace {

using testsupport::wait_until;

constexpr int kAps = 3;

// Access point i (0..2) of a round: 02:00:00:00:<round>:<i>, -40 - i dBm, "r<round>-<i>".
std::vector<wifisim::AccessPoint> round_aps(int round) {
    std::vector<wifisim::AccessPoint> list;
    for (int i = 0; i < kAps; i++) {
        char bssid[18];
        snprintf(bssid, sizeof bssid, "02:00:00:00:%02x:%02x", round, i);
        list.push_back({bssid, 2412, -40 - i, "[ESS]", "r" + std::to_string(round) + "-" + std::to_string(i)});
    }
    return list;
}

// Whether every entry is one access point of this round, whole.
bool whole(const WifiAp* list, int n, int round) {
    for (int k = 0; k < n; k++) {
        const WifiAp& ap = list[k];
        const int i = ap.bssid[0];  // reversed: the last octet first
        char bssid[18];
        snprintf(bssid, sizeof bssid, "02:00:00:00:%02x:%02x", round, i);
        const std::string ssid = "r" + std::to_string(round) + "-" + std::to_string(i);
        if (i >= kAps || ap.bssid[1] != round || ap.bssid[5] != 2 || bssid != std::string(ap.bssid_str) ||
            ssid != ap.ssid || ap.level != -40 - i)
            return false;
    }
    return true;
}

class WifiStress : public testsupport::WifiPhone {
protected:
    static size_t active_scans() { return wifisim::journal("supplicant: IFNAME=wlan0 DRIVER SCAN-ACTIVE").size(); }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WifiPhone::SetUp());
        root.write("/data/hprobe.log", "");
        hprobe_log_enabled = 1;
    }
    void TearDown() override {
        wifiClose();
        hprobe_log_enabled = 0;
        dbgMsg2FileClose();
        WifiPhone::TearDown();
    }
};

TEST_F(WifiStress, EventsDuringScansResultsAndClosesKeepTheListWhole) {
    const unsigned char open[] = {1}, poll[] = {2}, list[] = {5}, close[] = {4};
    unsigned char rsp[128];
    int scan_requests = 0;  // wifiAsyncScanAP calls while opened
    for (int round = 1; round <= 6; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool close_in_scan = round % 2 == 0;
        ASSERT_TRUE(wifisim::set_access_points(round_aps(round)));
        ASSERT_TRUE(sim::state_set(wifisim::kModel, "scan_delay_ms", close_in_scan ? "1500" : "20"));
        ASSERT_EQ(testWIFI(open, 1, rsp, sizeof rsp), 0);
        std::atomic<bool> stop{false};
        std::thread other([&] {
            while (!stop) {
                char reply[64];
                size_t len = sizeof reply - 1;
                if (wifiGetStatus() & kWifiOpened) wifi_command("IFNAME=wlan0 SCAN", reply, &len);
                usleep(2000);
            }
        });
        bool ok = true;
        if (!close_in_scan) {
            for (int scan = 0; scan < 3; scan++) {
                ASSERT_TRUE(wait_until([&] {
                    WifiAp aps[kWifiMaxAps];
                    const int n = wifiGetAPs(aps, kWifiMaxAps);
                    if (!whole(aps, n, round)) ok = false;
                    const int rc = testWIFI(poll, 1, rsp, sizeof rsp);
                    if (rc != 0) scan_requests++;  // it asked for a scan
                    return rc == 0;
                }, 30000));
                EXPECT_EQ(testWIFI(list, 1, rsp, sizeof rsp), 10 * kAps);
                EXPECT_EQ(rsp[4], round);
                // Results again: the next poll starts a new scan.
                ASSERT_EQ(wifiAsyncScanAP(), 0);
                scan_requests++;
            }
        } else {
            // Closed once the layer's scan is under way (only its scans set the scan mode first).
            const size_t before = active_scans();
            EXPECT_EQ(testWIFI(poll, 1, rsp, sizeof rsp), -1) << "the scan starts";
            scan_requests++;
            ASSERT_TRUE(wait_until([&] { return active_scans() > before; }));
        }
        EXPECT_EQ(testWIFI(close, 1, rsp, sizeof rsp), 0);
        stop = true;
        other.join();
        EXPECT_TRUE(ok) << "a list read half-made or of another round";
        EXPECT_EQ(wifiGetStatus(), 0);
        WifiAp aps[kWifiMaxAps];
        EXPECT_EQ(wifiGetAPs(aps, kWifiMaxAps), -1) << "the list goes with the close";
    }
    // Every scan thread ends, and none stored anything after its close.
    ASSERT_TRUE(wait_until([&] {
        return count("wifiScanThread exit") + count("already scannning...") >= static_cast<size_t>(scan_requests);
    }, 60000));
    EXPECT_EQ(wifiGetStatus(), 0);
    EXPECT_EQ(count("wifiEventLoop(): ---- wifiEventLoop exit ----"), 6u) << "joined at every close";
}

}  // namespace
