// The framebuffer surface against the simulated framebuffer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "font.h"
#include "screen_fixture.h"
#include "toolkit/fb.h"

namespace toolkit_test {
namespace {

using ::testing::HasSubstr;

// Draws on the memory surface and checks what arrives in the two pages of the simulated
// framebuffer. A drawing stays in memory until fb_flip copies the whole surface into the hidden
// page and pans to it, so the first flip shows page 1 and the second page 0. Tests call start()
// for a screen, draw, flip and read pixels back with at(). The last ones cover a missing device, a
// refused mode and a failed pan.
constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255}, kNone{0, 0, 0};

// The parameter is the depth in bits per pixel, 16 or 32.
class FbFormat : public ScreenTest, public ::testing::WithParamInterface<int> {};

TEST_P(FbFormat, FillsShowOnlyAfterAFlipWithExclusiveEdges) {
    start(64, 48, GetParam());
    ASSERT_EQ(pages().size(), 2 * page_bytes()) << "page 1 lies right behind page 0";
    fb_set_color(255, 0, 0, 255);
    fb_fill(0, 0, 64, 48);
    fb_set_color(0, 255, 0, 255);
    // The right and bottom edges are exclusive, so this covers x 10 to 12 and y 20 to 21; the
    // points below sit just inside and just outside.
    fb_fill(10, 20, 13, 22);
    EXPECT_EQ(pages(), std::string(2 * page_bytes(), '\0')) << "nothing reaches a page before fb_flip";
    EXPECT_EQ(visible_page(), 0);

    fb_flip();
    EXPECT_EQ(visible_page(), 1);
    const std::string p1 = page(1);
    for (auto [x, y] : {std::pair{10, 20}, {12, 20}, {10, 21}, {12, 21}}) EXPECT_EQ(at(p1, x, y), kGreen) << x << "," << y;
    for (auto [x, y] : {std::pair{9, 20}, {13, 20}, {10, 19}, {10, 22}, {0, 0}, {63, 47}})
        EXPECT_EQ(at(p1, x, y), kRed) << x << "," << y;
    // Byte offset of pixel (12, 21), the last green one, in rows of 64 pixels.
    const size_t green_at = (21 * 64 + 12) * bytes_;
    if (GetParam() == 16)
        EXPECT_EQ(p1.substr(green_at, 2), std::string("\xE0\x07", 2)) << "RGB 565";
    else
        EXPECT_EQ(p1.substr(green_at, 4), std::string("\x00\xFF\x00\xFF", 4)) << "RGBA 8888";
    EXPECT_EQ(page(0), std::string(page_bytes(), '\0'));

    fb_set_color(0, 0, 255, 255);
    fb_fill(0, 0, 1, 1);
    fb_flip();
    EXPECT_EQ(visible_page(), 0);
    std::string p0 = page(0);
    EXPECT_EQ(at(p0, 0, 0), kBlue);
    // The blue pixel is the one difference between the frames; once it is replaced, both pages
    // must match byte for byte.
    p0.replace(0, bytes_, p1.substr(0, bytes_));
    EXPECT_EQ(p0, p1) << "the second flip copies the whole memory surface into page 0";
    EXPECT_EQ(page(1), p1);
}

TEST_P(FbFormat, FillsAreClippedAndBlendedByAlpha) {
    start(32, 16, GetParam());
    fb_set_color(255, 255, 255, 255);
    fb_fill(-5, -5, 100, 100);
    fb_set_color(0, 0, 0, 255);
    fb_fill(8, 0, 4, 16);  // x2 < x1: nothing
    // Alpha 128 of 255 over white leaves red and green at 255 * 127 / 255 = 127, while blue is 255
    // in both colours. The tolerance of 8 below covers the 5-bit red of the 16-bit format.
    fb_set_color(0, 0, 255, 128);
    fb_fill(0, 8, 32, 16);
    fb_flip();
    const std::string p = page(visible_page());
    EXPECT_EQ(at(p, 0, 0), kWhite);
    EXPECT_EQ(at(p, 31, 7), kWhite);
    // Lies between x 4 and 8, where the reversed fill would have drawn had its ends been swapped.
    EXPECT_EQ(at(p, 6, 3), kWhite);
    const Rgb half = at(p, 31, 15);
    EXPECT_NEAR(half.r, 127, 8);
    EXPECT_NEAR(half.g, 127, 8);
    EXPECT_EQ(half.b, 255);
}

INSTANTIATE_TEST_SUITE_P(Depths, FbFormat, ::testing::Values(16, 32),
                         [](const auto& p) { return std::to_string(p.param) + "bpp"; });

using Fb = ScreenTest;

// A case's worker draws while the verdict wait draws its buttons: each
// thread fills in the colour it set itself.
TEST_F(Fb, EachThreadDrawsInItsOwnColour) {
    start(16, 8);
    fb_set_color(255, 0, 0, 255);
    std::thread worker([] {
        fb_set_color(0, 255, 0, 255);
        fb_fill(8, 0, 16, 8);
    });
    // The worker has set its green before this thread fills, so a colour shared between threads
    // would show up as green on the left.
    worker.join();
    fb_fill(0, 0, 8, 8);
    fb_flip();
    EXPECT_EQ(at(page(1), 0, 0), kRed) << "the worker's green is not this thread's colour";
    EXPECT_EQ(at(page(1), 15, 7), kGreen);
}

TEST_F(Fb, GlyphBlitSetsOnlyTheGlyphsPixels) {
    start(64, 96);
    fb_set_color(0, 0, 255, 255);
    fb_fill(0, 0, 64, 96);
    fb_set_color(255, 255, 255, 255);
    // The result is the x behind the text: 5 + 18 = 23 here, and -9 + 18 = 9 for the clipped
    // glyph.
    EXPECT_EQ(fb_text(5, 40, "g"), 23);
    EXPECT_EQ(fb_text(-9, 100, "W"), 9) << "a glyph partly off the surface is clipped";
    fb_flip();
    const std::string p = page(visible_page());
    const font& f = font_build();
    auto check = [&](int glyph, int x0, int y0) {
        const uint8_t* bm = f.pixels + f.offset[glyph];
        int set = 0;
        for (int r = 0; r < 35; r++)
            for (int c = 0; c < 18; c++) {
                // Pixels off the surface cannot be read back: for "W" the 9 columns left of it and
                // the rows from y 96 on.
                if (x0 + c < 0 || y0 + r >= 96) continue;
                set += bm[r * 18 + c] == 255;
                ASSERT_EQ(at(p, x0 + c, y0 + r), bm[r * 18 + c] == 255 ? kWhite : kBlue) << r << "," << c;
            }
        // A blank bitmap would match a plain background as well, so some pixels have to be set.
        EXPECT_GT(set, 20);
    };
    // The glyph box starts 33 pixels above the baseline: 40 gives 7 and 100 gives 67.
    check(font_glyph_index("g"), 5, 7);
    check(font_glyph_index("W"), -9, 67);
}

struct TextCase {
    const char* name;
    const char* text;
    int end_x;         // returned for x = 100
    const char* same;  // draws exactly as this text
};

class FbText : public ScreenTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(FbText, AdvancesAndStopsAsTheDecoderSays) {
    const TextCase& c = GetParam();
    start(480, 80);
    fb_set_color(255, 255, 255, 255);
    EXPECT_EQ(fb_text(100, 33, c.text), c.end_x);
    // The baseline is 40 pixels lower and a glyph is 35 high, so the two texts do not touch and
    // can be compared row by row.
    EXPECT_EQ(fb_text(100, 73, c.same), c.end_x);
    fb_flip();
    const std::string p = page(visible_page());
    for (int y = 0; y < 35; y++)
        for (int x = 0; x < 480; x++) ASSERT_EQ(at(p, x, y), at(p, x, y + 40)) << c.text << " at " << x << "," << y;
}

// An ASCII character advances by 18 and a wide one by 29, so the mixed text ends at 100 + 18 + 29
// + 18 = 165. A valid character without a glyph takes 18 like a blank; a broken sequence ends the
// text, leaving 118 after the "A". Literals are split before "B" because B is a hex digit and
// would join the escape.
INSTANTIATE_TEST_SUITE_P(
    Texts, FbText,
    ::testing::Values(TextCase{"ascii", "AB", 136, "AB"}, TextCase{"control_bytes_skipped", "A\n\x01\x1F" "B", 136, "AB"},
                      TextCase{"wide", "测试", 158, "测试"}, TextCase{"mixed", "X轴:", 165, "X轴:"},
                      TextCase{"no_glyph_is_an_ascii_blank", "A\xC3\xB1" "B", 154, "A B"},
                      TextCase{"cut_sequence_ends", "A\xE6\xB5", 118, "A"},
                      TextCase{"lone_0x80_ends", "A\x80" "B", 118, "A"},
                      TextCase{"overlong_ends", "A\xC0\xAF" "B", 118, "A"}, TextCase{"empty", "", 100, ""}),
    [](const auto& p) { return std::string(p.param.name); });

class FbButtons : public ScreenTest, public ::testing::WithParamInterface<int> {};

TEST_P(FbButtons, CopyExactlyTheBottomSquaresIntoTheHiddenPage) {
    const int with_middle = GetParam();
    start(160, 320);  // squares of 320/8 = 40 pixels, middle from 80 - 20
    fb_set_color(255, 0, 0, 255);
    fb_fill(0, 0, 160, 320);
    fb_show_buttons(with_middle);
    EXPECT_EQ(visible_page(), 0) << "no pan";
    EXPECT_EQ(page(0), std::string(page_bytes(), '\0'));
    const std::string p1 = page(1);
    for (int y = 0; y < 320; y++)
        for (int x = 0; x < 160; x++) {
            // The middle square runs from 60 to 99 and is expected only when asked for; the red
            // outside the squares must not be copied.
            const bool square = y >= 280 && (x < 40 || x >= 120 || (with_middle && x >= 60 && x < 100));
            ASSERT_EQ(at(p1, x, y), square ? kRed : kNone) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Middle, FbButtons, ::testing::Values(0, 1));

TEST_F(Fb, ReportsTheFramebufferItSetsUp) {
    // Capturing starts before start(), since the messages come from the framebuffer setup.
    testing::internal::CaptureStderr();
    start(720, 1280, 16);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("can open fb0\n"));
    EXPECT_THAT(err, HasSubstr("framebuffer: fd "));
    EXPECT_THAT(err, HasSubstr(" (720 x 1280)\n"));
    EXPECT_EQ(fb_width(), 720);
    EXPECT_EQ(fb_height(), 1280);
    // Two pages of 720 x 1280 pixels at 2 bytes each.
    EXPECT_EQ(pages().size(), 2u * 720 * 1280 * 2);
}

TEST_F(Fb, WithoutAFramebufferNothingIsDrawn) {
    testing::internal::CaptureStderr();
    // start() is not called, so there is no device node to open.
    EXPECT_EQ(fb_init(), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("cannot open fb0: No such file or directory\n"));
    fb_set_color(255, 255, 255, 255);
    fb_fill(0, 0, 720, 1280);
    EXPECT_EQ(fb_text(0, 40, "AB"), 36) << "the text still advances";
    fb_flip();
    fb_show_buttons(1);
    EXPECT_EQ(fb_width(), 0);

    // A node whose driver refuses the mode.
    set_state("bits_per_pixel", "24");
    root.write("/dev/graphics/fb0", "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(fb_init(), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("can open fb0\n"));
    EXPECT_THAT(err, HasSubstr("failed to get fb0 info: Invalid argument\n"));
    fb_fill(0, 0, 720, 1280);
    fb_flip();
    EXPECT_EQ(pages(), "");
}

TEST_F(Fb, AFailedPanLeavesTheFrameOnThePreviousPage) {
    start(32, 16);
    // Error 5 is EIO, which gives the text expected below. It is set after start(), so the setup
    // itself succeeds.
    set_state("pan_errno", "5");
    fb_set_color(255, 255, 255, 255);
    fb_fill(0, 0, 32, 16);
    testing::internal::CaptureStderr();
    fb_flip();
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("active fb swap failed: Input/output error\n"));
    EXPECT_EQ(visible_page(), 0);
    EXPECT_EQ(at(page(0), 0, 0), kNone);
}

}  // namespace
}  // namespace toolkit_test
