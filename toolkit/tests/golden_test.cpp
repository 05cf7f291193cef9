// The screens as the operator sees them: drawn by a program inside a simulated
// phone, taken with `devsim screenshot` and compared pixel for pixel with the
// golden pictures in toolkit/tests/golden/. TOOLKIT_UPDATE_GOLDENS=1 writes the
// pictures anew instead (see toolkit/tests/README.md).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "screens.h"
#include "screenshot.h"
#include "sim/fb_model.h"
#include "testsupport/phone.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::program_path;
using testsupport::run;
using ::testing::HasSubstr;

// Draws test screens in a simulated phone, photographs them and compares the result with stored
// pictures. shoot() has a separate program draw, reads the screenshot back from a PNG and checks
// it against the simulator's record of the last flip; compare() turns two pictures into an empty
// string or a description of how they differ. The named screens must match exactly, a 16-bit
// display within a tolerance, and the last test covers a display that cannot be used. A failed
// ASSERT leaves only shoot(), so its callers check for fatal failures before they use the picture.
class Golden : public testsupport::PhoneTest {
protected:
    // Draws a screen inside the phone and takes its picture.
    void shoot(const std::string& screen, sim::Picture* pic) {
        auto drawn = devsim({"run", program_path("toolkit_screens"), screen});
        ASSERT_EQ(drawn.status, 0) << drawn.err;
        const std::string png = root.path() + "/" + screen + ".png";
        auto shot = devsim({"screenshot", png});
        ASSERT_EQ(shot.status, 0) << shot.err;
        EXPECT_EQ(shot.out, png + ": 720 x 1280\n");
        std::string err;
        ASSERT_TRUE(sim::png_read(png, pic, &err)) << err;
        // The last flip's record describes the picture shown.
        const auto flips = sim::fb_flips();
        ASSERT_FALSE(flips.empty());
        EXPECT_EQ(flips.back().digest, sim::fb_visible_digest());
        EXPECT_EQ(flips.back().page, root.read("/sim/fb/yoffset") == "0" ? 0 : 1);
        ASSERT_EQ(flips.back().colours.size(), static_cast<size_t>(sim::kFbPointCount));
        for (int i = 0; i < sim::kFbPointCount; i++) {
            // The sample points are given in quarters of the picture: on 720 columns a qx of 1 is
            // x 180.
            const size_t x = static_cast<size_t>(pic->width) * sim::kFbPoints[i].qx / 4;
            const size_t y = static_cast<size_t>(pic->height) * sim::kFbPoints[i].qy / 4;
            const uint8_t* p = &pic->rgb[(y * static_cast<size_t>(pic->width) + x) * 3];
            EXPECT_EQ(flips.back().colours[static_cast<size_t>(i)], static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]))
                << screen << " point " << i;
        }
    }
};

// Differences as "N pixels differ, the first at (x, y): got (r, g, b), want (r, g, b)".
std::string compare(const sim::Picture& got, const sim::Picture& want, int tolerance) {
    // Equal sizes also keep the index into want within its data in the loop below.
    if (got.width != want.width || got.height != want.height)
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", want " +
               std::to_string(want.width) + "x" + std::to_string(want.height);
    long differ = 0;
    std::string first;
    for (size_t i = 0; i < got.rgb.size(); i += 3) {
        bool same = true;
        // The bytes are promoted to int before the subtraction, so the difference can be negative
        // and abs() sees it; a difference of exactly the tolerance still counts as equal.
        for (size_t c = 0; c < 3; c++) same = same && std::abs(got.rgb[i + c] - want.rgb[i + c]) <= tolerance;
        if (same) continue;
        // Only the first differing pixel is described, but the count goes on to the end.
        if (differ++ == 0) {
            const size_t p = i / 3;
            char where[160];
            snprintf(where, sizeof where, " the first at (%zu, %zu): got (%d, %d, %d), want (%d, %d, %d)",
                     p % got.width, p / got.width, int(got.rgb[i]), int(got.rgb[i + 1]), int(got.rgb[i + 2]),
                     int(want.rgb[i]), int(want.rgb[i + 1]), int(want.rgb[i + 2]));
            first = where;
        }
    }
    return differ == 0 ? "" : std::to_string(differ) + " pixels differ," + first;
}

