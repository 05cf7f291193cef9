// The display, touch, key, vibrator and LED cases as an operator runs them:
// linecheck on a simulated phone, driven with devsim key / touch / swipe /
// multitouch, judged by the result files, the sysfs nodes' write records, the
// log, the screen and its flip records.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "case_phone.h"
#include "lights_sim.h"
#include "screenshot.h"
#include "testsupport/phone.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::program_path;
using testsupport::wait_until;

using namespace case_phone;

class Linecheck : public CasePhone {
protected:
    // The board file's six keys, one after the other as an operator presses
    // them: a touch's release empties the key queue, so each key is taken first.
    void press_all_keys() {
        for (int code : {116, 114, 115}) {
            key(code);
            ASSERT_TRUE(logged("test_key_start: key=" + std::to_string(code))) << code;
        }
        const int below[][2] = {{120, 139}, {360, 172}, {600, 158}};  // menu, home and back below the display
        for (const auto& k : below) {
            touch(k[0], 1340);
            ASSERT_TRUE(logged("test_key_start: key=" + std::to_string(k[1]))) << k[1];
        }
    }
};

TEST_F(Linecheck, LcdShowsTheFiveColoursInOrderThenAsks) {
    ASSERT_NO_FATAL_FAILURE(start());
    const size_t shown = count("mmitest uishow menu_change");
    choose(shown, 3);  // phone single test item
    ASSERT_TRUE(logged("mmitest uishow menu_change", shown + 1));
    const size_t before = sim::fb_flips().size();
    key(115);  // its first item, "> test lcd"
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key"));
    // Every frame the case showed: the five full-screen colours, 500 ms each, in order.
    std::vector<sim::Flip> flips = sim::fb_flips();
    flips.erase(flips.begin(), flips.begin() + static_cast<long>(before));
    auto uniform = [](const sim::Flip& f, uint32_t c) {
        return f.colours.size() == 5 && std::all_of(f.colours.begin(), f.colours.end(), [&](uint32_t x) { return x == c; });
    };
    const auto white = std::find_if(flips.begin(), flips.end(), [&](const sim::Flip& f) { return uniform(f, 0xffffff); });
    ASSERT_GE(flips.end() - white, 6) << "five colours and the question";
    const uint32_t colours[] = {0xffffff, 0x000000, 0xff0000, 0x00ff00, 0x0000ff};
    for (int i = 0; i < 5; i++) {
        EXPECT_TRUE(uniform(white[i], colours[i])) << "frame " << i << " centre " << std::hex << white[i].colours[0];
        if (i > 0) {
            EXPECT_GE(white[i].ms - white[i - 1].ms, 500) << "frame " << i << " shown 500 ms after the one before";
        }
    }
    EXPECT_FALSE(uniform(white[5], colours[4])) << "the question follows the blue frame";
    ASSERT_TRUE(wait_until([&] { return row_has(screen(), 3, kGreen); }));
    const sim::Picture q = screen();
    EXPECT_TRUE(row_has(q, 2, {255, 255, 255})) << "test finished!!! in white on row 2";
    EXPECT_TRUE(row_has(q, 3, kGreen)) << "the question in green below";
    EXPECT_EQ(at(q, 80, 1180), kGreen) << "the success button";
    EXPECT_EQ(at(q, 700, 1180), kRed) << "the fail button";
    save_screen("lcd-question");

    key(114);
    EXPECT_TRUE(result_is(kPhoneFile, 0, 1)) << "pass by volume-down";
    ASSERT_TRUE(logged("mmitest uishow menu_change", shown + 2));
    key(115);  // the LCD again, now failed on the screen's fail button
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", 2, 20000));
    touch(640, 1200);
    EXPECT_TRUE(result_is(kPhoneFile, 0, 2)) << "fail by the touched button";
}

