// The Bluetooth layer under its module's stack thread: discovery and
// device-found callbacks keep coming while the request thread polls the
// inquiry, reads the list and closes, with the debug-log file written from
// both sides (the tsan preset runs this). The phone's clock is real here, as
// in the GPS stress test.
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "bt.h"
#include "bt_sim.h"
#include "cmd_wireless.h"
#include "hprobe_log.h"
#include "sim/model.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::wait_until;

constexpr int kDevices = kBtMaxDevices;

// Device i (1..12): 00:00:00:00:<round>:<i>, RSSI -30 - i, named "d<round>-<i>".
std::vector<btsim::Device> round_devices(int round) {
    std::vector<btsim::Device> list;
    for (int i = 1; i <= kDevices; i++) {
        btsim::Device d;
        d.address[4] = static_cast<uint8_t>(round);
        d.address[5] = static_cast<uint8_t>(i);
        d.rssi = -30 - i;
        d.name = "d" + std::to_string(round) + "-" + std::to_string(i);
        list.push_back(d);
    }
    return list;
}

// Whether every entry is one device of this round, whole and listed once.
bool whole(const BtDevice* list, int n, int round) {
    bool seen[kDevices + 1] = {};
    for (int k = 0; k < n; k++) {
        const BtDevice& d = list[k];
        const int i = d.addr[5];
        char text[18];
        snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", d.addr[0], d.addr[1], d.addr[2], d.addr[3],
                 d.addr[4], d.addr[5]);
        const std::string name = "d" + std::to_string(round) + "-" + std::to_string(i);
        if (d.addr[4] != round || i < 1 || i > kDevices || seen[i] || strcmp(text, d.addr_str) != 0 ||
            name != d.name || d.rssi != -30 - i)
            return false;
        seen[i] = true;
    }
    return true;
}

TEST(BtStress, ReportsDuringInquiriesListsAndClosesKeepTheListWhole) {
    testsupport::TempDeviceRoot root;
    ASSERT_EQ(property_set("ro.hardware", "sim"), 0);  // the variant of the module's name
    root.install(std::string("/system/lib/hw/") + btsim::kModuleFile, SIM_BT_MODULE);
    root.write("/data/hprobe.log", "");
    ASSERT_TRUE(sim::state_set(btsim::kModel, "repeat", "8"));  // a long burst of callbacks per discovery
    hprobe_log_enabled = 1;
    const unsigned char open[] = {1}, poll[] = {2}, first[] = {3}, close[] = {4};
    unsigned char rsp[16];
    for (int round = 1; round <= 3; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(btsim::set_devices(round_devices(round)));
        ASSERT_EQ(testBT(open, 1, rsp, sizeof rsp), 0);
        for (int inquiry = 0; inquiry < 4; inquiry++) {
            // The PC polls until a device is listed, then reads the list while the burst goes on.
            ASSERT_TRUE(wait_until([&] { return testBT(poll, 1, rsp, sizeof rsp) == 0; }));
            bool ok = true;
            int reads = 0;
            ASSERT_TRUE(wait_until([&] {
                BtDevice list[kBtMaxDevices];
                const int n = btGetInquireResult(list, kBtMaxDevices);
                reads++;
                if (!whole(list, n, round)) ok = false;
                if (testBT(first, 1, rsp, sizeof rsp) != 6 || rsp[0] < 1 || rsp[0] > kDevices || rsp[1] != round)
                    ok = false;
                return btInquiryState() == kBtInqEnded && n == kDevices;
            })) << reads << " reads";
            EXPECT_TRUE(ok) << "an entry read half-made, twice or of another round";
            btSetInquiryState(kBtInqIdle);  // as the PC's poll does after an empty end: the next starts anew
        }
        // A close while the reports of a new inquiry come.
        ASSERT_EQ(btAsyncInquire(), 0);
        ASSERT_TRUE(wait_until([&] {
            BtDevice list[kBtMaxDevices];
            return btGetInquireResult(list, kBtMaxDevices) > 0;
        }));
        EXPECT_EQ(testBT(close, 1, rsp, sizeof rsp), 0);
        EXPECT_EQ(btAdapterState(), 0);
        EXPECT_EQ(btGetInquireResult(nullptr, 0), kBtInqIdle) << "the reports after the close changed nothing";
    }
    hprobe_log_enabled = 0;
    dbgMsg2FileClose();
    EXPECT_NE(root.read("/data/hprobe.log").find("device_found(): BT inquiry device was OLD"), std::string::npos);
}

}  // namespace
