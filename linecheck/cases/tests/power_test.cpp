// The charger and real-time clock cases in-process on a simulated screen: the
// charging current's mean, the charger case's verdicts against the
// power-supply model's nodes in a temporary root (the preload library lets
// the model show their values and records the charging switch's writes), and
// the clock case's window on a clock of the test's own.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <stdlib.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "linecheck/result.h"
#include "node_history.h"
#include "power.h"
#include "case_screen.h"
#include "screen_fixture.h"
#include "sim/model.h"
#include "sim/power_model.h"
#include "toolkit/ui.h"

namespace {

// Fifty reads in a shuffled order.
std::vector<int> shuffled(std::vector<int> v) {
    // The fixed seed gives the same order on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::shuffle(v.begin(), v.end(), rng);
    return v;
}

// The three groups add up to 30 + 10 + 10 = 50 reads, the number that charge_middle_mean takes.
// Where low or high equals value, that side has no outliers.
std::vector<int> with_outliers(int value, int low, int high) {
    std::vector<int> v(30, value);
    v.insert(v.end(), 10, low);
    v.insert(v.end(), 10, high);
    return shuffled(v);
}

TEST(ChargeMean, IsTheIntegerMeanOfTheMiddleThirtySortedReads) {
    std::vector<int> ramp(CHARGE_SAMPLES);
    // With 50 samples this is 0..49. Without the ten at each end, 10..39 remain: their sum is 735,
    // and 735 / 30 = 24 in integers.
    std::iota(ramp.begin(), ramp.end(), 0);
    const struct {
        const char* what;
        std::vector<int> reads;
        int want;
    } cases[] = {
        {"the ten lowest and ten highest are left out", with_outliers(200, -5000, 9000), 200},
        {"outliers on one side only", with_outliers(199, 199, 4000), 199},
        {"0..49 shuffled: 10..39, whose mean 24.5 is cut to 24", shuffled(ramp), 24},
    };
    for (const auto& c : cases) {
        // The table's rows are const, so the function gets a writable copy.
        std::vector<int> reads = c.reads;
        // charge_middle_mean gets a bare pointer and no length, so a list of the wrong size must
        // stop the test before the call.
        ASSERT_EQ(reads.size(), static_cast<size_t>(CHARGE_SAMPLES));
        EXPECT_EQ(charge_middle_mean(reads.data()), c.want) << c.what;
    }
}

class Power : public case_screen::CaseScreen {
protected:
    void SetUp() override {
        CaseScreen::SetUp();
        // The base class has set up its part by now. The power model's nodes and the record of the
        // switch's writes come on top of it.
        ASSERT_EQ(sim::power_sync(), 0);
        ASSERT_EQ(simnodes::register_node(sim::kPowerStopCharge, sim::kPowerWrites, "power_test"), 0);
    }
    void TearDown() override {
        // The clock test points rtc_clock at its fake. Putting the saved pointer back here keeps
        // the fake out of later tests, even when an assertion ended the test early.
        rtc_clock = saved_clock_;
        CaseScreen::TearDown();
    }
    // A failed assertion in here returns from this helper only: the test is marked as failed but
    // runs on.
    static void set(const char* key, const std::string& value) { ASSERT_TRUE(sim::state_set(sim::kPowerModel, key, value)); }
    // The values written into the charging switch, in order.
    static std::vector<std::string> switch_writes() {
        std::vector<std::string> out;
        // The history covers the whole test, so a caller that wants one run's writes must leave
        // out the earlier ones.
        for (const simnodes::Write& w : simnodes::history(sim::kPowerWrites, sim::kPowerStopCharge)) out.push_back(w.value);
        return out;
    }

