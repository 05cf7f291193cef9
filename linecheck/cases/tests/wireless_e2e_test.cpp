// The Wi-Fi and Bluetooth cases and their background pre-tests as an operator
// runs them: linecheck on a booted simulated phone (init runs the supplicant
// the Wi-Fi library asks for; the Bluetooth module is the tree's
// /system/lib/hw/bluetooth.sim.so), driven with devsim key, judged by the
// result files, the screen, the log and the journals of what the supplicant,
// the driver and the module were asked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bt_sim.h"
#include "case_phone.h"
#include "testsupport/wifi_phone.h"
#include "wifi_sim.h"

namespace {

using case_phone::kBoardFile;
using case_phone::kGreen;
using case_phone::kRed;
using case_phone::kWhite;
using case_phone::Rgb;
using testsupport::wait_until;
using Lines = std::vector<std::string>;

constexpr Rgb kYellow{255, 255, 0};
constexpr int kBt = 21, kWifi = 22, kLed = 44;
// Items of the board single-item menu (every case enabled).
constexpr int kBtItem = 22, kWifiItem = 23;

class Wireless : public case_phone::CasePhone {
protected:
    // The phone's clock runs `scale` times faster than real. A case whose last
    // screen is to be looked at runs at 1: that screen stays for its second.
    explicit Wireless(const char* scale = "1") : scale_(scale) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CasePhone::SetUp());
        setenv("DEVSIM_TIME_SCALE", scale_, 1);  // init's services and the program share the phone's clock
        root.write("/init.rc", testsupport::kSupplicantService);
        act({"boot"});
    }
    void TearDown() override {
        CasePhone::TearDown();
        unsetenv("DEVSIM_TIME_SCALE");
    }

    void run_board_case(int item) { run_case(2, item); }
    int result(int id) const { return CasePhone::result(kBoardFile, id); }
    bool result_is(int id, int want, int timeout_ms = 30000) const {
        return CasePhone::result_is(kBoardFile, id, want, timeout_ms);
    }
    // The leftmost pixel of colour c on text row `row`, or -1.
    static int first_x(const sim::Picture& p, int row, Rgb c) {
        int x = -1;
        return row_has(p, row, c, &x) ? x : -1;
    }
    std::string service_state() const {
        std::string out = in_phone({"getprop", "init.svc.wpa_supplicant"}).out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // Init stops the supplicant the program asked it to stop (a loaded machine's init may take its time).
    bool supplicant_stops() const {
        return wait_until([&] { return service_state() == "stopped"; }, 30000);
    }
    static Lines supplicant() { return wifisim::journal("supplicant: "); }
    static Lines driver() { return wifisim::journal("driver: "); }
    static Lines bt_calls() { return btsim::journal(); }
    static size_t occurrences(const Lines& lines, const std::string& line) {
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }

private:
    const char* scale_;
};

// What the supplicant is asked on the way: the event connection, then per scan
// attempt the active-scan request, the scan and its results.
Lines scan_attempts(int n) {
    Lines out = {"start", "ATTACH"};
    for (int i = 0; i < n; i++)
        out.insert(out.end(), {"IFNAME=wlan0 DRIVER SCAN-ACTIVE", "IFNAME=wlan0 SCAN", "IFNAME=wlan0 SCAN_RESULTS"});
    return out;
}

struct WifiCase {
    const char* name;
    std::vector<std::vector<std::string>> setup;  // devsim commands before the case
    int verdict;
    Lines supplicant;  // its journal, up to the case's close
    const char* shot;  // the picture for the documentation, or null
};

void PrintTo(const WifiCase& c, std::ostream* os) { *os << c.name; }

class WifiCases : public Wireless, public ::testing::WithParamInterface<WifiCase> {};

