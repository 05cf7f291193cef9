// The text console: geometry, wrapped test text, rows, lines, buttons and the
// colours of menu lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "screen_fixture.h"
#include "toolkit/fb.h"
#include "toolkit/ui.h"
#include "ui_internal.h"

namespace toolkit_test {
namespace {

// Checks the console by the pixels that reach the visible page. Console::begin sets up a simulated
// screen and runs ui_init; a test then draws, calls frame() to flip and gets the page back as a
// string. Text and buttons are compared with a second picture built from fb_text and fb_fill at
// computed places, while lines, cleared rows and menu colours are read pixel by pixel. The
// expected positions are for 720 x 1280 except in the geometry cases, which vary the size.
constexpr Rgb kBackground{33, 16, 28}, kHighlightBar{201, 143, 182}, kHighlightText{17, 9, 14}, kGreen{0, 255, 0},
    kRed{255, 0, 0}, kWhite{255, 255, 255}, kBlue{0, 0, 255};

class Console : public ScreenTest {
protected:
    void begin(int w = 720, int h = 1280) {
        // The screen has to exist before ui_init, which derives rows and columns from its size.
        prepare(w, h);
        ui_init();
    }
    // Shows the memory surface and returns the page it went to.
    std::string frame() {
        fb_flip();
        // Asked for after the flip, since a flip moves the display to the other page.
        return page(visible_page());
    }
};

struct Geometry {
    int w, h;
    int tp_rows, pages, cols;
};

class ConsoleGeometry : public Console, public ::testing::WithParamInterface<Geometry> {};

TEST_P(ConsoleGeometry, FollowsTheScreenSize) {
    const Geometry& g = GetParam();
    // Has to exist before begin(), as the lines it looks for are logged by ui_init.
    testsupport::LogCapture log;
    begin(g.w, g.h);
    EXPECT_EQ(text_tp_rows, g.tp_rows);
    EXPECT_EQ(page_num, g.pages);
    EXPECT_EQ(text_cols, g.cols);
    // 8192 / 80 is 102, so the tallest case reaches the limit of 48.
    const int text_rows = std::min(g.h / 80, 48);
    const std::vector<std::string> logged = log.messages("FACTORY");
    for (const std::string& line :
         {"ui_init: mmitest fb_w=" + std::to_string(g.w) + ", cols=" + std::to_string(g.cols) + "\n",
          "ui_init: mmitest fb_h=" + std::to_string(g.h) + ", text_rows=" + std::to_string(text_rows) +
              ",text_tp_rows=" + std::to_string(g.tp_rows) + ",page_num=" + std::to_string(g.pages) + "\n"})
        EXPECT_NE(std::find(logged.begin(), logged.end(), line), logged.end()) << line;
}

// Columns are w / 18 up to 63: 480 gives 26, and 1200 would give 66 and is cut. The page counts
// agree with (h - h / 8) / 80 - 1: 1280 gives 14 - 1 = 13 and 8192 gives 89 - 1 = 88, where the
// touch rows stop at 48.
INSTANTIATE_TEST_SUITE_P(Screens, ConsoleGeometry,
                         ::testing::Values(Geometry{720, 1280, 13, 13, 40}, Geometry{480, 854, 8, 8, 26},
                                           Geometry{1080, 1920, 20, 20, 60}, Geometry{1200, 320, 2, 2, 63},
                                           Geometry{64, 8192, 48, 88, 3}),
                         [](const auto& p) { return std::to_string(p.param.w) + "x" + std::to_string(p.param.h); });

struct PutTextCase {
    const char* name;
    int row, col;
    std::string text;
    int next_row;
    std::vector<std::string> pieces;  // drawn on rows row, row + 1, ...
};

class ConsolePutText : public Console, public ::testing::WithParamInterface<PutTextCase> {};

// Draws the text once through ui_put_text and once piece by piece with fb_text, and expects the
// same page both times. The returned row is the one after the last piece, or the starting row for
// an empty text.
TEST_P(ConsolePutText, WrapsIntoPiecesOnConsecutiveRows) {
    const PutTextCase& c = GetParam();
    begin();
    ui_clear_screen();
    ui_set_color(0);
    EXPECT_EQ(ui_put_text(c.row, c.col, c.text.c_str()), c.next_row);
    const std::string drawn = frame();

    ui_clear_screen();
    ui_set_color(0);
    for (size_t i = 0; i < c.pieces.size(); i++)
        fb_text(18 * c.col, 35 * (c.row + static_cast<int>(i) - 1) + 79, c.pieces[i].c_str());
    // Compared as a bool, so a failure prints this message and not two whole pages.
    EXPECT_TRUE(frame() == drawn) << "the text is not drawn as these pieces";
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

// 10 digits, 26 small letters and 14 capitals, so that one row of 40 columns leaves 10 characters
// over.
const std::string k50 = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";

// Plain ASCII breaks after 40 characters, a text with a wide character after 30 characters of
// either kind: the three of the mixed prefix leave room for 27 more, and 13 go to the next row.
INSTANTIATE_TEST_SUITE_P(
    Texts, ConsolePutText,
    ::testing::Values(
        PutTextCase{"ascii_50_chars_two_rows", 3, 0, k50, 5, {k50.substr(0, 40), k50.substr(40)}},
        PutTextCase{"ascii_40_chars_one_row", 2, 0, k50.substr(0, 40), 3, {k50.substr(0, 40)}},
        PutTextCase{"chinese_breaks_every_30", 4, 1, repeat("测", 35), 6, {repeat("测", 30), repeat("测", 5)}},
        PutTextCase{"mixed_breaks_every_30", 2, 0, "X轴:" + k50.substr(0, 40), 4,
                    {"X轴:" + k50.substr(0, 27), k50.substr(27, 13)}},
        PutTextCase{"empty", 7, 0, "", 7, {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Console, ClearRowsFillsExactlyTheirBand) {
    begin();
    ui_set_color(0);
    fb_fill(0, 0, 720, 1280);
    // Rows are 35 pixels high and row 3 starts at y 115, so two rows end before y 185. The white
    // fill beforehand shows both edges.
    ui_clear_rows(3, 2);
    const std::string p = frame();
    EXPECT_EQ(at(p, 0, 114), kWhite);
    EXPECT_EQ(at(p, 0, 115), kBackground);
    EXPECT_EQ(at(p, 719, 184), kBackground);
    EXPECT_EQ(at(p, 0, 185), kWhite);
}

struct LineCase {
    const char* name;
    int x1, y1, x2, y2;
    std::vector<std::pair<int, int>> points;
};

class ConsoleLine : public Console, public ::testing::WithParamInterface<LineCase> {};

// The start left out is the end with the smaller coordinate on the longer axis, whichever end is
// passed first: 5 to 0 still draws 1 to 5.
TEST_P(ConsoleLine, StepsAlongTheLongerAxisWithoutItsStart) {
    const LineCase& c = GetParam();
    begin();
    ui_clear_screen();
    ui_set_color(5);
    // The shift by 100 keeps negative points on the surface; the scan from 90 to 119 covers -10 to
    // 19.
    ui_draw_line(c.x1 + 100, c.y1 + 100, c.x2 + 100, c.y2 + 100);
    const std::string p = frame();
    std::vector<std::pair<int, int>> drawn;
    for (int y = 90; y < 120; y++)
        for (int x = 90; x < 120; x++)
            if (at(p, x, y) != kBackground) drawn.emplace_back(x - 100, y - 100);
    std::vector<std::pair<int, int>> want = c.points;
    // The scan collects points row by row, so the expected ones are put in order of y, then x.
    std::sort(want.begin(), want.end(), [](auto a, auto b) { return std::pair(a.second, a.first) < std::pair(b.second, b.first); });
    EXPECT_EQ(drawn, want);
}

// The shorter axis is an integer division: in the shallow case y is x * 2 / 4, giving 0, 1, 1, 2.
// With a slope of -2 / 3 the values are 0, -1, -2, where rounding down would give -1, -2, -2.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConsoleLine,
    ::testing::Values(LineCase{"horizontal", 0, 0, 5, 0, {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}},
                      LineCase{"from_the_smaller_end", 5, 0, 0, 0, {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}},
                      LineCase{"shallow", 0, 0, 4, 2, {{1, 0}, {2, 1}, {3, 1}, {4, 2}}},
                      LineCase{"steep", 0, 0, 2, 5, {{0, 1}, {0, 2}, {1, 3}, {1, 4}, {2, 5}}},
                      LineCase{"falling", 0, 4, 4, 0, {{1, 3}, {2, 2}, {3, 1}, {4, 0}}},
                      LineCase{"truncating_towards_zero", 0, 0, 3, -2, {{1, 0}, {2, -1}, {3, -2}}},
                      LineCase{"a_point", 3, 3, 3, 3, {}}),
    [](const auto& p) { return std::string(p.param.name); });

struct ButtonCase {
    const char* name;
    const char* pass;
    const char* middle;
    const char* fail;
    int middle_x;  // where the middle label starts
};

class ConsoleButtons : public Console, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(ConsoleButtons, FillTheSquaresAndPlaceTheLabels) {
    const ButtonCase& c = GetParam();
    begin();
    ui_clear_screen();
    ui_draw_buttons(c.pass, c.middle, c.fail);
    const std::string drawn = frame();

    // The same picture from fills and texts at the places of a 720 x 1280 screen:
    // squares of 160 pixels, labels on baseline 1217.
    ui_clear_screen();
    // A square's side is 1280 / 8 = 160, so the top is 1120 and the middle one runs from 360 - 80
    // to 360 + 80.
    auto button = [](int x1, int x2, int r, int g, int b, int label_x, const char* label) {
        fb_set_color(r, g, b, 255);
        fb_fill(x1, 1120, x2, 1280);
        fb_set_color(255, 255, 255, 255);
        fb_text(label_x, 1217, label);
    };
    if (c.pass) button(0, 160, 0, 255, 0, 51, c.pass);
    if (c.fail) button(560, 720, 255, 0, 0, 611, c.fail);
    if (c.middle) button(280, 440, 0, 0, 255, c.middle_x, c.middle);
    EXPECT_TRUE(frame() == drawn) << "the buttons are not drawn where they belong";
    EXPECT_EQ(at(drawn, 0, 1119), kBackground);
    EXPECT_EQ(at(drawn, 0, 1120), c.pass ? kGreen : kBackground);
    EXPECT_EQ(at(drawn, 719, 1279), c.fail ? kRed : kBackground);
    EXPECT_EQ(at(drawn, 280, 1279), c.middle ? kBlue : kBackground);
    // The right edge is exclusive: 439 is the last column of the middle square.
    EXPECT_EQ(at(drawn, 440, 1279), kBackground);
}

// The middle label's start depends on its length in bytes: 288 for 15, 317 for 9 and 331 for the 4
// of "Next". At 18 pixels a character the longest ends at 558, just before the fail square at 560.
// A middle_x of 0 goes unused, as those cases have no middle label.
INSTANTIATE_TEST_SUITE_P(
    Labels, ConsoleButtons,
    ::testing::Values(ButtonCase{"label_of_15_bytes", "pass", "abcdefghijklmno", "fail", 288},
                      ButtonCase{"label_of_9_bytes", "success", "test fail", "back", 317},
                      ButtonCase{"other_length", nullptr, "Next", "back", 331},
                      ButtonCase{"wide_label", "成功", nullptr, "失败", 0},
                      ButtonCase{"none", nullptr, nullptr, nullptr, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// Colours of the text pixels in menu row j of a page (the bar and the
// background left out).
std::vector<Rgb> text_colors(const Console& t, const std::string& p, int j, Rgb behind) {
    std::vector<Rgb> out;
    // The first pixel line is left out because the highlight bar of the row above, or the line
    // under the items, reaches into it.
    for (int y = 80 * j + 1; y < 80 * j + 79; y++)
        for (int x = 0; x < 720; x++) {
            const Rgb c = t.at(p, x, y);
            if (c != behind && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
        }
    return out;
}

TEST_F(Console, MenuLinesTakeTheColourOfTheirResult) {
    begin();
    // Without this ui_draw_screen stops after clearing the screen and there is no menu to look at.
    ui_set_text_visible(1);
    const char* const lines[] = {"test tp:success", "test key:fail",       "test lcd:not test", "a:b:success",
                                 "success, no colon", "x:          success", "EMMC:not support",  nullptr};
    EXPECT_EQ(ui_menu_begin("> pcba test report", lines, 1), 1);
    const std::string p = page(visible_page());
    // The second line is highlighted, so its "fail" does not turn it red. "success" without a
    // colon stays white, and so does the one behind the blanks, which is cut by the 15 bytes that
    // are searched.
    const std::vector<Rgb> want[] = {{kGreen}, {kHighlightText}, {kWhite}, {kGreen}, {kWhite}, {kWhite}, {kWhite}};
    for (int j = 1; j <= 7; j++) {
        const Rgb behind = j == 2 ? kHighlightBar : kBackground;
        EXPECT_EQ(text_colors(*this, p, j, behind), want[j - 1]) << lines[j - 1];
    }
    EXPECT_EQ(at(p, 719, 160), kHighlightBar);
    EXPECT_EQ(at(p, 719, 240), kHighlightBar) << "the bar reaches one pixel into the next row";
    EXPECT_EQ(at(p, 719, 241), kBackground);
    // One head line and seven items make 8 rows of 80 pixels.
    EXPECT_EQ(at(p, 0, 640), kWhite) << "the line under the last item";
    EXPECT_EQ(at(p, 0, 641), kBackground);
    ui_menu_finish();
    EXPECT_EQ(at(page(visible_page()), 719, 160), kBackground) << "a finished menu leaves the background";
}

}  // namespace
}  // namespace toolkit_test
