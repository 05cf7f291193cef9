// What devsim wifi and devsim bt take, and the lists the simulated supplicant
// and Bluetooth module read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bt_sim.h"
#include "testsupport/testsupport.h"
#include "wifi_sim.h"

namespace {

TEST(WirelessSim, AccessPointsAndDevicesAsDevsimTakesThem) {
    struct Case {
        std::string arg;
        bool ok;
    };
    // All three commas must be there: a text that ends after the third has an empty SSID, one that
    // stops at -60 is refused. The BSSID may be free text but not empty, 24x is no frequency, and
    // a tab in the SSID is refused.
    const Case aps[] = {
        {"00:11:22:33:44:55,2412,-60,lab", true},
        {"any-bssid,5180,-45,lab, with commas", true},  // the SSID is the rest
        {"00:11:22:33:44:55,2412,-60,", true},           // an empty SSID
        {"00:11:22:33:44:55,2412,-60", false},
        {",2412,-60,lab", false},
        {"00:11:22:33:44:55,24x,-60,lab", false},
        {"00:11:22:33:44:55,2412,-60,la\tb", false},
    };
    for (const Case& c : aps) {
        wifisim::AccessPoint ap;
        std::string why;
        EXPECT_EQ(wifisim::parse_access_point(c.arg, &ap, &why), c.ok) << c.arg;
        // The reason is filled exactly when the text is refused; it is a new string for each case,
        // so none is left from the one before.
        EXPECT_EQ(why.empty(), c.ok) << c.arg;
    }
    // An address is six hex pairs with colons, in either case. The RSSI rows sit at the limits of
    // a signed byte: 127 passes, -129 is one below -128.
    const Case devices[] = {
        {"00:1A:7D:DA:71:13,-52,headset", true},
        {"00:1a:7d:da:71:13,127,a,b", true},
        {"00:1A:7D:DA:71:13,-129,x", false},
        {"00:1A:7D:DA:71,-52,x", false},
        {"00-1A-7D-DA-71-13,-52,x", false},
        {"00:1A:7D:DA:71:1G,-52,x", false},
        {"00:1A:7D:DA:71:13,-52", false},
    };
    for (const Case& c : devices) {
        btsim::Device d;
        std::string why;
        EXPECT_EQ(btsim::parse_device(c.arg, &d, &why), c.ok) << c.arg;
    }
}

TEST(WirelessSim, ListsComeBackAsSetOrAsAFreshPhoneHasThem) {
    testsupport::TempDeviceRoot root;
    // The defaults are checked before the first set call, because a stored list, even an empty
    // one, takes their place.
    ASSERT_EQ(wifisim::access_points().size(), 1u) << "a fresh phone's one access point";
    EXPECT_EQ(wifisim::access_points()[0].ssid, "zelkora-line");
    ASSERT_EQ(btsim::devices().size(), 1u);
    EXPECT_EQ(btsim::format_address(btsim::devices()[0].address), "00:1A:7D:DA:71:13");

    wifisim::AccessPoint ap;
    std::string why;
    ASSERT_TRUE(wifisim::parse_access_point("aa:bb,5180,-45,lab, 5 GHz", &ap, &why));
    // The same access point given twice stays two entries.
    ASSERT_TRUE(wifisim::set_access_points({ap, ap}));
    const auto back = wifisim::access_points();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].ssid, "lab, 5 GHz");
    EXPECT_EQ(back[1].level, -45);
    ASSERT_TRUE(wifisim::set_access_points({}));
    EXPECT_TRUE(wifisim::access_points().empty()) << "none, not the default";

    btsim::Device d;
    ASSERT_TRUE(btsim::parse_device("10:00:00:00:00:0a,-70,", &d, &why));
    ASSERT_TRUE(btsim::set_devices({d}));
    ASSERT_EQ(btsim::devices().size(), 1u);
    EXPECT_EQ(btsim::devices()[0].rssi, -70);
    EXPECT_EQ(btsim::devices()[0].name, "");

    btsim::record("call: init");
    btsim::record("report: adapter on");
    // A prefix picks the entries that start with it and is cut off, so "call: init" gives "init".
    // Two entries in the whole journal show that storing the lists added none.
    EXPECT_EQ(btsim::journal("call: "), (std::vector<std::string>{"init"}));
    EXPECT_EQ(btsim::journal().size(), 2u);
}

}  // namespace
