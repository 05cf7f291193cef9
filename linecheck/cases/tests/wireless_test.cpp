// The parsing of the supplicant's scan results: fields, their bounds and the
// list's.
#include <gtest/gtest.h>

#include <string>

#include "wireless.h"

namespace {

// One row of the table: the input line, the return code expected for it and the fields the record
// must hold afterwards.
struct LineCase {
    const char* name;
    std::string line;
    int rc;
    std::string bssid, ssid;
    int frequency, level;
};

TEST(WifiScanResults, EachLineGivesItsFieldsWithinTheirBounds) {
    // Both are longer than the record's fields: 40 and 80 characters must come back cut to 31 and
    // 63, which leaves a byte for the terminator.
    const std::string long_bssid(40, 'b'), long_ssid(80, 's');
    const LineCase cases[] = {
        {"all five fields", "00:11:22:33:44:55\t2412\t-60\t[ESS]\tlab", 0, "00:11:22:33:44:55", "lab", 2412, -60},
        {"the SSID keeps its blanks and tabs", "aa\t5180\t-45\t[WPA2]\tlab 5\tGHz", 0, "aa", "lab 5\tGHz", 5180, -45},
        {"no SSID", "aa\t2437\t-80\t[ESS]", 0, "aa", "", 2437, -80},
        {"only a BSSID and a frequency", "aa\t2437", 0, "aa", "", 2437, 0},
        {"31 characters of a BSSID, 63 of an SSID", long_bssid + "\t1\t2\t\t" + long_ssid, 0,
         long_bssid.substr(0, 31), long_ssid.substr(0, 63), 1, 2},
        {"no tab: not a result", "FAIL", -1, "", "", 0, 0},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Not initialised here: the parser clears the record before it looks at the line, so even
        // the rejected "FAIL" must read back as empty strings and zeros.
        wifi_ap_t ap;
        EXPECT_EQ(wifiParseLine(c.line.c_str(), &ap), c.rc);
        EXPECT_EQ(ap.bssid, c.bssid);
        EXPECT_EQ(ap.ssid, c.ssid);
        EXPECT_EQ(ap.frequency, c.frequency);
        EXPECT_EQ(ap.sig_level, c.level);
    }
}

TEST(WifiScanResults, TheListSkipsTheHeaderAndStopsAtItsRoom) {
    std::string reply = "bssid / frequency / signal level / flags / ssid\n";
    // Entry i gets the level -(40 + i), so list[19] has to read -59.
    for (int i = 0; i < 25; i++) reply += "ap" + std::to_string(i) + "\t2412\t-" + std::to_string(40 + i) + "\t[ESS]\tnet\n";
    wifi_ap_t list[WIFI_MAX_AP + 1] = {};
    list[WIFI_MAX_AP].sig_level = 12345;  // the record after the list's room stays as it is
    EXPECT_EQ(wifi_parse_results(reply.data(), list, WIFI_MAX_AP), WIFI_MAX_AP);
    EXPECT_STREQ(list[0].bssid, "ap0");
    EXPECT_EQ(list[19].sig_level, -59);
    EXPECT_EQ(list[WIFI_MAX_AP].sig_level, 12345);

    // After the header come an empty line, one without a tab and a result without a final newline.
    // A rejected line takes no slot, so the result lands in list[0].
    std::string blank = "bssid / frequency / signal level / flags / ssid\n\nFAIL\nap\t1\t-1\t\tx";
    EXPECT_EQ(wifi_parse_results(blank.data(), list, WIFI_MAX_AP), 1) << "empty and tab-less lines skipped, the last unterminated";
    EXPECT_STREQ(list[0].ssid, "x");
    std::string header_only = "bssid / frequency / signal level / flags / ssid";
    EXPECT_EQ(wifi_parse_results(header_only.data(), list, WIFI_MAX_AP), 0);
}

}  // namespace
