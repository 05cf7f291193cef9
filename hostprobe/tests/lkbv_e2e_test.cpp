// Commands 12 (lights, vibrator, flash, headset) and 5/6 (camera) from the PC
// side, through the engineering service of a booted phone with hostprobe
// started; the test plays the operator (keys) and judges by the answers, the
// node records, the camera library's records and the screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "hostprobe_phone.h"
#include "screenshot.h"
#include "sim/camera_sim.h"
#include "sim/engsvc.h"
#include "testsupport/phone.h"
#include "testsupport/testsupport.h"

namespace {

using hostprobe_test::kBlue;
using hostprobe_test::kGreen;
using hostprobe_test::kNoAnswer;
using hostprobe_test::kRed;
using hostprobe_test::Rgb;
using testsupport::wait_until;

// Paths as the phone sees them. values() and node_writes() take them unchanged, while a direct
// file operation has to go through root.at(), as the unlink of kFlash does.
const char kLcd[] = "/sys/class/backlight/zelk_backlight/brightness";
const char kKeyLed[] = "/sys/class/leds/keyboard-backlight/brightness";
const char kVibrator[] = "/sys/class/timed_output/vibrator/enable";
const char kScreenState[] = "/sys/power/state";
const char kFlash[] = "/sys/class/flash_test/flash_test/flash_value";

// gtest builds a new fixture object for each TEST_F, so the camera read position starts at 0 in
// every test.
class HostprobePhone : public hostprobe_test::ProbePhone {
protected:
    // The camera library's calls since the last look.
    std::vector<std::string> camera_calls() {
        // The whole record is read again on each call, and only the part past seen_camera_ is
        // split. With "init 0\ndeinit\n" from position 0, the newlines at 6 and 13 give "init 0"
        // and "deinit", and `at` ends at 14, the size.
        const std::string text = root.read("/sim/camera/requests");
        std::vector<std::string> lines;
        for (size_t at = seen_camera_; at < text.size();) {
            const size_t nl = text.find('\n', at);
            // Without a final newline `nl` is npos and the length is huge; substr cuts it at the
            // end of the text, so an unfinished last line is still returned.
            lines.push_back(text.substr(at, nl - at));
            at = nl == std::string::npos ? text.size() : nl + 1;
        }
        // Reading consumes: a second look with no new calls returns nothing, so each expectation
        // lists only what happened since the previous one, and adding a look in between changes
        // the next result.
        seen_camera_ = text.size();
        return lines;
    }
    // `name` carries no extension. A picture that can't be written fails the test but lets it go
    // on, so the remaining checks still run.
    void save_screen(const std::string& name, const sim::Picture& p) const {
        std::string err;
        EXPECT_TRUE(sim::png_write(std::string(HOSTPROBE_SHOTS_DIR) + "/" + name + ".png", p, &err)) << err;
    }