TEST_P(WifiCases, RecordTheVerdictOfTheScan) {
    const WifiCase& c = GetParam();
    for (const auto& cmd : c.setup) act(cmd);
    ASSERT_NO_FATAL_FAILURE(start());
    run_board_case(kWifiItem);
    ASSERT_TRUE(logged("mmitest select menu = <> test wifi>"));
    if (c.shot) {
        // The last screen, for its second: the list under its yellow header and
        // "test success!" at row 1280 / 160, column 720 / 36 - 6, or "test fail!" a column on.
        const int x = 18 * (c.verdict == 1 ? 14 : 15);
        sim::Picture p;
        ASSERT_TRUE(wait_until([&] {
            p = screen();
            const int at = first_x(p, 8, kWhite);
            return at >= x && at < x + 18 && row_has(p, 3, kYellow) == (c.verdict == 1);
        }, 60000)) << "the case's last screen";
        EXPECT_EQ(row_has(p, 4, kRed), c.verdict == 1) << "the first access point in red";
        save_screen(c.shot);
    }
    ASSERT_TRUE(result_is(kWifi, c.verdict, 60000));
    Lines journal = supplicant();
    if (!journal.empty() && journal.back() == "stop") journal.pop_back();
    EXPECT_EQ(journal, c.supplicant);
    // The case closes Wi-Fi in every case: the driver is unloaded, init stops the supplicant.
    EXPECT_EQ(driver(), (Lines{"load", "unload"}));
    EXPECT_TRUE(supplicant_stops());
}

