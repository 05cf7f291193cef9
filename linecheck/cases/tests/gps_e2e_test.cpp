// The GPS case and the GPS pre-test of the automatic runs as an operator runs
// them: linecheck on a simulated phone whose GPS module reports the
// satellites of a devsim timeline, judged by the result files, the log and
// the module's record of what it was asked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "case_phone.h"
#include "sim/hw_sim.h"
#include "testsupport/phone.h"
#include "testsupport/testsupport.h"

namespace {

using namespace case_phone;
using testsupport::wait_until;

class GpsCases : public CasePhone {
protected:
    std::vector<std::string> requests() const { return lines_of("/sim/gps/requests"); }
    void timeline(const std::string& line) const { act({"gps", "timeline", line}); }
    // The case of the board menu chosen for its n-th run (the menu comes back to it).
    void gps_case(size_t n) {
        if (n == 1) return run_case(2, 0);
        ASSERT_TRUE(logged("mmitest uishow menu_change", n + 1));
        key(115);
    }
};

TEST_F(GpsCases, FourSatellitesWithOneAbove34Pass) {
    enable_only({23});
    ASSERT_NO_FATAL_FAILURE(start({"DEVSIM_TIME_SCALE=20"}));  // a failing run's 30 s last 1.5 s
    const struct {
        const char* what;
        const char* timeline;
        int verdict;
    } cases[] = {
        {"four, one at 35", "0 1:35 2:30 3:20 4:20", 1},
        {"34 everywhere", "0 1:34 2:34 3:34 4:34 5:34", 2},
        {"three at 40", "0 1:40 2:40 3:40", 2},
        {"34.9 is 34", "0 1:34.9 2:34.9 3:34.9 4:34.9", 2},
        {"found after 5 s", "0 1:20\n5 1:20 2:20 3:20 4:36", 1},
    };
    size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        n++;
        act({"gps", "timeline", c.timeline});
        ASSERT_NO_FATAL_FAILURE(gps_case(n));
        ASSERT_TRUE(logged("mmitest result=", n, 20000));
        EXPECT_TRUE(result_is(kBoardFile, 23, c.verdict));
    }
    // The module was initialised once and started and stopped for every run.
    std::vector<std::string> want = {"open gps", "init"};
    for (size_t i = 0; i < n; i++) want.insert(want.end(), {"start", "stop"});
    EXPECT_EQ(requests(), want);
    EXPECT_NE(root.read("/sys/power/wake_lock").find("gps_native_test"), std::string::npos);
    EXPECT_NE(root.read("/sys/power/wake_unlock").find("gps_native_test"), std::string::npos);
    const double failing = log_time("mmitest result=2") - log_time("select menu = <> test gps>");
    EXPECT_GE(failing, 30.0) << "no satellites: fail after 30 s";
}

TEST_F(GpsCases, TheScreensWhileScanningAndOnSuccess) {
    enable_only({23});
    timeline("0 1:30 2:25 3:20");
    ASSERT_NO_FATAL_FAILURE(start());
    run_case(2, 0);
    ASSERT_TRUE(wait_until([&] { return root.read("/sim/gps/reports").size() > 0; }));
    // Row 4 the status, row 5 the count, then one line per satellite.
    ASSERT_TRUE(wait_until([&] { return row_has(screen(), 8, kWhite); })) << "the third SNR line";
    save_screen("gps-scanning");
    timeline("0 1:30 2:25 3:20 4:40");
    ASSERT_TRUE(logged("ui_handle_button: mmitest key=114")) << "the worker's pass";
    ASSERT_TRUE(row_has(screen(), 9, kWhite)) << "four SNR lines, shown for 3 s";
    save_screen("gps-success");
    EXPECT_TRUE(result_is(kBoardFile, 23, 1));
}