    // Byte offset into the camera record up to which camera_calls() has already reported.
    size_t seen_camera_ = 0;
};

using V = std::vector<std::string>;

TEST_F(HostprobePhone, BacklightsAreSetThroughTheLightsModule) {
    // An ASSERT inside start() only returns from start(); this wrapper makes a failed boot end the
    // test itself instead of running on against a dead phone.
    ASSERT_NO_FATAL_FAILURE(start());
    // The first data byte picks the light, 0 for the LCD and 2 for the key LED; the second is the
    // brightness.
    EXPECT_EQ(ask(12, {0, 200}).result, 0);
    EXPECT_EQ(ask(12, {2, 90}).result, 0);
    EXPECT_EQ(values(kLcd), V{"200"});
    EXPECT_EQ(values(kKeyLed), (V{"0", "90"})) << "the key LED goes off with an LCD change";
    EXPECT_EQ(values(kScreenState), V{"on"}) << "once, when the module is loaded";
    // Brightness 0 unloads the module: the next command loads it again.
    EXPECT_EQ(ask(12, {0, 0}).result, 0);
    EXPECT_EQ(ask(12, {2, 0}).result, 0);
    EXPECT_EQ(values(kLcd), (V{"200", "0"}));
    // One value for each command so far: 0 from the LCD's 200, 90 from its own command, 0 from the
    // LCD's 0, and 0 from its own.
    EXPECT_EQ(values(kKeyLed), (V{"0", "90", "0", "0"}));
    EXPECT_EQ(values(kScreenState), (V{"on", "on"}));
    // Two full open and close rounds: both zero commands ended with the module unloaded, the
    // second after loading it just to write its 0.
    const std::string requests = root.read("/sim/lights/requests");
    EXPECT_EQ(requests,
              "open backlight\nopen keyboard\nopen buttons\nclose backlight\nclose keyboard\nclose buttons\n"
              "open backlight\nopen keyboard\nopen buttons\nclose backlight\nclose keyboard\nclose buttons\n");

    // Without the module the commands still answer 0 and write nothing.
    ASSERT_EQ(unlink(root.at("/system/lib/hw/lights.sim.so").c_str()), 0);
    EXPECT_EQ(ask(12, {0, 50}).result, 0);
    EXPECT_EQ(values(kLcd).size(), 2u);
    // -2 is -ENOENT, the error for a module that isn't found.
    EXPECT_TRUE(logged("lightOpen(): hw_get_module('lights') error: -2"));
}

TEST_F(HostprobePhone, BacklightCheckStepsDownThenWaitsForTheOperator) {
    ASSERT_NO_FATAL_FAILURE(start(10));
    // Key 114 is volume down and means pass, stored as 0; key 116 is power and means fail, stored
    // as 1. A verdict of 2 means test again.
    const sim::EngAnswer a = ask_pressing(114, 12, {32, 0});
    EXPECT_EQ(a.result, 0);
    const auto steps = node_writes(kLcd);
    V seen;
    for (const auto& w : steps) seen.push_back(w.value);
    // Each step halves the last in whole numbers: 255, 127, 63, 31, 15. Then 255 is held while the
    // operator decides.
    EXPECT_EQ(seen, (V{"255", "127", "63", "31", "15", "255", "127"})) << "127 after the verdict";
    ASSERT_EQ(steps.size(), 7u);
    // Stops before the last write, whose distance depends on when the key arrives and not on a
    // fixed step.
    for (size_t i = 1; i < 6; i++) EXPECT_GE(steps[i].ms - steps[i - 1].ms, 500) << "step " << i;
    EXPECT_TRUE(logged("testBacklight pressed vol down pass"));
    EXPECT_TRUE(logged("testBacklight close........."));
    EXPECT_TRUE(root.read("/sim/lights/requests").ends_with("close buttons\n")) << "the module unloaded at the end";
    // This check answers result 0 and no verdict of its own, so the verdict is fetched as item 6.
    // The result 1 is the number of data bytes.
    const sim::EngAnswer stored = ask(3, {6});
    EXPECT_EQ(stored.result, 1);
    // Built with a count because a plain "\0" literal would convert to an empty string.
    EXPECT_EQ(stored.data, std::string(1, '\0')) << "command 3 reads the verdict back";
}

TEST_F(HostprobePhone, KeyBacklightCheckWithoutAKeyIsTestAgainAfterTenSeconds) {
    ASSERT_NO_FATAL_FAILURE(start(20));  // 10 s of the phone in half a second
    // Plain ask(), as any key press would end the wait early with a pass or fail.
    const sim::EngAnswer a = ask(12, {32, 1});
    EXPECT_EQ(a.result, 1);
    EXPECT_EQ(a.data, std::string(1, '\x02'));
    EXPECT_EQ(values(kKeyLed), (V{"255", "0", "255", "0"}));
    const auto blinks = node_writes(kKeyLed);
    ASSERT_EQ(blinks.size(), 4u);
    for (size_t i = 1; i < 4; i++) EXPECT_GE(blinks[i].ms - blinks[i - 1].ms, 200) << "blink " << i;
    // Counted from the last LED write to the check's closing log line. Were that line absent,
    // logged_ms() would give -1 and the difference would be negative, failing the expectation
    // below.
    const long long waited = logged_ms("[ testLKBV -- ]") - blinks.back().ms;
    EXPECT_GE(waited, 10000) << "the quick verdict's 10 s, on the phone's clock";
    const sim::Picture p = screen();
    EXPECT_TRUE(row_shows(p, 5, kBlue)) << "重试 in blue under the closing line";
}

TEST_F(HostprobePhone, QuickVerdictChecksShowTheOperatorsWord) {
    // At 4 times speed the ten seconds allowed for a verdict last 2.5 real seconds, which leaves
    // room for the key presses; a much faster clock could let the wait run out first.
    ASSERT_NO_FATAL_FAILURE(start(4));
    struct Case {
        const char* shot;
        std::vector<uint8_t> data;
        int key;
        char verdict;
        int word_row;  // the verdict word's text row
        Rgb colour;
    } cases[] = {
        {"key-backlight", {32, 1}, 114, 0, 5, kGreen},
        {"vibrator", {32, 3}, 116, 1, 6, kRed},
        {"rgb-led", {32, 9}, 114, 0, 5, kGreen},
    };
    // The cases share one phone, so the node records pile up and are judged together after the
    // loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shot);
        const sim::EngAnswer a = ask_pressing(c.key, 12, c.data);
        EXPECT_EQ(a.result, 1);
        EXPECT_EQ(a.data, std::string(1, c.verdict));
        const sim::Picture p = screen();
        EXPECT_TRUE(row_shows(p, c.word_row, c.colour));
        save_screen(c.shot, p);
    }
    EXPECT_EQ(values(kKeyLed), (V{"255", "0", "255", "0"}));
    EXPECT_EQ(values(kVibrator), (V{"2000", "0", "2000", "0", "2000", "0"})) << "three pulses of 2 s cut after 100 ms";
    const auto pulses = node_writes(kVibrator);
    ASSERT_EQ(pulses.size(), 6u);
    for (size_t i = 1; i < 6; i++) EXPECT_GE(pulses[i].ms - pulses[i - 1].ms, 100) << i;
    // Red, green and blue on for a second each, one after the other.
    std::vector<simnodes::Write> leds;
    // Collected LED by LED, not sorted by time, so the rising times checked below prove that one
    // LED goes off before the next comes on.
    for (const char* c : {"red", "green", "blue"})
        for (const auto& w : node_writes(std::string("/sys/class/leds/") + c + "/on_off")) leds.push_back(w);
    ASSERT_EQ(leds.size(), 6u);
    for (size_t i = 0; i < 6; i++) {
        EXPECT_EQ(leds[i].value, i % 2 == 0 ? "1" : "0") << i;
        if (i > 0) {
            EXPECT_GE(leds[i].ms, leds[i - 1].ms) << "in order";
        }
    }
    // Odd entries are the "0" writes; each minus the "1" before it is how long that LED was lit.
    for (size_t i = 1; i < 6; i += 2) EXPECT_GE(leds[i].ms - leds[i - 1].ms, 1000) << "on for a second";
}

