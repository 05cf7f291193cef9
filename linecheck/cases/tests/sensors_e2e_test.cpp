// The accelerometer, light/proximity and fingerprint cases as an operator
// runs them: linecheck on a simulated phone, the sensors' input devices
// driven with devsim events and key, judged by the result files, the log and
// the sensors module's record of what it was asked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include <string>
#include <vector>

#include "case_phone.h"
#include "sim/hw_sim.h"
#include "testsupport/phone.h"
#include "testsupport/testsupport.h"

namespace {

using namespace case_phone;
using testsupport::wait_until;

class SensorCases : public CasePhone {
protected:
    std::vector<std::string> record(const char* model) const {
        return lines_of(std::string("/sim/") + model + "/requests");
    }
    void accelerometer(int x, int y, int z) const {
        act({"events", "event3", "EV_ABS", "0", std::to_string(x), "EV_ABS", "1", std::to_string(y), "EV_ABS", "2",
             std::to_string(z), "EV_SYN", "SYN_REPORT", "0"});
    }
    void abs_event(const char* node, int code, int value) const {
        act({"events", node, "EV_ABS", std::to_string(code), std::to_string(value), "EV_SYN", "SYN_REPORT", "0"});
    }
    // The n-th case run has its input device open.
    void device_open(const std::string& name, size_t n) const {
        ASSERT_TRUE(logged("get_sensor_name: /dev/input/" + name, n)) << name << " open for run " << n;
    }
};

// What every run of the accelerometer and light cases asks of the module:
// each sensor on at a 1 ms delay, and off again after.
const std::vector<std::string> kSwitchedOnAndOff = {
    "activate accelerometer 1", "delay accelerometer 1000000", "activate light 1", "delay light 1000000",
    "activate proximity 1",     "delay proximity 1000000",     "activate fingerprint 1", "delay fingerprint 1000000",
    "activate accelerometer 0", "activate light 0",           "activate proximity 0", "activate fingerprint 0",
};

TEST_F(SensorCases, TheAccelerometersWindowThroughItsInputDevice) {
    enable_only({38});
    ASSERT_NO_FATAL_FAILURE(start({"DEVSIM_TIME_SCALE=20"}));  // a failing run's 20 s last 1 s
    const struct {
        int x;
        int verdict;
    } cases[] = {{174, 2}, {175, 1}, {1873, 1}, {1874, 2}, {-175, 1}, {-174, 2}, {200000, 1}, {-200000, 2}};
    size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        n++;
        if (n == 1) {
            run_case(2, 0);  // board single test item, "> test gsensor"
        } else {
            ASSERT_TRUE(logged("mmitest uishow menu_change", n + 1));
            key(115);  // the same item again
        }
        ASSERT_NO_FATAL_FAILURE(device_open("event3 is tq7710", n));
        // Y and Z pass (each run other values: the input core drops repeated ones).
        accelerometer(c.x, 1000 + static_cast<int>(n), -1000 - static_cast<int>(n));
        ASSERT_TRUE(logged("mmitest result=", n, 20000));
        EXPECT_TRUE(result_is(kBoardFile, 38, c.verdict));
        EXPECT_EQ(count("test_gsensor_start: mmitest casetime gsensor is"), n);
    }
    const double failing = log_time("x=174 ") - log_time("gsensor test begins");
    EXPECT_GE(failing, 20.0) << "a reading outside the window fails after 20 s";
    std::vector<std::string> want = {"open poll"};  // at the program's start
    for (size_t i = 0; i < n; i++) want.insert(want.end(), kSwitchedOnAndOff.begin(), kSwitchedOnAndOff.end());
    EXPECT_EQ(record(sim::kSensorsModel), want);
    EXPECT_EQ(root.read("/sim/tq7710/ftflag"), "1") << "the driver's factory-test request";
}

