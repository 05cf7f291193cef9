// The GPS layer under its module's thread: satellite reports arrive while the
// request thread opens, starts, reads the table, stops and closes, over and
// over (the tsan preset runs this). The phone's clock is not sped up here:
// under ThreadSanitizer the module's timed waits would not follow it.
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "gps.h"
#include "sim/hw_sim.h"
#include "sim/model.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::wait_until;

TEST(GpsStress, ReportsDuringRequestsKeepTheTableWhole) {
    testsupport::TempDeviceRoot root;
    ASSERT_EQ(property_set("ro.hardware", "sim"), 0);  // the variant of the library's name
    root.install(std::string("/system/lib/hw/") + sim::kGpsLibrary, SIM_GPS_MODULE);
    // Reports of 3 and of 5 satellites by turns; every SNR is 30 + its index.
    ASSERT_TRUE(sim::state_set(sim::kGpsModel, "timeline",
                               "0 1:30 2:31 3:32\n1 1:30 2:31 3:32 4:33 5:34.5\n2 1:30 2:31 3:32\n"
                               "3 1:30 2:31 3:32 4:33 5:34.5\n"));
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Every other round the start comes while the init still runs.
        ASSERT_TRUE(sim::state_set(sim::kGpsModel, "init", round % 2 ? "slow 1" : "ok"));
        ASSERT_EQ(gpsOpen(), 0);
        ASSERT_EQ(gpsStart(), 0);
        int reads = 0;
        bool whole = true;
        int seen5 = 0;
        ASSERT_TRUE(wait_until([&] {
            int num = -1;
            int snr[kGpsMaxSatellites];
            gpsGet_PRN_SN_Num(&num, snr);
            reads++;
            if (num != 0 && num != 3 && num != 5) whole = false;
            for (int i = 0; i < num; i++)
                if (snr[i] != 30 + i) whole = false;
            if (num == 5) seen5++;
            return seen5 >= 3;
        })) << "reports of five satellites, " << reads << " reads; the module was asked:\n"
           << root.read("/sim/gps/requests");
        EXPECT_TRUE(whole) << "a table read half-way through a report";
        EXPECT_EQ(gpsStop(), 0);
        EXPECT_EQ(gpsClose(), 0);
        EXPECT_EQ(gpsGetSVNum(), 0);
    }
}

}  // namespace