class GoldenScreen : public Golden, public ::testing::WithParamInterface<screens::Screen> {};

TEST_P(GoldenScreen, LooksAsItsPicture) {
    const std::string name = GetParam().name;
    const std::string golden = std::string(TOOLKIT_GOLDEN_DIR) + "/" + name + ".png";
    sim::Picture got;
    ASSERT_NO_FATAL_FAILURE(shoot(name, &got));
    std::string err;
    // Being set is enough, whatever the value. The checks in shoot() have run by then, and the
    // skip ends the test before any comparison.
    if (getenv("TOOLKIT_UPDATE_GOLDENS") != nullptr) {
        ASSERT_TRUE(sim::png_write(golden, got, &err)) << err;
        GTEST_SKIP() << "wrote " << golden;
    }
    sim::Picture want;
    ASSERT_TRUE(sim::png_read(golden, &want, &err)) << err;
    const std::string diff = compare(got, want, 0);
    if (!diff.empty()) {
        const std::string kept = std::string(TOOLKIT_ACTUAL_DIR) + "/" + name + ".png";
        std::filesystem::create_directories(TOOLKIT_ACTUAL_DIR);
        sim::png_write(kept, got, &err);
        ADD_FAILURE() << name << ": " << diff << "; the picture taken is " << kept;
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, GoldenScreen, ::testing::ValuesIn(screens::kScreens), [](const auto& p) {
    // Test names may not hold a hyphen: root-menu becomes root_menu, while the picture's file
    // keeps its name.
    std::string n = p.param.name;
    for (char& c : n)
        if (c == '-') c = '_';
    return n;
});

TEST_F(Golden, A16BitScreenShowsTheSamePicture) {
    // Set before shoot() starts the drawing program, which then finds a 16-bit display.
    ASSERT_EQ(devsim({"state", "fb", "bits_per_pixel", "16"}).status, 0);
    sim::Picture got, want;
    ASSERT_NO_FATAL_FAILURE(shoot("root-menu", &got));
    std::string err;
    ASSERT_TRUE(sim::png_read(std::string(TOOLKIT_GOLDEN_DIR) + "/root-menu.png", &want, &err)) << err;
    // Five bits of eight lose at most the low three, 255 against 248, so a channel may be off by
    // 7.
    EXPECT_EQ(compare(got, want, 7), "") << "RGB 565 keeps 5 or 6 bits of each colour";
}

TEST_F(Golden, WithoutTheModelTheProgramRunsWithoutAScreen) {
    auto before = devsim({"screenshot", root.path() + "/none.png"});
    EXPECT_EQ(before.status, 1);
    EXPECT_THAT(before.err, HasSubstr("/dev/graphics/fb0 holds no picture yet"));

    // Outside the simulator the node is a plain file that answers no driver call.
    auto bare = run({program_path("toolkit_screens"), "chinese-test-screen"}, {"DEVICE_ROOT=" + root.path()});
    EXPECT_EQ(bare.status, 0);
    EXPECT_THAT(bare.err, HasSubstr("can open fb0\nfailed to get fb0 info: Inappropriate ioctl for device\n"));

    // Removed only now: the run above needs the node to open before its driver call can fail.
    std::filesystem::remove(root.at("/dev/graphics/fb0"));
    auto none = devsim({"run", program_path("toolkit_screens"), "chinese-test-screen"});
    EXPECT_EQ(none.status, 0);
    EXPECT_THAT(none.err, HasSubstr("cannot open fb0: No such file or directory\n"));
}

}  // namespace