TEST_F(GpsCases, NoVerdictWhileTheGpsDoesNotOpen) {
    enable_only({23});
    ASSERT_EQ(unlink(root.at(std::string("/system/lib/hw/") + sim::kGpsLibrary).c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(gps_case(1));
    ASSERT_TRUE(logged("mmitest result=-1"));
    EXPECT_EQ(count("gpsOpen: mmitest hw_get_module(gps) failed (No such file or directory)"), 1u);
    EXPECT_EQ(result(kBoardFile, 23), 0) << "no verdict recorded";
    EXPECT_TRUE(requests().empty());
}

TEST_F(GpsCases, AFailedInitIsTriedAgainAtTheNextOpen) {
    enable_only({23});
    act({"gps", "init", "fail"});
    timeline("0 1:40 2:40 3:40 4:40");
    ASSERT_NO_FATAL_FAILURE(start({"DEVSIM_TIME_SCALE=20"}));
    ASSERT_NO_FATAL_FAILURE(gps_case(1));
    ASSERT_TRUE(logged("mmitest result=-1"));
    EXPECT_EQ(count("gpsOpen: mmitest gps init failed"), 1u);
    act({"gps", "init", "slow", "5"});
    ASSERT_NO_FATAL_FAILURE(gps_case(2));
    ASSERT_TRUE(logged("mmitest result=1"));
    EXPECT_TRUE(result_is(kBoardFile, 23, 1));
    EXPECT_EQ(requests(), (std::vector<std::string>{"open gps", "init failed", "close", "open gps", "init", "start",
                                                    "stop"}))
        << "the device of the failed init closed, no interface kept from it";
}

struct RunCase {
    const char* name;
    int root_item;  // 0 board auto test, 1 phone auto test
    const char* file;
};

class GpsRuns : public GpsCases, public ::testing::WithParamInterface<RunCase> {};

// The LED case holds the run while the background GPS finds a satellite; the
// GPS item is then judged from what it found.
TEST_P(GpsRuns, TheBackgroundItemIsJudgedFromTheSatellitesOfTheRun) {
    enable_only({23, 44});
    timeline("0 3:28");
    ASSERT_NO_FATAL_FAILURE(start({"DEVSIM_TIME_SCALE=10"}));
    choose(1, GetParam().root_item);
    ASSERT_TRUE(logged("select menu = <> test led>"));
    ASSERT_TRUE(wait_until([&] { return root.read("/sim/gps/reports").find(" 1 3:28") != std::string::npos; }));
    key(114);  // the LEDs pass
    ASSERT_TRUE(logged("test_gps_pretest: mmitest gps satellites=1 result=1"));
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", 2)) << "the retest question";
    if (GetParam().root_item == 0) save_screen("multi-result");
    key(116);  // back
    EXPECT_TRUE(result_is(GetParam().file, 23, 1));
    EXPECT_EQ(result(GetParam().file, 44), 1);
    EXPECT_EQ(requests(), (std::vector<std::string>{"open gps", "init", "start", "stop"}));
    const std::string l = log();
    const size_t first_wait = l.find("mmitest waite key");
    EXPECT_LT(l.find("gpsClose: mmitest gps closed"), l.find("mmitest waite key", first_wait + 1))
        << "closed before the retest question";
}

INSTANTIATE_TEST_SUITE_P(Runs, GpsRuns,
                         ::testing::Values(RunCase{"board", 0, kBoardFile}, RunCase{"phone", 1, kPhoneFile}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(GpsCases, AnAbortedRunStopsTheGps) {
    enable_only({23, 44});
    ASSERT_NO_FATAL_FAILURE(start());
    choose(1, 0);  // board auto test
    ASSERT_TRUE(logged("select menu = <> test led>"));
    ASSERT_TRUE(wait_until([&] { return !requests().empty() && requests().back() == "start"; }));
    key(115);  // volume-up ends the run
    ASSERT_TRUE(logged("mmitest uishow menu_change", 2)) << "back in the root menu";
    EXPECT_TRUE(wait_until([&] { return requests().back() == "stop"; }));
    EXPECT_EQ(count("show_multi_test_result"), 0u) << "an aborted run shows no background results";
}

}  // namespace