    // Initialized when the fixture is constructed, which is before the test body can replace the
    // clock.
    const rtc_clock_ops* saved_clock_ = rtc_clock;
};

// The length is given because each written value includes its terminating zero byte; built from
// the literal alone, the string would end before it and never equal a recorded write.
const std::string kOn("0\0", 2), kOff("1\0", 2);

TEST_F(Power, TheChargingCurrentIsExactThroughTheReadsNoise) {
    set("noise", "300");  // a plain mean of 50 reads would be 30 mA too high
    for (int ma : {200, 199}) {
        set("current", std::to_string(ma));
        EXPECT_EQ(charge_get_chrcur(), ma);
    }
}

struct ChargeCase {
    const char* what;
    // Only what differs from the model's fallback values.
    std::vector<std::pair<const char*, const char*>> state;
    int verdict;
    std::vector<std::string> writes;  // into the charging switch
    bool operator_fails = false;      // the operator's fail key once the case waits
};

TEST_F(Power, TheChargerCaseJudgesTheCurrentOrTheExternalIcsFuelGauge) {
    // The gauge's rows sit on two limits. At -40 mA the case passes at once; at -41 it compares
    // with charging off, which adds one more off and on to the writes. The drop must exceed 300
    // mA: -41 - (-400) = 359 passes, -41 - (-341) = 300 fails.
    const ChargeCase cases[] = {
        {"200 mA passes", {{"current", "200"}, {"noise", "300"}}, 1, {kOn, kOff, kOn}},
        {"199 mA fails", {{"current", "199"}, {"noise", "300"}}, 2, {kOn, kOff, kOn}},
        {"external IC at -40 mA passes at once", {{"ext-ic", "1"}, {"fgu", "-40"}}, 1, {kOn, kOff, kOn}},
        {"external IC at -41 mA, 359 mA less when off: compared, passes",
         {{"ext-ic", "1"}, {"fgu", "-41"}, {"fgu-stopped", "-400"}},
         1,
         {kOn, kOff, kOn, kOff, kOn}},
        {"external IC at -41 mA, exactly 300 mA less when off: compared, fails",
         {{"ext-ic", "1"}, {"fgu", "-41"}, {"fgu-stopped", "-341"}},
         2,
         {kOn, kOff, kOn, kOff, kOn}},
        {"no charger: the operator's fail ends it, charging on after", {{"charger", "none"}}, 2, {kOn}, true},
    };
    for (const ChargeCase& c : cases) {
        // All keys go back to their fallbacks first, or a row would inherit the external IC or the
        // missing charger from the one before.
        for (const sim::PowerKey& k : sim::kPowerKeys) set(k.key, k.fallback);
        for (const auto& [key, value] : c.state) set(key, value);
        testsupport::LogCapture log;
        const size_t before = switch_writes().size();
        // test_charge_start blocks this thread while it waits, so the key has to come from another
        // one.
        std::thread operator_([&] {
            if (!c.operator_fails) return;
            const bool waiting = testsupport::wait_until([&] {
                const auto m = log.messages("FACTORY");
                const bool asked = std::any_of(m.begin(), m.end(), [](const std::string& l) {
                    return l.rfind("ui_handle_button: mmitest waite key", 0) == 0;
                });
                // Both the logged prompt and the blocked pass key are awaited, so that the fail
                // key arrives at a case that is already waiting.
                return asked && pass_blocked == 1;
            });
            // Not an ASSERT: the key must be queued even after a timeout, or the case might never
            // return.
            EXPECT_TRUE(waiting) << c.what;
            ui_queue_key(KEY_POWER);
        });
        EXPECT_EQ(test_charge_start(), c.verdict) << c.what;
        operator_.join();
        std::vector<std::string> writes = switch_writes();
        // Drops the writes of the earlier rows.
        writes.erase(writes.begin(), writes.begin() + static_cast<long>(before));
        EXPECT_EQ(writes, c.writes) << c.what;
        EXPECT_EQ(get_case_result(16)->result, c.verdict) << c.what;
    }
}

// A clock whose seconds change at every look and whose second reading of the
// time of day lies `elapsed` microseconds after the first.
long long fake_elapsed;
int fake_now_calls;
time_t fake_second;
int fake_now(struct timeval* tv) {
    // The first call gives 1000.250000 s. With 2999998 elapsed the second gives 1003.249998 s,
    // whose microsecond part is the smaller one, so the case must subtract whole times and not the
    // parts alone.
    const long long us = 1000LL * 1000000 + 250000 + (fake_now_calls++ == 0 ? 0 : fake_elapsed);
    tv->tv_sec = static_cast<time_t>(us / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(us % 1000000);
    return 0;
}
// Each look sees a new second, so waiting for a change takes no real time.
time_t fake_seconds() { return fake_second++; }
const rtc_clock_ops kFakeClock = {fake_now, fake_seconds};

TEST_F(Power, TheClockPassesFrom2000001To2999998Microseconds) {
    const struct {
        // Both ends of the window are tried from either side, one microsecond apart.
        long long elapsed;
        int verdict;
    } cases[] = {{2000000, 2}, {2000001, 1}, {2999998, 1}, {2999999, 2}};
    rtc_clock = &kFakeClock;
    for (const auto& c : cases) {
        fake_elapsed = c.elapsed;
        // Back to zero for each row, or the first reading would already include the elapsed time.
        fake_now_calls = 0;
        fake_second = 1000;
        EXPECT_EQ(test_rtc_start(), c.verdict) << c.elapsed << " us";
        // Four looks return 1000 to 1003 and leave the counter at 1004.
        EXPECT_EQ(fake_second, 1004) << "three changes after the first look";
        EXPECT_EQ(fake_now_calls, 2);
        EXPECT_EQ(get_case_result(24)->result, c.verdict);
    }
}

}  // namespace