TEST_F(Linecheck, TouchRingPassesBySwipesAlongTheBorderAndIgnoresTheButtons) {
    ASSERT_NO_FATAL_FAILURE(start());
    run_case(2, 0);  // board single test item, "> test tp"
    ASSERT_TRUE(logged("open_panel: touch panel maxX=1079, maxY=1919"));
    touch(80, 1200);   // the pass button's square
    touch(640, 1200);  // the fail button's square
    act({"swipe", "72", "58", "648", "58", "8"});
    act({"swipe", "648", "58", "648", "1218", "20"});
    ASSERT_TRUE(logged("ui_handle_button: mmitest key=105"));
    ASSERT_TRUE(logged("ui_handle_button: mmitest key=106"));
    EXPECT_EQ(count("mmitest result="), 0u) << "the buttons' keys do not count during the test";
    EXPECT_EQ(result(kBoardFile, 1), 0);
    save_screen("tp-half");
    act({"swipe", "648", "1218", "72", "1218", "8"});
    act({"swipe", "72", "1218", "72", "58", "20"});
    EXPECT_TRUE(result_is(kBoardFile, 1, 1)) << "the worker's pass ends the wait";
    EXPECT_EQ(count("area_rectangle_check: cell at"), 28u) << "the corner cells were done from the start";
    EXPECT_TRUE(logged("ui_handle_button: mmitest keyVD solved"));
}

struct PanelCase {
    const char* name;
    const char* panel_name;  // the touch panel's device name
    bool ts_configured;      // the board file names a touch panel
};

class LinecheckPanel : public Linecheck, public ::testing::WithParamInterface<PanelCase> {};

TEST_P(LinecheckPanel, TouchCasesFailAtOnceWithoutAPanel) {
    const PanelCase& c = GetParam();
    std::string conf = root.read("/system/etc/PCBA.conf");
    if (!c.ts_configured) conf.replace(conf.find("sensor\tTs\tfocaltech_ts\n"), 22, "");
    root.write("/system/etc/PCBA.conf", conf);
    std::string panel = root.read("/sim/input/event1");
    panel.replace(panel.find("focaltech_ts"), 12, c.panel_name);
    root.write("/sim/input/event1", panel);
    ASSERT_NO_FATAL_FAILURE(start());
    run_case(2, 0);  // the touch ring
    EXPECT_TRUE(result_is(kBoardFile, 1, 2)) << "failed without operator action";
    ASSERT_TRUE(logged("mmitest uishow menu_change", 3));
    key(114);
    key(115);  // the multi-touch case
    EXPECT_TRUE(result_is(kBoardFile, 2, 2));
}

