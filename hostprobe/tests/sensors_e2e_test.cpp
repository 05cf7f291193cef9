// Commands 18 (charger) and 21 (sensors) from the PC side, through the
// engineering service of a booted phone with hostprobe started: the answers
// against the charging switch's writes, the sensors module's records, the
// sensor chips' enable records and the screen.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <string>
#include <vector>

#include "hostprobe_phone.h"
#include "sim/engsvc.h"

namespace {

using hostprobe_test::kBlue;
using hostprobe_test::kGreen;
using testsupport::wait_until;

const char kStopCharge[] = "/sys/class/power_supply/battery/stop_charge";
const std::string kCharge("0\0", 2), kStop("1\0", 2);
constexpr int kResultRow = 12;  // the accelerometer check's verdict line

using V = std::vector<std::string>;

class SensorsPhone : public hostprobe_test::ProbePhone {
protected:
    // The lines a model wrote to its record `path` since the last look at it.
    V new_lines(const std::string& path) {
        const std::string text = root.read(path);
        V lines;
        size_t& seen = seen_[path];
        for (size_t at = seen; at < text.size();) {
            const size_t nl = text.find('\n', at);
            lines.push_back(text.substr(at, nl - at));
            at = nl == std::string::npos ? text.size() : nl + 1;
        }
        seen = text.size();
        return lines;
    }
    std::string bytes(const sim::EngAnswer& a) const { return a.data; }

    std::map<std::string, size_t> seen_;
};

TEST_F(SensorsPhone, ChargerCommandsSwitchChargingAndJudgeTheCurrent) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(ask(18, {3}).result, 0);
    EXPECT_EQ(ask(18, {1}).result, 0);
    EXPECT_EQ(values(kStopCharge), (V{kStop, kCharge})) << "the digit and its zero byte";
    EXPECT_EQ(ask(18, {7}).result, 0) << "another selector does nothing";
    EXPECT_EQ(values(kStopCharge).size(), 2u);

    const struct {
        const char* what;
        const char *ma, *fgu;
        int result;
    } cases[] = {
        {"51 mA charges", "51", "450", 0},
        {"50 mA and a fuel gauge at 0 fail", "50", "0", -1},
        {"50 mA, the fuel gauge charging decides", "50", "1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        act({"battery", "current", c.ma, "fgu", c.fgu});
        EXPECT_EQ(ask(18, {2}).result, c.result);
    }
    EXPECT_TRUE(logged("batGetRealTimeCurrent(): curr = 1020,num = 20")) << "twenty samples of 51 mA";

    // Stopped, the battery reads "discharging" and the fuel gauge its feeding current.
    act({"battery", "current", "500", "fgu", "450"});
    EXPECT_EQ(ask(18, {3}).result, 0);
    EXPECT_EQ(ask(18, {2}).result, -1);
    EXPECT_EQ(ask(18, {1}).result, 0);
    EXPECT_EQ(ask(18, {2}).result, 0);
    EXPECT_EQ(values(kStopCharge), (V{kStop, kCharge, kStop, kCharge}));
}

TEST_F(SensorsPhone, SensorCommandActivatesTheFirstSensorOfEachType) {
    ASSERT_NO_FATAL_FAILURE(start());
    const char* const names[12] = {nullptr, "accelerometer", nullptr, nullptr, nullptr, "light",
                                   nullptr, nullptr, "proximity", nullptr, nullptr, nullptr};
    for (uint8_t type = 1; type <= 11; type++) {
        SCOPED_TRACE("type " + std::to_string(type));
        const sim::EngAnswer a = ask(21, {type});
        ASSERT_EQ(a.result, 1);
        const char* name = names[type];
        EXPECT_EQ(bytes(a), std::string(1, name ? '\0' : '\1'));
        const V expected = name ? V{"open poll", std::string("activate ") + name + " 1",
                                    std::string("activate ") + name + " 0", "close"}
                                : V{"open poll", "close"};
        EXPECT_EQ(new_lines("/sim/sensors/requests"), expected) << "the module is opened and closed each time";
    }

    act({"sensors", "fail", "light"});
    EXPECT_EQ(bytes(ask(21, {5})), std::string(1, '\1'));
    EXPECT_EQ(new_lines("/sim/sensors/requests"), (V{"open poll", "activate light 1 failed", "activate light 0 failed", "close"}));
    act({"sensors", "fail", "poll"});
    EXPECT_EQ(bytes(ask(21, {1})), std::string(1, '\1'));
    EXPECT_EQ(new_lines("/sim/sensors/requests"), V{"open poll failed"});

    for (uint8_t sel : {0, 12, 31}) EXPECT_EQ(ask(21, {sel}).result, -1) << "selector " << int(sel);
}

// A sensor the poll device refuses is switched off and on again on the sensor
// service's queue when the phone has the service.
TEST_F(SensorsPhone, SensorServiceEnablesWhatThePollDeviceRefuses) {
    ASSERT_NO_FATAL_FAILURE(start());
    act({"sensors", "fail", "light"});
    const struct {
        const char* what;
        const char* service;
        char answer;
        V queue;
    } cases[] = {
        {"no service: the poll device's failure stands", "off", '\1', {}},
        {"the queue enables it", "on", '\0', {"queue disable light", "queue enable light"}},
        {"the queue's enable fails too", "fail", '\1', {"queue disable light failed", "queue enable light failed"}},
    };
    size_t with_service = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        act({"sensors", "service", c.service});
        if (c.service != std::string("off")) with_service++;
        EXPECT_EQ(bytes(ask(21, {5})), std::string(1, c.answer));
        V expected{"open poll", "activate light 1 failed", "activate light 0 failed"};
        expected.insert(expected.end(), c.queue.begin(), c.queue.end());
        expected.push_back("close");
        EXPECT_EQ(new_lines("/sim/sensors/requests"), expected);
        EXPECT_EQ(count("sensorOpen(): sensorservice exist."), with_service);
    }
    // A sensor the poll device enables does not reach the queue.
    act({"sensors", "service", "on"});
    EXPECT_EQ(bytes(ask(21, {1})), std::string(1, '\0'));
    EXPECT_EQ(new_lines("/sim/sensors/requests"),
              (V{"open poll", "activate accelerometer 1", "activate accelerometer 0", "close"}));
}