TEST_F(SensorCases, TheAccelerometerScreenMarksEachAxis) {
    enable_only({38});
    ASSERT_NO_FATAL_FAILURE(start());
    run_case(2, 0);
    ASSERT_NO_FATAL_FAILURE(device_open("event3 is tq7710", 1));
    // Rows 8, 9 and 10 hold "X axis:", "Y axis:" and "Z axis:", their "pass!" at column 7.
    constexpr int kPassX = 7 * 18;
    act({"events", "event3", "EV_ABS", "0", "980", "EV_ABS", "1", "20", "EV_SYN", "SYN_REPORT", "0"});
    ASSERT_TRUE(wait_until([&] { return row_has(screen(), 8, kGreen, nullptr, kPassX); })) << "X passed";
    save_screen("gsensor");
    act({"events", "event3", "EV_ABS", "1", "-990", "EV_ABS", "2", "15000", "EV_SYN", "SYN_REPORT", "0"});
    ASSERT_TRUE(wait_until([&] { return row_has(screen(), 9, kGreen, nullptr, kPassX); })) << "Y passed";
    const sim::Picture p = screen();
    EXPECT_FALSE(row_has(p, 10, kGreen, nullptr, kPassX)) << "15000 is read as 15: Z has not passed";
    EXPECT_EQ(count("mmitest result="), 0u);
    abs_event("event3", 2, 1010);
    EXPECT_TRUE(result_is(kBoardFile, 38, 1));
}

TEST_F(SensorCases, LightAndProximityPassOnTwoChangesOfEach) {
    enable_only({35});
    ASSERT_NO_FATAL_FAILURE(start());
    run_case(2, 0);  // "> test lsensor"
    ASSERT_NO_FATAL_FAILURE(device_open("event5 is sim-lightsensor", 1));
    abs_event("event5", 40, 10);  // the first value differs from the start value 0
    abs_event("event4", 25, 5);   // far (the driver's first report: 0 would be no change)
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key"));
    ASSERT_TRUE(wait_until([&] { return row_has(screen(), 6, kRed) && row_has(screen(), 7, kRed); }));
    save_screen("lsensor");
    abs_event("event5", 40, 20);
    abs_event("event4", 25, 0);  // near
    EXPECT_TRUE(result_is(kBoardFile, 35, 1)) << "the worker passes without a key";
    EXPECT_EQ(count("ui_handle_button: mmitest key="), 1u) << "the worker's pass alone";

    ASSERT_TRUE(logged("mmitest uishow menu_change", 3));
    key(115);  // again: one light value only
    ASSERT_NO_FATAL_FAILURE(device_open("event5 is sim-lightsensor", 2));
    abs_event("event5", 40, 30);
    abs_event("event4", 25, 5);
    abs_event("event4", 25, 0);
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", 2));
    key(116);  // the operator's fail
    EXPECT_TRUE(result_is(kBoardFile, 35, 2));
    // The case opens the module again: its new poll device replaces the first.
    std::vector<std::string> want = {"open poll"};
    for (int run = 0; run < 2; run++) {
        want.insert(want.end(), {"open poll", "close"});
        want.insert(want.end(), kSwitchedOnAndOff.begin(), kSwitchedOnAndOff.end());
    }
    EXPECT_EQ(record(sim::kSensorsModel), want);
}