INSTANTIATE_TEST_SUITE_P(
    Scans, WifiCases,
    ::testing::Values(
        WifiCase{"one_access_point", {}, 1, scan_attempts(1), "wifi-success"},
        WifiCase{"none_found_after_three_scans", {{"wifi", "aps", "none"}}, 2, scan_attempts(3), "wifi-fail"},
        WifiCase{"driver_does_not_load", {{"wifi", "driver", "fail"}}, 2, {}, nullptr},
        WifiCase{"connected_at_the_fifth_attempt",
                 {{"wifi", "connect-failures", "4"}},
                 1,
                 {"start", "ATTACH", "ATTACH", "ATTACH", "ATTACH", "ATTACH", "IFNAME=wlan0 DRIVER SCAN-ACTIVE",
                  "IFNAME=wlan0 SCAN", "IFNAME=wlan0 SCAN_RESULTS"},
                 nullptr},
        WifiCase{"scan_refused",
                 {{"wifi", "fail", "SCAN"}},
                 2,
                 {"start", "ATTACH", "IFNAME=wlan0 DRIVER SCAN-ACTIVE", "IFNAME=wlan0 SCAN", "IFNAME=wlan0 SCAN",
                  "IFNAME=wlan0 SCAN"},
                 nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace

namespace {

// What the module is asked and reports on the way up, for a discovery, and on the way down.
const Lines kBtUp = {"call: open bluetooth",    "call: init",        "call: set_os_callouts",
                     "call: enable normal",     "callout: set_wake_alarm 20", "callout: alarm fired",
                     "report: adapter on",      "call: set_adapter_property 7 2"};
const Lines kBtDown = {"call: disable", "report: adapter off", "call: cleanup"};
Lines bt_journal(const Lines& discovery) {
    Lines out = kBtUp;
    out.insert(out.end(), discovery.begin(), discovery.end());
    out.insert(out.end(), kBtDown.begin(), kBtDown.end());
    return out;
}
const char kHeadset[] = "report: device 00:1A:7D:DA:71:13 -52 zelkora-headset";

struct BtCase {
    const char* name;
    std::vector<std::vector<std::string>> setup;
    bool module_removed;
    int verdict;
    Lines calls;
    const char* shot;
};

void PrintTo(const BtCase& c, std::ostream* os) { *os << c.name; }

class BtCases : public Wireless, public ::testing::WithParamInterface<BtCase> {};

TEST_P(BtCases, RecordTheVerdictOfTheDiscovery) {
    const BtCase& c = GetParam();
    for (const auto& cmd : c.setup) act(cmd);
    if (c.module_removed) {
        ASSERT_EQ(unlink(root.at("/system/lib/hw/bluetooth.sim.so").c_str()), 0);
    }
    ASSERT_NO_FATAL_FAILURE(start());
    run_board_case(kBtItem);
    ASSERT_TRUE(logged("mmitest select menu = <> test bluetooth>"));
    if (c.shot) {
        // The last screen, for its second: the address in green and the name
        // below it from row 4, then the verdict; or the verdict in red.
        sim::Picture p;
        ASSERT_TRUE(wait_until([&] {
            p = screen();
            return c.verdict == 1 ? row_has(p, 4, kGreen) && row_has(p, 6, kGreen) : row_has(p, 4, kRed);
        }, 60000)) << "the case's last screen";
        EXPECT_EQ(row_has(p, 5, kWhite), c.verdict == 1) << "the device's name";
        save_screen(c.shot);
    }
    ASSERT_TRUE(result_is(kBt, c.verdict));
    EXPECT_EQ(bt_calls(), c.calls);
    EXPECT_EQ(count("BT MMI:HAL failed to initialize, exit"), c.module_removed ? 1u : 0u);
    EXPECT_EQ(count("device 0: "), c.verdict == 1 ? 1u : 0u) << "listed once";
}

INSTANTIATE_TEST_SUITE_P(
    Discoveries, BtCases,
    ::testing::Values(
        BtCase{"one_device_reported_twice",
               {{"bt", "repeat", "2"}},
               false,
               1,
               bt_journal({"call: start_discovery", "report: discovery started", kHeadset, "call: cancel_discovery",
                           kHeadset, "report: discovery stopped"}),
               "bt-success"},
        BtCase{"none_found",
               {{"bt", "devices", "none"}},
               false,
               2,
               bt_journal({"call: start_discovery", "report: discovery started", "report: discovery stopped"}),
               "bt-fail"},
        BtCase{"enable_refused",
               {{"bt", "enable", "fail"}},
               false,
               2,
               {"call: open bluetooth", "call: init", "call: set_os_callouts", "call: enable normal", "call: cleanup"},
               nullptr},
        BtCase{"no_module", {}, true, 2, {}, nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Wireless, BluetoothKeepsTenDevicesAndBoundedNames) {
    std::vector<std::string> cmd = {"bt", "devices", "10:00:00:00:00:00,-40," + std::string(300, 'n')};
    for (int i = 1; i < 12; i++) cmd.push_back("10:00:00:00:00:" + std::to_string(10 + i) + ",-50,dev" + std::to_string(i));
    act(cmd);
    ASSERT_NO_FATAL_FAILURE(start());
    run_board_case(kBtItem);
    ASSERT_TRUE(result_is(kBt, 1));
    EXPECT_EQ(count("device list full (10)"), 2u) << "the eleventh and twelfth";
    EXPECT_EQ(count("device 9: 10:00:00:00:00:19 dev9"), 1u);
    EXPECT_EQ(count("device 0: 10:00:00:00:00:00 " + std::string(248, 'n') + "\\n"), 1u) << "248 bytes of the name";
    EXPECT_EQ(occurrences(bt_calls(), "call: cancel_discovery"), 10u) << "each new device ends the discovery";
    EXPECT_EQ(occurrences(bt_calls(), "report: discovery stopped"), 1u) << "after the burst";
}

}  // namespace

namespace {

// Automatic runs and what outlasts a case, on a clock 5 times faster (real
// time where the operator must act within a background discovery's 20 seconds).
// Not faster: the Wi-Fi library gives the supplicant 20 s to come up and 2 s
// to take the event connection, which at 10 times faster a loaded machine's
// supplicant misses.
class WirelessRuns : public Wireless {
protected:
    WirelessRuns() : Wireless("5") {}
    explicit WirelessRuns(const char* scale) : Wireless(scale) {}
    bool wifi_scanned() const { return occurrences(supplicant(), "IFNAME=wlan0 SCAN_RESULTS") > 0; }
    bool bt_done() const { return occurrences(bt_calls(), "call: cleanup") > 0; }
};

TEST_F(WirelessRuns, BoardRunJudgesTheBackgroundItemsAndClosesWifi) {
    enable_only({kBt, kWifi, kLed});
    ASSERT_NO_FATAL_FAILURE(start());
    choose(1, 0);  // board auto test: the LED case waits while the pre-tests run
    ASSERT_TRUE(wait_until([&] { return wifi_scanned() && bt_done(); }, 30000)) << "both pre-tests ran";
    EXPECT_EQ(driver(), (Lines{"load"})) << "Wi-Fi stays open during the run";
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key"));
    key(114);  // the LED passes
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", 2, 60000)) << "the retest question";
    EXPECT_EQ(count("PCBA_auto_all_test: mmitest break, id=21"), 1u);
    EXPECT_EQ(count("PCBA_auto_all_test: mmitest break, id=22"), 1u);
    EXPECT_TRUE(row_has(screen(), 3, kGreen)) << " test wifi: success";
    EXPECT_TRUE(row_has(screen(), 4, kGreen)) << " test bluetooth: success";
    save_screen("wireless-background");
    EXPECT_EQ(driver(), (Lines{"load", "unload"})) << "closed at the run's end";
    EXPECT_TRUE(supplicant_stops());
    key(116);  // back: no retest
    ASSERT_TRUE(result_is(kLed, 1));
    EXPECT_EQ(result(kWifi), 1);
    EXPECT_EQ(result(kBt), 1);
    EXPECT_EQ(count("mmitest select menu = <> test wifi>"), 0u) << "the interactive cases were not run";

    // The next discovery starts from an empty list: the run's device does not count.
    act({"bt", "devices", "none"});
    ASSERT_TRUE(logged("mmitest uishow menu_change", 2, 60000)) << "the root menu again";
    run_board_case(1);  // the board menu lists the LED, bluetooth and wifi
    EXPECT_TRUE(result_is(kBt, 2));
}

TEST_F(WirelessRuns, ALateAdapterReportDoesNotCountForTheNextDiscovery) {
    // The adapter answers after both 3-second waits, while the stack is cleaned up.
    act({"bt", "state-delay", "7000"});
    ASSERT_NO_FATAL_FAILURE(start());
    run_board_case(kBtItem);
    ASSERT_TRUE(result_is(kBt, 2));
    EXPECT_EQ(count("the adapter did not come on within 3 s"), 1u);
    const Lines first = bt_calls();
    ASSERT_EQ(first.size(), 9u);
    EXPECT_EQ(Lines(first.end() - 3, first.end()),
              (Lines{"call: cleanup", "report: adapter on", "call: set_adapter_property 7 2"}))
        << "reported during the cleanup";

    // A radio that never answers now: the stale report must not start a discovery.
    act({"bt", "state-delay", "50"});
    act({"bt", "power", "never"});
    ASSERT_TRUE(logged("mmitest uishow menu_change", 3, 60000)) << "the board menu again, the case highlighted";
    key(115);
    ASSERT_TRUE(wait_until([&] { return count("the adapter did not come on within 3 s") == 2; }, 30000));
    const Lines all = bt_calls();
    const Lines second(all.begin() + static_cast<long>(first.size()), all.end());
    EXPECT_EQ(occurrences(second, "call: enable normal"), 1u) << "enabled again: the old stack ended off";
    EXPECT_EQ(occurrences(second, "call: start_discovery"), 0u);
}

class WirelessAbort : public WirelessRuns {
protected:
    WirelessAbort() : WirelessRuns("1") {}
};

TEST_F(WirelessAbort, AnAbortedRunClosesWifiAndTheBluetoothCaseLeavesTheBackgroundAlone) {
    enable_only({kBt, kWifi, kLed});
    act({"bt", "devices", "none"});
    act({"bt", "discovery", "endless"});  // the pre-test's discovery lasts its 20 s
    ASSERT_NO_FATAL_FAILURE(start());
    choose(1, 0);
    ASSERT_TRUE(wait_until([&] { return wifi_scanned() && occurrences(bt_calls(), "call: start_discovery") > 0; }, 30000));
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key"));
    key(115);  // volume-up: the run is aborted
    ASSERT_TRUE(result_is(kLed, 0, 15000));
    ASSERT_TRUE(wait_until([&] { return driver() == Lines{"load", "unload"}; }, 60000)) << "Wi-Fi closed by the abort";
    EXPECT_TRUE(supplicant_stops());

    // The background discovery still runs: the case shows so and records nothing.
    ASSERT_TRUE(logged("mmitest uishow menu_change", 2));
    run_board_case(1);  // bluetooth, after the LED
    ASSERT_TRUE(logged("mmitest select menu = <> test bluetooth>"));
    ASSERT_TRUE(logged("show_pcba_test_menu: mmitest result=", 1, 60000));
    EXPECT_EQ(count("show_pcba_test_menu: mmitest result=0"), 1u) << "no verdict";
    EXPECT_FALSE(bt_done()) << "still discovering when the case looked";
    EXPECT_EQ(occurrences(bt_calls(), "call: init"), 1u) << "no second stack";
    ASSERT_TRUE(wait_until([&] { return bt_done(); }, 30000));
    EXPECT_EQ(count("discovery did not stop within 20 s"), 1u);
    EXPECT_EQ(result(kBt), 0);
}

}  // namespace