INSTANTIATE_TEST_SUITE_P(Setups, LinecheckPanel,
                         ::testing::Values(PanelCase{"unknown_panel", "other_ts", true},
                                           PanelCase{"not_configured", "focaltech_ts", false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Linecheck, MultiTouchPassesWhenTheSquaresAreBroughtTogether) {
    ASSERT_NO_FATAL_FAILURE(start());
    run_case(2, 1);
    ASSERT_TRUE(logged("open_panel: touch panel maxX"));
    ASSERT_TRUE(wait_until([&] { return at(screen(), 560, 320) == (Rgb{255, 255, 0}); })) << "square A";
    save_screen("multitouch");
    act({"multitouch", "540", "300", "580", "340", "400", "600", "420", "620", "6"});  // both on square A
    act({"multitouch", "300", "100", "700", "1250", "400", "600", "500", "900", "6"});  // apart, off the squares
    usleep(300 * 1000);
    EXPECT_EQ(count("two contacts on the squares"), 0u) << "tracking never started";
    EXPECT_EQ(result(kBoardFile, 2), 0);
    act({"multitouch", "560", "320", "160", "1120", "400", "600", "300", "900", "6"});
    EXPECT_TRUE(result_is(kBoardFile, 2, 1));
    EXPECT_EQ(count("two contacts on the squares"), 1u);
}

TEST_F(Linecheck, KeysPassWhenAllArePressed) {
    ASSERT_NO_FATAL_FAILURE(start());
    run_case(2, 4);
    ASSERT_TRUE(logged("mmitest select menu = <> test key>"));
    usleep(200 * 1000);
    press_all_keys();
    ASSERT_TRUE(wait_until([&] { return row_has(screen(), 12, kGreen); })) << "test success! two rows below back";
    const sim::Picture p = screen();
    for (int row = 4; row <= 9; row++) EXPECT_FALSE(row_has(p, row, kRed)) << "row " << row << " is green";
    save_screen("key-success");
    EXPECT_TRUE(result_is(kBoardFile, 3, 1));
}

TEST_F(Linecheck, KeysFailAfterTwentySecondsOfTheProgramsClock) {
    ASSERT_NO_FATAL_FAILURE(start({"DEVSIM_TIME_SCALE=20"}));
    run_case(2, 4);
    ASSERT_TRUE(logged("mmitest select menu = <> test key>"));
    usleep(100 * 1000);
    key(116);
    key(114);  // volume up and the three keys below the display stay unpressed
    EXPECT_TRUE(result_is(kBoardFile, 3, 2, 10000)) << "within 1 s of real time at 20 times the speed";
    const sim::Picture p = screen_before("keys pressed, result=");  // its 1 s pause is 50 ms here
    EXPECT_TRUE(row_has(p, 12, kRed)) << "test fail! in red";
    EXPECT_TRUE(row_has(p, 6, kRed)) << "volume up stays red";
    EXPECT_TRUE(row_has(p, 4, kGreen)) << "power went green";
    save_screen("key-fail", &p);
    const double limit = log_time("keys pressed, result=") - log_time("select menu = <> test key>");
    EXPECT_EQ(count("test_key_start: 2 of 6 keys pressed, result=2"), 1u);
    EXPECT_GE(limit, 20.0) << "20 s and the 1 s pause";
    EXPECT_LT(limit, 32.0) << "a loaded machine's delays count 20 times";
}

TEST_F(Linecheck, VibratorAndBacklightStepDownAndRecordBothIds) {
    root.write("/sys/class/leds/keyboard-backlight/max_brightness", "100\n");
    ASSERT_NO_FATAL_FAILURE(start());
    run_case(2, 2);
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key"));
    EXPECT_TRUE(row_has(screen(), 5, kGreen)) << "vibrator end";
    save_screen("vibrator-backlight");
    const std::string lcd = "/sys/class/backlight/zelk_backlight/brightness";
    const std::string kbd = "/sys/class/leds/keyboard-backlight/brightness";
    // Written before the question: the vibrator, then both backlights halved
    // step by step, 500 ms apart, then the LCD back at its maximum and the keys off.
    std::vector<std::string> seen;
    for (const auto& w : lightsim::writes())
        for (const auto& n : lightsim::default_nodes())
            if (w.node == n.path) seen.push_back(std::string(n.alias) + " " + w.value);
    const std::vector<std::string> want = {"vibrator 2500", "lcd 255", "key 100", "lcd 127", "key 50",
                                           "lcd 63",        "key 25",  "lcd 31",  "key 12",  "lcd 15",
                                           "key 6",         "lcd 255", "key 0"};
    EXPECT_EQ(seen, want);
    const auto steps = lightsim::writes(lcd);
    ASSERT_EQ(steps.size(), 6u);
    for (size_t i = 1; i < 5; i++) EXPECT_GE(steps[i].ms - steps[i - 1].ms, 500) << "500 ms between steps";
    key(114);
    EXPECT_TRUE(result_is(kBoardFile, 4, 1));
    EXPECT_EQ(result(kBoardFile, 5), 1) << "the backlight's id too";
}

TEST_F(Linecheck, LedsCycleRedGreenBlueUntilTheVerdict) {
    ASSERT_NO_FATAL_FAILURE(start());
    run_case(2, 3);
    ASSERT_TRUE(wait_until([&] { return lightsim::values("blue").size() >= 2; }));  // one whole cycle
    int x = -1;
    sim::Picture shown;
    ASSERT_TRUE(wait_until([&] { return row_has(shown = screen(), 6, kRed, &x); }));  // a label is up
    EXPECT_GE(x, 18 * 18) << "the label starts at column 18 (40 columns / 2 - 1 - 29 / 18)";
    EXPECT_LT(x, 19 * 18);
    save_screen("led", &shown);
    key(116);
    EXPECT_TRUE(result_is(kBoardFile, 44, 2));
    const double stopping = log_time("mmitest result=2") - log_time("mmitest keyP solved");
    EXPECT_LT(stopping, 2.5) << "the worker ends within one cycle of 1.5 s";
    // Each LED on for 500 ms, then off just before the next goes on: red, green,
    // blue, again and again; the one on at the verdict is switched off.
    const auto all = lightsim::writes();
    ASSERT_GE(all.size(), 6u);
    const char* const leds[] = {"/sys/class/leds/red/brightness", "/sys/class/leds/green/brightness",
                                "/sys/class/leds/blue/brightness"};
    for (size_t i = 0; i < all.size(); i++) {
        EXPECT_EQ(all[i].node, leds[i / 2 % 3]) << "write " << i;
        EXPECT_EQ(all[i].value, i % 2 == 0 ? "200" : "0") << "write " << i;
        if (i % 2 == 1) {
            EXPECT_GE(all[i].ms - all[i - 1].ms, 500) << "write " << i << ": on for 500 ms";
        }
    }
    EXPECT_EQ(all.size() % 2, 0u) << "the LEDs are left off";
    usleep(700 * 1000);
    EXPECT_EQ(lightsim::writes().size(), all.size()) << "no write after the case returned";
}

TEST_F(Linecheck, BoardAutoTestRunsTheCasesAndTheReportShowsThem) {
    enable_only({0, 1, 2, 3, 4, 5, 44});  // the run ends after the key test
    ASSERT_NO_FATAL_FAILURE(start());
    choose(1, 0);  // board auto test
    ASSERT_TRUE(logged("open_panel: touch panel maxX"));
    act({"swipe", "72", "58", "648", "58", "8"});
    act({"swipe", "648", "58", "648", "1218", "20"});
    act({"swipe", "648", "1218", "72", "1218", "8"});
    act({"swipe", "72", "1218", "72", "58", "20"});
    ASSERT_TRUE(logged("open_panel: touch panel maxX", 2));
    act({"multitouch", "560", "320", "160", "1120", "400", "600", "300", "900", "6"});
    ASSERT_TRUE(logged("select menu = <> vibrator & backlight>"));
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", 3));
    EXPECT_TRUE(row_has(screen(), 5, kGreen));
    key(114);  // vibrator and backlight pass
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", 4));
    key(116);  // LEDs fail
    ASSERT_TRUE(logged("select menu = <> test key>"));
    usleep(100 * 1000);
    press_all_keys();
    ASSERT_TRUE(logged("test_key_start: 6 of 6 keys pressed, result=1"));
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", 5, 30000)) << "the retest question";
    key(116);  // back: no retest
    ASSERT_TRUE(logged("mmitest uishow menu_change", 2));
    for (auto [id, want] : {std::pair{1, 1}, {2, 1}, {4, 1}, {5, 1}, {44, 2}, {3, 1}})
        EXPECT_EQ(result(kBoardFile, id), want) << "id " << id;
    EXPECT_EQ(result(kBoardFile, 0), 0) << "the LCD is not part of the board run";
    std::vector<std::string> order;
    const std::string l = log();
    for (size_t at = l.find("mmitest Do id="); at != std::string::npos && order.size() < 5; at = l.find("mmitest Do id=", at + 1))
        order.push_back(l.substr(at + 14, l.find('\\', at) - at - 14));
    EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "5", "44", "3"})) << "the run's first cases, in table order";

    choose(2, 6);  // pcba test report
    ASSERT_TRUE(logged("mmitest uishow menu_change", 3));
    ASSERT_TRUE(wait_until([&] { return count("-test led:fail") >= 1; }));
    usleep(200 * 1000);
    const sim::Picture p = screen();
    // Report lines from menu row 1: tp, multi-touch, vibrator, backlight, led, key.
    auto line_has = [&](int k, Rgb c) {
        for (int y = 80 * k; y < 80 * k + 80; y++)
            for (int x = 0; x < p.width; x++)
                if (at(p, x, y) == c) return true;
        return false;
    };
    for (int k : {2, 3, 4, 6}) EXPECT_TRUE(line_has(k, kGreen)) << "row " << k << " success";
    EXPECT_TRUE(line_has(5, kRed)) << "the LEDs' fail";
    save_screen("pcba-report");
}