// A two-axis accelerometer and no light sensor on the board: Z and the light
// part pass by themselves, and their lines are not shown.
TEST_F(SensorCases, WhatTheBoardFileLeavesOutDoesNotBlockAPass) {
    std::string conf = root.read("/system/etc/PCBA.conf");
    conf.replace(conf.find("sensor\tAxis\t3"), 13, "sensor\tAxis\t2");
    conf.erase(conf.find("sensor\tLux\t"), strlen("sensor\tLux\tsim-lightsensor\n"));
    root.write("/system/etc/PCBA.conf", conf);
    enable_only({38, 35});
    ASSERT_NO_FATAL_FAILURE(start());
    run_case(2, 0);  // "> test gsensor"
    ASSERT_NO_FATAL_FAILURE(device_open("event3 is tq7710", 1));
    ASSERT_TRUE(wait_until([&] { return row_has(screen(), 9, kGreen); })) << "Y axis:";
    EXPECT_FALSE(row_has(screen(), 10, kGreen)) << "no Z axis line";
    act({"events", "event3", "EV_ABS", "0", "500", "EV_ABS", "1", "-600", "EV_SYN", "SYN_REPORT", "0"});
    EXPECT_TRUE(result_is(kBoardFile, 38, 1)) << "X and Y alone";
    ASSERT_TRUE(logged("mmitest uishow menu_change", 3));
    key(114);
    key(115);  // "> test lsensor"
    ASSERT_NO_FATAL_FAILURE(device_open("event4 is sim-proximity", 1));
    abs_event("event4", 25, 5);
    ASSERT_TRUE(wait_until([&] { return row_has(screen(), 6, kRed); }));
    EXPECT_FALSE(row_has(screen(), 7, kRed)) << "no Lux line";
    abs_event("event4", 25, 0);
    EXPECT_TRUE(result_is(kBoardFile, 35, 1)) << "the proximity part alone";
    EXPECT_EQ(count("get_sensor_name: /dev/input/event5"), 0u) << "no light device opened";
}

TEST_F(SensorCases, FingerprintPassesOnAFingerAndTheOperatorFailsIt) {
    enable_only({41});
    ASSERT_NO_FATAL_FAILURE(start());
    run_case(2, 0);  // "> test fingerprint sensor"
    ASSERT_NO_FATAL_FAILURE(device_open("event6 is sim-fingerprint", 1));
    act({"key", "68"});
    ASSERT_TRUE(wait_until([&] { return row_has(screen(), 9, kGreen); })) << "test success! two rows below";
    save_screen("fingerprint");
    EXPECT_TRUE(result_is(kBoardFile, 41, 1));
    ASSERT_TRUE(logged("mmitest uishow menu_change", 3));
    key(115);
    ASSERT_NO_FATAL_FAILURE(device_open("event6 is sim-fingerprint", 2));
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", 2));
    key(116);  // no finger: the operator's fail
    EXPECT_TRUE(result_is(kBoardFile, 41, 2));
    EXPECT_EQ(record(sim::kSensorsModel), std::vector<std::string>{"open poll"}) << "the case switches no sensor";
}

TEST_F(SensorCases, ASensorThatDoesNotSwitchOnIsLoggedAndTheOthersGoOn) {
    enable_only({38});
    act({"sensors", "fail", "light"});
    ASSERT_NO_FATAL_FAILURE(start());
    run_case(2, 0);
    ASSERT_NO_FATAL_FAILURE(device_open("event3 is tq7710", 1));
    accelerometer(1000, 1000, 1000);
    EXPECT_TRUE(result_is(kBoardFile, 38, 1));
    EXPECT_EQ(count("activate_sensors: mmitest activate sim light sensor on failed (Input/output error)"), 1u);
    const auto asked = record(sim::kSensorsModel);
    ASSERT_GE(asked.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(asked.begin() + 1, asked.begin() + 6),
              (std::vector<std::string>{"activate accelerometer 1", "delay accelerometer 1000000",
                                        "activate light 1 failed", "activate proximity 1", "delay proximity 1000000"}))
        << "no delay for the sensor that failed";
}

TEST_F(SensorCases, WithoutTheModuleTheCasesStillReadTheirDevices) {
    ASSERT_EQ(unlink(root.at(std::string("/system/lib/hw/") + sim::kSensorsLibrary).c_str()), 0);
    enable_only({38});
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(logged("sensor_start: mmitest hw_get_module() failed (No such file or directory)"));
    run_case(2, 0);
    ASSERT_NO_FATAL_FAILURE(device_open("event3 is tq7710", 1));
    accelerometer(1000, 1000, 1000);
    EXPECT_TRUE(result_is(kBoardFile, 38, 1));
    EXPECT_TRUE(record(sim::kSensorsModel).empty()) << "nothing was asked of a module that is not there";
}

}  // namespace