TEST_F(HostprobePhone, VibratorRgbAndHeadsetCommands) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(ask(12, {3, 5}).result, 0);
    EXPECT_EQ(ask(12, {3, 0}).result, 0);
    // The command takes seconds and the node milliseconds, so 5 becomes 5000.
    EXPECT_EQ(values(kVibrator), (V{"5000", "0"}));
    EXPECT_TRUE(logged("vibrator on 5 s"));

    // Data is 9, the LED (0 red, 1 green, 2 blue), then the state.
    EXPECT_EQ(ask(12, {9, 0, 1}).result, 0);
    EXPECT_EQ(ask(12, {9, 2, 0}).result, 0);
    EXPECT_EQ(ask(12, {9, 1, 7}).result, 0) << "anything but 1 is off";
    EXPECT_EQ(ask(12, {9, 3, 1}).result, 0) << "no fourth LED";
    // Exactly one write for each LED also shows that the request for LED 3 touched none of them.
    EXPECT_EQ(values("/sys/class/leds/red/on_off"), V{"1"});
    EXPECT_EQ(values("/sys/class/leds/green/on_off"), V{"0"});
    EXPECT_EQ(values("/sys/class/leds/blue/on_off"), V{"0"});

    act({"headset", "plug", "nomic"});
    // The byte is 2 for a headset without a microphone, 1 with one and 0 for none.
    EXPECT_EQ(ask(12, {6}).data, std::string(1, '\x02'));
    act({"headset", "unplug"});
    EXPECT_EQ(ask(12, {6}).data, std::string(1, '\0'));
    ASSERT_EQ(unlink(root.at("/sys/class/switch/h2w/state").c_str()), 0);
    const sim::EngAnswer gone = ask(12, {6});
    EXPECT_EQ(gone.result, 1);
    // A missing switch node is reported in the data, as 0xFF, while the result still counts one
    // byte.
    EXPECT_EQ(gone.data, std::string(1, '\xFF'));
    EXPECT_TRUE(logged("headsetGetState(): open '/sys/class/switch/h2w/state' error: No such file or directory"));
}