TEST_F(SensorsPhone, AccelerometerCheckNeedsOneGOnEveryAxis) {
    // The check's own time-out (19 s after its page is drawn) must come before
    // the 20 s key wait ends: at 20 times faster that margin is 50 ms of real
    // time, less than drawing the page takes on a loaded machine.
    ASSERT_NO_FATAL_FAILURE(start(4));
    const struct {
        const char* what;
        const char* sample;
        uint8_t answer, stored;
        bool z_passes;
    } cases[] = {
        {"1000 counts each way pass", "1000 -1000 1000\n", 0, 0, true},
        {"70 counts on Z time out", "1000 -1000 70\n", 1, 1, false},
    };
    size_t runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runs++;
        act({"state", "lis3dh", "samples", c.sample});
        act({"state", "lis3dh", "sample_pos", "0"});
        const sim::EngAnswer a = ask(21, {32, 1});
        ASSERT_EQ(a.result, 1);
        EXPECT_EQ(bytes(a), std::string(1, static_cast<char>(c.answer)));
        EXPECT_EQ(new_lines("/sim/lis3dh/requests"), (V{"enable 1", "enable 0"}));
        EXPECT_EQ(count("[gsensor_thread] x_pass"), runs);
        EXPECT_EQ(count("[gsensor_thread] y_pass"), runs);
        EXPECT_EQ(count("[gsensor_thread] z_pass"), c.z_passes ? runs : runs - 1);
        EXPECT_TRUE(row_shows(screen(), kResultRow, c.z_passes ? kGreen : kBlue)) << "passed, or the time-out";
        EXPECT_EQ(bytes(ask(3, {28})), std::string(1, static_cast<char>(c.stored))) << "the stored verdict";
    }
    // Without the chip the check fails and says so.
    act({"state", "lis3dh", "fail", "enable"});
    EXPECT_EQ(bytes(ask(21, {32, 1})), std::string(1, '\1'));
    EXPECT_TRUE(logged("Set G-sensor enable error: Input/output error"));
}

TEST_F(SensorsPhone, LightProximityCheckPassesOnTwoChangesOfEach) {
    act({"input", "add", "name alps_pxy", "id 0x18 0 0 1", "abs 25 0 5", "abs 40 0 65535"});
    // Slower clocks: the test's events come within the check's 20 s.
    ASSERT_NO_FATAL_FAILURE(start(4));
    auto pending = std::async(std::launch::async, [] { return ask(21, {32, 2}); });
    ASSERT_TRUE(wait_until([&] { return root.read("/sim/ltr558/requests").find("proximity 1") != std::string::npos; }))
        << "the chip enabled";
    // Far, then near (the input core passes changes only: the axis starts at 0).
    for (const char* v : {"5", "0"}) act({"events", "alps_pxy", "EV_ABS", "25", v, "EV_SYN", "0", "0"});
    for (const char* v : {"100", "200"}) act({"events", "alps_pxy", "EV_ABS", "40", v, "EV_SYN", "0", "0"});
    const sim::EngAnswer a = pending.get();
    ASSERT_EQ(a.result, 1);
    EXPECT_EQ(bytes(a), std::string(1, '\0'));
    EXPECT_TRUE(logged("hostprobe   light_pass=1,proximity_modifies=2"));
    EXPECT_EQ(new_lines("/sim/ltr558/requests"), (V{"light 1", "proximity 1", "light 0", "proximity 0"}));
    EXPECT_EQ(bytes(ask(3, {32})), std::string(1, '\0'));

    // No change: the check times out and fails.
    EXPECT_EQ(bytes(ask(21, {32, 2})), std::string(1, '\1'));
    EXPECT_EQ(bytes(ask(3, {32})), std::string(1, '\1'));
}

}  // namespace