// The key test takes only the keys pressed while it runs. A touch case's
// worker leaves its fail key (116, also the Power key) in the queue when it
// ends; in a retest of the touch cases and the key test nothing clears the
// queue in between, and the key test must not take that key for Power.
TEST_F(Linecheck, TheKeyTestOfARetestTakesNoKeyTheTouchCasesLeft) {
    enable_only({0, 1, 2, 3, 4, 5, 44});  // the run ends after the key test
    ASSERT_NO_FATAL_FAILURE(start({"DEVSIM_TIME_SCALE=20"}));  // the key test's 20 s last 1 s
    choose(1, 0);                                             // board auto test
    for (size_t n = 1; n <= 2; n++) {                         // the ring, then the squares: fail
        ASSERT_TRUE(logged("open_panel: touch panel maxX", n));
        ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", n));
        key(116);
    }
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", 3));
    key(114);  // vibrator and backlight pass
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", 4));
    key(114);  // LEDs pass
    ASSERT_TRUE(logged("test_key_start: 0 of 6 keys pressed, result=2")) << "no key pressed: fail";
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", 5, 30000)) << "the retest question";
    touch(360, 1200);  // "test fail": the failed cases again
    for (size_t n = 3; n <= 4; n++) {
        ASSERT_TRUE(logged("open_panel: touch panel maxX", n));
        ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", n + 3));
        key(116);
    }
    ASSERT_TRUE(logged("keys pressed, result=", 2)) << "the key test of the retest";
    EXPECT_EQ(count("test_key_start: key="), 0u) << "no key was pressed in either key test";
    EXPECT_EQ(count("test_key_start: 0 of 6 keys pressed, result=2"), 2u);
    EXPECT_TRUE(result_is(kBoardFile, 3, 2));
}

