// The Wi-Fi layer's reading of the supplicant's scan results.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "wifi.h"

namespace {

// Feeds scan text to wifiParseScanResults and checks the count it returns and the fields it fills.
// The first test settles which lines make an entry and how the address is stored; the second
// covers the signal level, a long name and the caller's limit. The header goes in front because
// the parser drops the first line unread.
const char kHeader[] = "bssid / frequency / signal level / flags / ssid\n";

TEST(WifiScanResults, EntriesAndTheLinesThatAreNone) {
    struct Case {
        const char* name;
        std::string lines;
        int count;
    } cases[] = {
        {"one", "00:11:22:33:44:55\t2412\t-60\t[ESS]\tlab\n", 1},
        {"bssid_short", "00:11:22:33:44\t2412\t-60\t[ESS]\tlab\n", 0},
        {"bssid_not_hex", "00:11:22:33:44:zz\t2412\t-60\t[ESS]\tlab\n", 0},
        {"cut_at_the_end", "00:11:22:33:44:55\t2412\t-60\t[ESS]\tlab\n01:11:22:33:44:55\t24", 1},
        {"missing_tabs", "00:11:22:33:44:55\t2412\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WifiAp aps[kWifiMaxAps];
        ASSERT_EQ(wifiParseScanResults((kHeader + c.lines).c_str(), aps, kWifiMaxAps), c.count);
        if (c.count == 0) continue;
        EXPECT_EQ(std::string(aps[0].bssid_str), "00:11:22:33:44:55");
        // The binary address runs backwards from the text, so 0x55 comes first.
        const uint8_t reversed[6] = {0x55, 0x44, 0x33, 0x22, 0x11, 0x00};
        EXPECT_EQ(memcmp(aps[0].bssid, reversed, 6), 0);
    }
}

TEST(WifiScanResults, LevelSsidAndBounds) {
    const std::string longname(40, 's');
    const std::string text = std::string(kHeader) + "00:11:22:33:44:55\t2412\t-60\t[ESS]\t" + longname + "\n" +
                             "00:11:22:33:44:66\t2412\t-61\t[ESS]\tb\n";
    WifiAp aps[kWifiMaxAps];
    // The text holds two entries, but a limit of 1 must stop after the first.
    ASSERT_EQ(wifiParseScanResults(text.c_str(), aps, 1), 1) << "at most max";
    EXPECT_EQ(aps[0].level, -60);
    // Only 23 of the 40 characters are kept.
    EXPECT_EQ(std::string(aps[0].ssid), longname.substr(0, 23));
    ASSERT_EQ(wifiParseScanResults("00:11:22:33:44:55\t1\t2\t3\t4\n", aps, kWifiMaxAps), 0) << "the first line is the column header";
}

}  // namespace
