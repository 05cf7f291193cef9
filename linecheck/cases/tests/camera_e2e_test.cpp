// The front and back camera cases as an operator runs them: linecheck on a
// simulated phone with the camera test library in /system/lib/hw (or the
// build without its init entry, or none), judged by the result file, the
// library's record of its calls, the flash nodes' write records, the log and
// the screen with the library's preview on it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include <ostream>
#include <string>
#include <vector>

#include "case_phone.h"
#include "lights_sim.h"
#include "sim/camera_sim.h"
#include "testsupport/phone.h"
#include "testsupport/testsupport.h"

namespace {

using namespace case_phone;
using testsupport::wait_until;

constexpr char kFrontFlash[] = "/sys/class/flash_test/flash_test/front_flash_value";
constexpr char kBackFlash[] = "/sys/class/flash_test/flash_test/flash_value";

class CameraCases : public CasePhone {
protected:
    std::vector<std::string> requests() const { return lines_of("/sim/camera/requests"); }
    std::vector<std::string> flash(const char* node) const { return lightsim::values(node); }
    // Whether the screen shows camera `camera`'s preview with both buttons on it.
    static bool preview_with_buttons(const sim::Picture& p, int camera) {
        return simcam::preview_colour(camera, rgb(at(p, 360, 640))) && at(p, 80, 1180) == kGreen &&
               at(p, 700, 1180) == kRed;
    }
    static uint32_t rgb(const Rgb& c) {
        return static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | static_cast<uint32_t>(c.b);
    }
    // Every flip shows the other page: none went to the page on the screen.
    void expect_flips_alternate() const {
        const std::vector<sim::Flip> f = flips();
        for (size_t i = 1; i < f.size(); i++) EXPECT_NE(f[i].page, f[i - 1].page) << "flip " << i;
    }
};

struct Camera {
    const char* name;
    std::vector<int> enabled;  // the cases the board file enables
    int id;                    // the case's id
    int camera;                // the library's camera number
    const char* flash;         // the camera's flash node
    bool flash_case;           // case 8 enabled: the flash switched, its row recorded
};

void PrintTo(const Camera& c, std::ostream* os) { *os << c.name; }

class CameraPreview : public CameraCases, public ::testing::WithParamInterface<Camera> {};

// The preview on the screen with the buttons over it, the operator's pass and
// then fail, the camera asked for and released and the flash on and off
// around each run (the back one only with case 8).
TEST_P(CameraPreview, ShowsThePreviewUnderTheButtonsAndTakesTheOperatorsKey) {
    const Camera& c = GetParam();
    if (c.enabled.size() == 1)
        enable_only({c.enabled[0]});
    else
        enable_only({c.enabled[0], c.enabled[1]});
    ASSERT_NO_FATAL_FAILURE(start());
    run_case(2, 0);  // board single test item: the camera case alone
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key"));
    sim::Picture shown;
    ASSERT_TRUE(wait_until([&] { return preview_with_buttons(shown = screen(), c.camera); }))
        << "centre " << at(shown, 360, 640) << " buttons " << at(shown, 80, 1180) << at(shown, 700, 1180);
    save_screen(c.name, &shown);
    const Rgb first = at(shown, 0, 640);
    EXPECT_TRUE(wait_until([&] { return at(screen(), 0, 640) != first; })) << "the preview moves";
    EXPECT_EQ(root.read("/sim/camera/preview"), "camera " + std::to_string(c.camera));
    key(114);
    EXPECT_TRUE(result_is(kBoardFile, c.id, 1));
    EXPECT_EQ(result(kBoardFile, 8), c.flash_case ? 1 : 0) << "the flash's row";
    EXPECT_EQ(root.read("/sim/camera/preview"), "off");

    ASSERT_TRUE(logged("mmitest uishow menu_change", 3));
    key(115);  // the case again, failed on the screen's fail button
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", 2));
    ASSERT_TRUE(wait_until([&] { return preview_with_buttons(screen(), c.camera); }));
    touch(640, 1200);
    EXPECT_TRUE(result_is(kBoardFile, c.id, 2));
    EXPECT_EQ(result(kBoardFile, 8), c.flash_case ? 2 : 0);
    ASSERT_TRUE(logged("mmitest uishow menu_change", 4)) << "the menu after the case";

    const std::string init = "init " + std::to_string(c.camera);
    EXPECT_EQ(requests(), (std::vector<std::string>{init, "deinit", init, "deinit"}));
    const std::vector<std::string> switched = {"0x11", "0x10", "0x11", "0x10"};
    EXPECT_EQ(flash(c.flash), c.id == 6 || c.flash_case ? switched : std::vector<std::string>{});
    EXPECT_TRUE(flash(c.flash == kFrontFlash ? kBackFlash : kFrontFlash).empty()) << "the other flash stays off";
    // The button thread ended before the case recorded its verdict.
    const std::string l = log();
    const std::string stop = c.camera == 1 ? "ui_show_fcamera_button_thread: ui_show_button_thread stop"
                                           : "ui_show_bcamera_button_thread: ui_show_bcamera_button_thread stop";
    EXPECT_EQ(count(stop), 2u);
    EXPECT_LT(l.find(stop), l.find("mmitest result=")) << "joined before the verdict";
    expect_flips_alternate();
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, CameraPreview,
    ::testing::Values(Camera{"fcamera", {6}, 6, 1, kFrontFlash, false},
                      Camera{"bcamera", {7, 8}, 7, 0, kBackFlash, true},
                      Camera{"bcamera_without_flash", {7}, 7, 0, kBackFlash, false}),
    [](const auto& p) { return std::string(p.param.name); });

struct LibraryFault {
    const char* name;
    std::vector<std::string> devsim;  // the fault, set before the start
    const char* platform;             // ro.board.platform instead of "sim" (null: unset)
    int id;
    bool waits;                          // the case still waits for the operator (who passes it)
    const char* logged;                  // the failure's log line
    std::vector<std::string> requests;  // what the library was asked
};

void PrintTo(const LibraryFault& f, std::ostream* os) { *os << f.name; }

class CameraLibraryFaults : public CameraCases, public ::testing::WithParamInterface<LibraryFault> {};

TEST_P(CameraLibraryFaults, FailAtOnceOrWaitAsTheCaseDecides) {
    const LibraryFault& f = GetParam();
    if (!f.devsim.empty()) act(f.devsim);
    if (f.platform == nullptr || std::string(f.platform) != "sim") {
        std::string props = root.read("/sim/properties");
        props.replace(props.find("ro.board.platform=sim\n"), 22,
                      f.platform ? std::string("ro.board.platform=") + f.platform + "\n" : "");
        root.write("/sim/properties", props);
    }
    if (f.platform != nullptr && strlen(f.platform) > 34) {
        // The library under the path cut to the product's 60 bytes: not to be loaded.
        const std::string cut = ("/system/lib/hw/camera." + std::string(f.platform) + ".so").substr(0, 59);
        ASSERT_EQ(symlink(root.at(simcam::kPhoneLibrary).c_str(), root.at(cut).c_str()), 0) << cut;
    }
    if (f.id == 6)
        enable_only({6});
    else
        enable_only({7, 8});  // with the flash
    ASSERT_NO_FATAL_FAILURE(start());
    run_case(2, 0);
    ASSERT_TRUE(logged(f.logged));
    if (f.waits) {
        ASSERT_TRUE(logged("ui_handle_button: mmitest waite key"));
        key(114);
        EXPECT_TRUE(result_is(kBoardFile, f.id, 1));
    } else {
        EXPECT_TRUE(result_is(kBoardFile, f.id, 2));
        EXPECT_EQ(count("ui_handle_button: mmitest waite key"), 0u) << "no verdict wait";
    }
    EXPECT_EQ(requests(), f.requests);
    EXPECT_EQ(flash(f.id == 6 ? kFrontFlash : kBackFlash).size(), f.waits ? 2u : 0u) << "flash on and off";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CameraLibraryFaults,
    ::testing::Values(
        LibraryFault{"front_missing", {"camera", "library", "missing"}, "sim", 6, false,
                     "test_fcamera_start: mmitest fail dlopen[", {}},
        LibraryFault{"back_missing", {"camera", "library", "missing"}, "sim", 7, false, "test_bcamera_start: fail dlopen[", {}},
        LibraryFault{"front_without_init", {"camera", "library", "no-init"}, "sim", 6, true,
                     "test_fcamera_start: mmitest start preview with front camera", {"deinit"}},
        LibraryFault{"back_without_init", {"camera", "library", "no-init"}, "sim", 7, false,
                     "test_bcamera_start: fail to find eng_test_camera_init()[", {}},
        LibraryFault{"front_init_fails", {"camera", "fail", "init"}, "sim", 6, false,
                     "test_fcamera_start:  fail to call eng_test_camera_init[", {"init 1 failed"}},
        LibraryFault{"back_init_fails", {"camera", "fail", "init"}, "sim", 7, true,
                     "test_bcamera_start:  fail to call eng_test_camera_init[", {"init 0 failed", "deinit"}},
        LibraryFault{"platform_unset", {}, nullptr, 6, false, "dlopen /system/lib/hw/camera..so", {}},
        LibraryFault{"platform_too_long", {}, "sim-platform-name-too-long-for-the-path", 7, false,
                     "test_bcamera_start: camera library path for platform sim-platform-name-too-long-for-the-path cut", {}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