TEST_F(HostprobePhone, FlashValueAndItsCheck) {
    ASSERT_NO_FATAL_FAILURE(start(10));
    // The data byte reaches the node as hex text; 0x11 turns the flash on and 0x10 off.
    EXPECT_EQ(ask(12, {4, 0x11}).result, 0);
    EXPECT_EQ(ask(12, {4, 0x10}).result, 0);
    EXPECT_EQ(values(kFlash), (V{"0x11", "0x10"}));
    EXPECT_TRUE(logged("flashlightSetValue(): cmd = echo 0x11 > /sys/class/flash_test/flash_test/flash_value,ret = 0"));
    // On until the operator's verdict, then off; command 3 reads it back.
    EXPECT_EQ(ask_pressing(116, 12, {32, 4}).result, 0);
    EXPECT_EQ(values(kFlash), (V{"0x11", "0x10", "0x11", "0x10"}));
    EXPECT_TRUE(logged("skd Flash pressed power  fail"));
    // The flash verdict is kept as item 9.
    EXPECT_EQ(ask(3, {9}).data, std::string(1, '\x01'));
    ASSERT_EQ(unlink(root.at(kFlash).c_str()), 0);
    EXPECT_EQ(ask(12, {4, 0x11}).result, -1) << "a phone without the flash's node";
}

TEST_F(HostprobePhone, CameraTestModeFramesFollowTheSensorId) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Sub-command 4 only remembers the sensor id and makes no library call; 1 enters the test
    // mode, 2 fetches a frame and 3 leaves.
    EXPECT_EQ(ask(5, {4, 2}).result, 0);
    EXPECT_EQ(ask(5, {1}).result, 0);
    const sim::EngAnswer frame = ask(5, {2});
    // The library is asked for 614400 bytes, which is 640 x 480 x 2, but the answer carries only
    // the first 768.
    ASSERT_EQ(frame.result, 768);
    ASSERT_EQ(frame.data.size(), 768u);
    for (size_t i = 0; i < 768; i++)
        ASSERT_EQ(static_cast<uint8_t>(frame.data[i]), simcam::frame_byte(2, i)) << "byte " << i << " of sensor 2";
    EXPECT_EQ(ask(5, {3}).result, 0);
    EXPECT_EQ(camera_calls(), (V{"set_testmode 12 4 0 2 640 480", "cam_from_buf 614400", "close_testmode"}));
    EXPECT_EQ(ask(6, {2}).result, -1) << "no frame outside the test mode";
    // Leaving the mode set the sensor back to 0; command 6 is the same handler.
    EXPECT_EQ(ask(6, {1}).result, 0);
    const sim::EngAnswer zero = ask(6, {2});
    ASSERT_EQ(zero.data.size(), 768u);
    EXPECT_EQ(static_cast<uint8_t>(zero.data[767]), simcam::frame_byte(0, 767));
    EXPECT_EQ(ask(5, {7}).result, 0) << "another sub-command does nothing";
    // The first entry belongs to the frame asked for outside the mode: the library was called and
    // its failure became the -1. Sub-command 7 left no entry.
    EXPECT_EQ(camera_calls(), (V{"cam_from_buf 614400 failed", "set_testmode 12 4 0 0 640 480", "cam_from_buf 614400"}));

    // An entry failing on request: the command answers -1.
    const struct {
        const char* entry;
        uint8_t sub;
    } failing[] = {{"set_testmode", 1}, {"cam_from_buf", 2}, {"close_testmode", 3}};
    for (const auto& f : failing) {
        act({"camera", "fail", f.entry});
        EXPECT_EQ(ask(5, {f.sub}).result, -1) << f.entry;
    }
}

// A library once loaded stays: the builds are switched before it is loaded
// whole, as a phone has one library for the daemon's life.
TEST_F(HostprobePhone, CameraCommandsNeedTheWholeLibrary) {
    // Set before the boot, so hostprobe can't load the whole library at its start.
    act({"camera", "library", "no-init"});
    ASSERT_NO_FATAL_FAILURE(start());
    // Without one of its entries, or without the library, nothing of it is called.
    for (const char* build : {"no-init", "missing"}) {
        SCOPED_TRACE(build);
        act({"camera", "library", build});
        for (uint8_t sub : {1, 2, 3}) EXPECT_EQ(ask(5, {sub}).result, -1) << int{sub};
        // The operator checks fail at once too, so ask() without key presses is enough.
        EXPECT_EQ(ask(5, {32, 0}).result, -1);
        EXPECT_EQ(ask(5, {32, 3}).result, -1);
        EXPECT_TRUE(camera_calls().empty());
    }
    EXPECT_GE(count("loadlibrary_camera_so(): no entry 'eng_tst_camera_init' in the camera library"), 1u);
    act({"camera", "library", "normal"});
    // Same hostprobe process as before: a failed load isn't remembered, and the next command tries
    // again.
    EXPECT_EQ(ask(5, {1}).result, 0) << "the whole library loads";
    EXPECT_EQ(camera_calls(), V{"set_testmode 12 4 0 0 640 480"});
}

