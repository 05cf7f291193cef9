// The charger and real-time clock cases as an operator runs them: linecheck on
// a simulated phone whose power supply devsim charger / battery set, judged by
// the result file, the charging switch's write records, the log and the screen.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "case_phone.h"
#include "sim/power_model.h"
#include "testsupport/phone.h"
#include "testsupport/testsupport.h"

namespace {

using namespace case_phone;
using testsupport::wait_until;

const std::string kOn("0\0", 2);

class PowerCases : public CasePhone {
protected:
    // The case of the board menu chosen for its n-th run (the menu comes back to it).
    void charge_case(size_t n) {
        if (n == 1) return run_case(2, 0);
        ASSERT_TRUE(logged("mmitest uishow menu_change", n + 1));
        key(115);
    }
    std::string last_switch_write() const {
        const auto w = node_writes(sim::kPowerStopCharge);
        return w.empty() ? "none" : w.back().value;
    }
};

TEST_F(PowerCases, TheChargingCurrentPassesFrom200mAAndAFullBatteryIsNamed) {
    enable_only({16});
    act({"battery", "noise", "300"});  // a plain mean of the reads would be 30 mA high
    ASSERT_NO_FATAL_FAILURE(start());
    const struct {
        const char* what;
        const char *ma, *mv;
        int verdict;
        int verdict_row;  // row 7 the message about a full battery, when shown
        const char* shot;
    } cases[] = {
        {"200 mA", "200", "3800", 1, 7, "charge-pass"},
        {"199 mA", "199", "4149", 2, 7, nullptr},
        {"199 mA at 4.15 V", "199", "4150", 2, 8, "charge-full-battery"},
    };
    size_t n = 0;
    std::map<std::string, size_t> runs;  // of each current
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        n++;
        act({"battery", "current", c.ma, "voltage", c.mv});
        ASSERT_NO_FATAL_FAILURE(charge_case(n));
        const Rgb colour = c.verdict == 1 ? kGreen : kRed;
        ASSERT_TRUE(wait_until([&] { return row_has(screen(), c.verdict_row, colour); })) << "the verdict";
        const sim::Picture p = screen();
        EXPECT_TRUE(row_has(p, 3, kGreen)) << "charging now ...";
        EXPECT_TRUE(row_has(p, 6, kWhite)) << "the charging current";
        if (c.verdict_row == 8) {
            EXPECT_TRUE(row_has(p, 7, kRed)) << "please insert unfull battery for test";
        }
        EXPECT_FALSE(row_has(p, c.verdict_row + 1, kRed)) << "nothing below the verdict";
        if (c.shot) save_screen(c.shot, &p);
        EXPECT_TRUE(result_is(kBoardFile, 16, c.verdict));
        EXPECT_EQ(count(std::string("measure_current: charging current ") + c.ma + " mA"), ++runs[c.ma])
            << "exact through the noise";
        ASSERT_TRUE(logged("mmitest result=", n));
        EXPECT_EQ(last_switch_write(), kOn) << "charging switched on again after the case";
    }
}

TEST_F(PowerCases, WithoutAChargerPassIsIgnoredUntilOneIsPlugged) {
    enable_only({16});
    act({"charger", "none"});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(charge_case(1));
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key"));
    ASSERT_TRUE(wait_until([&] { return row_has(screen(), 3, kRed) && row_has(screen(), 2, kWhite); }))
        << "the battery voltage and not charging now";
    save_screen("charge-not-charging");
    key(114);  // pass, ignored while no charger is online
    key(116);  // fail
    EXPECT_TRUE(result_is(kBoardFile, 16, 2)) << "the pass key did not end the case";
    ASSERT_TRUE(logged("mmitest result=2"));
    EXPECT_EQ(last_switch_write(), kOn) << "charging on after a case the operator failed";

    ASSERT_NO_FATAL_FAILURE(charge_case(2));
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", 2));
    ASSERT_TRUE(wait_until([&] { return row_has(screen(), 3, kRed); }));
    act({"charger", "ac"});
    EXPECT_TRUE(result_is(kBoardFile, 16, 1)) << "plugged in, the case passes by itself";
    EXPECT_EQ(count("measure_current: charging current 500 mA"), 1u);
    ASSERT_TRUE(logged("mmitest result=1"));
    EXPECT_EQ(last_switch_write(), kOn);
}

TEST_F(PowerCases, TheClockCountsThreeSecondsOnThePhone) {
    enable_only({24});
    ASSERT_NO_FATAL_FAILURE(start());
    run_case(2, 0);
    ASSERT_TRUE(wait_until([&] { return row_has(screen(), 3, kGreen); })) << "the date and the time";
    ASSERT_TRUE(wait_until([&] { return row_has(screen(), 4, kGreen); })) << "test success!";
    save_screen("rtc");
    EXPECT_TRUE(result_is(kBoardFile, 24, 1));
    EXPECT_TRUE(logged("test_rtc_start: three seconds took"));
}

}  // namespace
