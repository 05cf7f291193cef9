// The information screens and the mobile TV case as an operator uses them:
// linecheck and the modem booted on a simulated phone, driven with devsim key,
// judged by the log, the MAC files, the tuner's requests, the result file and
// the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "case_phone.h"
#include "screenshot.h"
#include "sim/model.h"
#include "testsupport/testsupport.h"

namespace {

using case_phone::kBoardFile;
using case_phone::kGreen;
using case_phone::kRed;
using case_phone::kWhite;
using case_phone::Rgb;
using testsupport::wait_until;

// Items of the root menu's "> phone info".
constexpr int kPhoneInfoMenu = 5, kVersion = 1, kPhoneInfo = 2;
constexpr Rgb kNextButton{0, 0, 255};

class InfoOnPhone : public case_phone::ModemCasePhone {
protected:
    // The screen once the verdict wait has drawn its buttons.
    sim::Picture shown_with(Rgb button, int x) {
        sim::Picture p;
        EXPECT_TRUE(wait_until([&] { return at(p = screen(), x, 1180) == button; })) << "no buttons";
        return p;
    }
    // The rows of a picture that hold text of each colour, from row 2 to 20.
    static std::string colours(const sim::Picture& p) {
        std::string s;
        for (int row = 2; row <= 20; row++)
            s += row_has(p, row, kGreen) ? 'G' : row_has(p, row, kRed) ? 'R' : row_has(p, row, kWhite) ? 'W' : '.';
        return s;
    }
    // The text behind `head` in the last log message holding it.
    std::string logged_value(const std::string& head) const {
        const std::string l = log();
        const size_t at = l.rfind(head);
        if (at == std::string::npos) return "";
        const size_t from = at + head.size();
        return l.substr(from, l.find("\\n", from) - from);  // the store shows a message's newline as \n
    }
    std::vector<std::string> tuner_requests() const { return lines_of("/sim/mtv/requests"); }
};

TEST_F(InfoOnPhone, VersionScreenShowsModelReleaseKernelAndModemVersion) {
    ASSERT_NO_FATAL_FAILURE(boot());
    std::string kernel = root.read("/proc/version");
    kernel.pop_back();  // its newline
    run_case(kPhoneInfoMenu, kVersion);
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key"));
    EXPECT_TRUE(logged("test_version_show: mmitest BB Chip: sim\\n"));
    EXPECT_TRUE(logged("test_version_show: mmitest Android Version:6.0.1\\n"));
    EXPECT_TRUE(logged("test_version_show: mmitest kernel: " + kernel + "\\n"));
    const std::string modem = logged_value("modem_init_func: get modem version[");
    ASSERT_NE(modem.find("]: SIMMODEM"), std::string::npos) << modem;
    EXPECT_TRUE(logged("test_version_show: mmitest modem version: " + modem.substr(modem.find("]: ") + 3)));

    // Model, release, the kernel's line over four rows, the modem's version,
    // each after an empty row.
    const sim::Picture p = shown_with(kNextButton, 360);
    EXPECT_EQ(colours(p), "W.W.WWWW.W.........");
    save_screen("info-version", &p);

    key(114);  // a pass key keeps the screen
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", 2));
    touch(360, 1200);  // so does "Next"
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", 3));
    EXPECT_EQ(count("show_phone_info_menu: mmitest result="), 0u);
    touch(640, 1200);  // "back" leaves
    EXPECT_TRUE(logged("show_phone_info_menu: mmitest result=0"));
}

TEST_F(InfoOnPhone, PhoneInfoShowsTheAddressesSerialNumbersImeisAndStations) {
    ASSERT_NO_FATAL_FAILURE(boot());
    run_case(kPhoneInfoMenu, kPhoneInfo);
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key"));
    // The factory's Bluetooth address, copied for the system; a Wi-Fi address
    // made and stored, as the phone had none.
    EXPECT_TRUE(logged("test_phone_info_show: mmitest bt mac=02:1a:7d:da:71:10\\n"));
    EXPECT_EQ(root.read("/data/misc/bluedroid/btmac.txt"), "02:1a:7d:da:71:10");
    const std::string wifi = logged_value("test_phone_info_show: mmitest wifi mac=");
    EXPECT_EQ(wifi.substr(0, 9), "52:9c:3e:");
    EXPECT_EQ(root.read("/data/misc/wifi/wifimac.txt"), wifi);
    EXPECT_TRUE(logged("read_phase_check: mmitest phase_check=Valid"));
    EXPECT_TRUE(logged("mmitest sn1=ZK160301A0012345 sn2=ZK160301B0012345 imei1=861234500000017 imei2=861234500000025\\n"));
    for (const char* station : {"BBAT PASS", "CALI1 PASS", "FT1 PASS", "ANTENNA FAILED", "MMI NOT TEST"})
        EXPECT_TRUE(logged(std::string("test_phone_info_show: mmitest ") + station + "\\n")) << station;

    // Bluetooth label and address, SN and two numbers, IMEI and two, Wi-Fi
    // label and address, the results' label and five stations.
    const sim::Picture p = shown_with(kNextButton, 360);
    EXPECT_EQ(colours(p), "WGWGGWGGWGWGGGRW...");
    save_screen("info-phone", &p);

    key(116);
    ASSERT_TRUE(logged("show_phone_info_menu: mmitest result=0"));
    ASSERT_TRUE(logged("mmitest uishow menu_change", 3));
    key(115);  // the same item again: the stored addresses
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", 2));
    EXPECT_EQ(count("test_phone_info_show: mmitest wifi mac=" + wifi + "\\n"), 2u);
    EXPECT_EQ(count("test_phone_info_show: mmitest bt mac=02:1a:7d:da:71:10\\n"), 2u);
}

TEST_F(InfoOnPhone, PhoneInfoWithoutAValidRecordShowsNoSerialNumbersNorResults) {
    act({"miscdata", "write", "--magic", "80PS", "--sn1", "ZK160301A0012345", "--sn2", "ZK160301B0012345",
         "BBAT:pass", "CALI1:failed"});
    root.write("/productinfo/wifimac.txt", "03:11:22:33:44:55");  // a group address
    ASSERT_NO_FATAL_FAILURE(boot());
    run_case(kPhoneInfoMenu, kPhoneInfo);
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key"));
    EXPECT_TRUE(logged("read_phase_check: mmitest phase_check=Invalid"));
    EXPECT_TRUE(logged("mmitest sn1=Invalid sn1 sn2=Invalid sn2 "));
    EXPECT_TRUE(logged("test_phone_info_show: mmitest NOT TEST\\n"));
    EXPECT_EQ(root.read("/data/misc/wifi/wifimac.txt"), "03:11:22:33:44:55") << "the factory's, copied as it is";
    const sim::Picture p = shown_with(kNextButton, 360);
    EXPECT_EQ(colours(p), "WGWRRWGGWRWR.......") << "the serial numbers, Invalid WIFI Mac, NOT TEST";
    save_screen("info-phone-invalid", &p);

    // No partition at all, and one shorter than the record.
    const std::vector<std::vector<std::string>> records = {{"miscdata", "remove"},
                                                           {"miscdata", "write", "--size", "200"}};
    for (size_t i = 0; i < records.size(); i++) {
        act(records[i]);
        key(116);
        ASSERT_TRUE(logged("mmitest uishow menu_change", 3 + i));
        key(115);
        ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", 2 + i));
        EXPECT_EQ(count("read_phase_check: mmitest phase_check=Invalid"), 2 + i);
        EXPECT_EQ(colours(shown_with(kNextButton, 360)), "WGWRRWGGWRWR.......");
    }
}

TEST_F(InfoOnPhone, MobileTvStopsAtTheFirstDetectedChannelAndTheOperatorJudges) {
    enable_only({20});
    act({"mtv", "channels", "17", "35"});
    act({"mtv", "error", "14", "-5"});
    ASSERT_NO_FATAL_FAILURE(boot());
    run_case(2, 0);  // board single test item, "> test mtv"
    ASSERT_TRUE(logged("isdbt_full_scan_freq: mmitest [ISDBT] Scan Detected (17)"));
    const std::vector<std::string> scan = {"power_on -> 0",      "scan 13 -> -55555", "scan 14 -> -5",
                                           "scan 15 -> -55555", "scan 16 -> -55555", "scan 17 -> 0",
                                           "power_off -> 0"};
    ASSERT_TRUE(wait_until([&] { return tuner_requests() == scan; })) << testing::PrintToString(tuner_requests());
    EXPECT_TRUE(logged("isdbt_full_scan_freq: mmitest [ISDBT] Scan NOT dectected (13)"));
    EXPECT_TRUE(logged("isdbt_full_scan_freq: mmitest scan of channel 14: -1[5]"));
    EXPECT_TRUE(std::filesystem::is_directory(root.at("/data/raontech")));
    // Start and power-on lines, the last channel scanned and its result, the power-off line.
    sim::Picture p;
    ASSERT_TRUE(wait_until([&] { return row_has(p = screen(), 9, kWhite); })) << "mtv power off success";
    EXPECT_EQ(colours(p), "WW..WW.W...........");
    save_screen("mtv-detected", &p);
    EXPECT_EQ(result(kBoardFile, 20), 0) << "the worker posts no verdict";
    key(114);
    ASSERT_TRUE(result_is(kBoardFile, 20, 1)) << "the operator's pass";

    // Nothing on the air: the operator fails the case while it scans, and the
    // scan stops there with the tuner off.
    act({"mtv", "channels", "none"});
    ASSERT_TRUE(logged("mmitest uishow menu_change", 3));
    key(115);
    ASSERT_TRUE(logged("isdbt_full_scan_freq: mmitest [ISDBT] Scan NOT dectected (15)", 2));
    key(116);
    ASSERT_TRUE(result_is(kBoardFile, 20, 2)) << "the operator's fail";
    ASSERT_TRUE(wait_until([&] { return tuner_requests().back() == "power_off -> 0"; }));
    const std::vector<std::string> all = tuner_requests();
    const std::vector<std::string> second(all.begin() + static_cast<long>(scan.size()), all.end());
    EXPECT_EQ(second.front(), "power_on -> 0");
    EXPECT_GE(second.size(), 5u) << "power on, 13 to 15 at least, power off";
    EXPECT_LT(second.size(), 52u) << "stopped before the end of the plan";
    EXPECT_EQ(std::count(second.begin(), second.end(), "power_off -> 0"), 1);
}

}  // namespace