TEST_F(HostprobePhone, CameraChecksStoreTheOperatorsVerdict) {
    ASSERT_NO_FATAL_FAILURE(start(10));
    EXPECT_EQ(ask(3, {8}).data, std::string(1, '\x02')) << "not judged yet";
    const sim::EngAnswer back = ask_pressing(114, 5, {32, 0});
    EXPECT_EQ(back.result, 1);
    EXPECT_EQ(back.data, std::string(1, '\0')) << "the verdict stored";
    EXPECT_TRUE(logged("testCamParal pressed vol down pass"));
    EXPECT_EQ(ask(3, {8}).data, std::string(1, '\0'));
    // The numbering crosses over: check 0 is stored as item 8 and check 1 as item 7.
    EXPECT_EQ(ask_pressing(116, 6, {32, 1}).data, std::string(1, '\x01'));
    EXPECT_EQ(ask(3, {7}).data, std::string(1, '\x01'));
    EXPECT_EQ(ask(5, {32, 3}).data, std::string(1, '\x02')) << "a close judges nothing";
    EXPECT_EQ(ask(5, {32, 9}).data, std::string(1, '\x02'));
    // Each judged check opens its camera and closes it again. The last deinit comes from {32, 3},
    // and {32, 9} calls nothing.
    EXPECT_EQ(camera_calls(), (V{"init 0", "deinit", "init 1", "deinit", "deinit"}));
    EXPECT_EQ(ask(3, {8}).data, std::string(1, '\0')) << "kept";
}

TEST_F(HostprobePhone, OtgCommandsFollowThePortsDriver) {
    ASSERT_NO_FATAL_FAILURE(start());
    const char kHost[] = "/sys/devices/20200000.usb/host_enable";
    const char kVbus[] = "/sys/devices/20200000.usb/vbus_control";
    EXPECT_EQ(ask(12, {5, 1}).result, 0) << "the driver shows \"disabled\" after the store";
    EXPECT_EQ(values(kHost), V{"disable"});
    // The ID pin: "high" is 1; the driver's "hign" without a cable and "low" with one are 0.
    const struct {
        std::vector<std::string> set;
        char byte;
    } pins[] = {{{"otg", "status", "high"}, 1}, {{"otg", "cable", "out"}, 0}, {{"otg", "cable", "in"}, 0}};
    for (const auto& p : pins) {
        act(p.set);
        const sim::EngAnswer a = ask(12, {5, 2});
        EXPECT_EQ(a.result, 1) << p.set.back();
        EXPECT_EQ(a.data, std::string(1, p.byte)) << p.set.back();
    }
    EXPECT_EQ(ask(12, {5, 3, 1}).result, 0);
    EXPECT_EQ(ask(12, {5, 3, 0}).result, 0);
    EXPECT_EQ(values(kVbus), (V{"on", "off"}));
    EXPECT_TRUE(logged("otgIsSupport(): otg is support"));

    act({"otg", "support", "off"});
    // Operations 1 and 2 get a spare third byte here, so one request form serves all three.
    for (uint8_t op : {1, 2, 3}) EXPECT_EQ(ask(12, {5, op, 1}).result, -1) << int{op};
    // The counts are those from before support was switched off: one "disable", and "on" and
    // "off".
    EXPECT_EQ(values(kHost).size(), 1u) << "nothing written without support";
    EXPECT_EQ(values(kVbus).size(), 2u);
    EXPECT_TRUE(logged("otgIsSupport(): otg is not support"));
}

// The PC's own tool prints the answers.
TEST_F(HostprobePhone, DevsimHprobePrintsTheAnswers) {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto hprobe = [&](const std::vector<std::string>& args) {
        std::vector<std::string> all = {"hprobe"};
        all.insert(all.end(), args.begin(), args.end());
        return devsim(all).out;
    };
    // The tool takes the command in decimal and the data as hex pairs: 0080 is light 0 at 0x80,
    // hence the 128 expected below.
    EXPECT_EQ(hprobe({"12", "0080"}), "result 0\n");
    EXPECT_EQ(hprobe({"12", "090101"}), "result 0\n");
    act({"headset", "plug", "mic"});
    // A data line follows only when the answer carries bytes; the two set commands above print the
    // result alone.
    EXPECT_EQ(hprobe({"12", "06"}), "result 1\ndata 01\n");
    EXPECT_EQ(values(kLcd), V{"128"});
    EXPECT_EQ(values("/sys/class/leds/green/on_off"), V{"1"});
}

}  // namespace
