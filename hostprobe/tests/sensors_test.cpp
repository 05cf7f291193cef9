// The battery layer on a phone tree of plain files: the charger switch's two
// bytes and the charging verdict from the real-time current and the fuel gauge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sensors.h"
#include "sim/model.h"
#include "sim/power_model.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::TempDeviceRoot;

const char kSwitch[] = "/sys/class/power_supply/battery/stop_charge";
const char kCurrent[] = "/sys/class/power_supply/battery/real_time_current";
const char kFgu[] = "/sys/class/power_supply/zelkfgu/fgu_current";

TEST(Battery, ChargerSwitchTakesTheDigitAndItsZero) {
    TempDeviceRoot root;
    EXPECT_EQ(batEnableCharger(0), -1) << "no switch";
    root.write(kSwitch, "");
    EXPECT_EQ(batEnableCharger(0), 0);
    EXPECT_EQ(root.read(kSwitch), std::string("1\0", 2));
    EXPECT_EQ(batEnableCharger(5), 0);
    EXPECT_EQ(root.read(kSwitch), std::string("0\0", 2));
}

// The nodes show the power model's state (the preload library writes it at
// each open, as the driver makes its text); a node the tree lacks stays away.
TEST(Battery, StatusByTheMeanCurrentThenTheFuelGauge) {
    struct Key {
        const char *key, *value;
    };
    const struct {
        const char* what;
        std::vector<Key> state;
        bool current_node, fgu_node;
        int result;
    } cases[] = {
        {"51 mA", {{"current", "51"}, {"fgu", "0"}}, true, true, 0},
        {"50 mA, the gauge not charging", {{"current", "50"}, {"fgu", "0"}}, true, true, -1},
        {"50 mA, the gauge charging", {{"current", "50"}, {"fgu", "1"}}, true, true, 0},
        {"no charger: discharging, the gauge feeding", {{"charger", "none"}}, true, true, -1},
        {"an external charger IC, the gauge charging", {{"ext-ic", "1"}, {"fgu", "120"}}, true, true, 0},
        {"no current node, the gauge charging", {{"fgu", "3"}}, false, true, 0},
        {"no nodes", {}, false, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDeviceRoot root;
        for (const Key& k : c.state) ASSERT_TRUE(sim::state_set(sim::kPowerModel, k.key, k.value));
        if (c.current_node) root.write(kCurrent, "");
        if (c.fgu_node) root.write(kFgu, "");
        EXPECT_EQ(batStatus(), c.result);
    }
}

}  // namespace