// The same with the touch cases off the board: a Power key held on the LED
// screen (its repeats arrive after the verdict) is no press of the key test
// that follows, which passes only once Power is pressed again.
TEST_F(Linecheck, AKeyHeldOnTheLedScreenIsNoPressOfTheKeyTest) {
    enable_only({0, 1, 2, 3, 4, 5, 44});  // the run ends after the key test
    std::string conf = root.read("/system/etc/PCBA.conf");
    conf.replace(conf.find("\n1\t1\ttp\n"), 8, "\n1\t0\ttp\n");
    conf.replace(conf.find("\n2\t1\tmulti-touch\n"), 5, "\n2\t0\t");
    conf.erase(conf.find("key\tMenu"));  // the keypad's keys only: Power, volume down, volume up
    root.write("/system/etc/PCBA.conf", conf);
    ASSERT_NO_FATAL_FAILURE(start());
    choose(1, 0);  // board auto test: vibrator and backlight, LEDs, keys
    ASSERT_TRUE(logged("select menu = <> vibrator & backlight>"));
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", 1));
    key(114);
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", 2));
    // Held while the red LED is on: the case ends its cycle (more than a
    // second) after the verdict, long after the repeats are queued.
    ASSERT_TRUE(wait_until([] {
        const auto w = lightsim::writes();
        return !w.empty() && w.back().node == "/sys/class/leds/red/brightness" && w.back().value == "200";
    }));
    act({"events", "event0", "1", "116", "1", "0", "0", "0", "1", "116", "2", "0", "0", "0", "1", "116", "2", "0", "0",
         "0", "1", "116", "0", "0", "0", "0"});  // pressed, two repeats, released
    ASSERT_TRUE(logged("select menu = <> test key>"));
    for (int code : {114, 115}) {
        key(code);
        ASSERT_TRUE(logged("test_key_start: key=" + std::to_string(code))) << code;
    }
    EXPECT_EQ(count("test_key_start: key=116"), 0u) << "Power not pressed in the key test";
    key(116);
    ASSERT_TRUE(logged("test_key_start: 3 of 3 keys pressed, result=1"));
    EXPECT_EQ(count("test_key_start: key="), 3u) << "volume down, volume up, Power";
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", 3, 30000)) << "the retest question";
    key(116);  // back: no retest, the results written
    EXPECT_TRUE(result_is(kBoardFile, 3, 1));
    EXPECT_EQ(result(kBoardFile, 44), 2) << "the LEDs failed by Power";
    EXPECT_EQ(result(kBoardFile, 5), 1);
}

}  // namespace
