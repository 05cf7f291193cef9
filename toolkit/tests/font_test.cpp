// The generated font image and the font built from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "font.h"
#include "toolkit/fb.h"
#include "toolkit/font_image.h"

namespace {

// Checks a generated glyph image twice over: first as raw data, then through the font built from
// it. The early tests read the bytes directly, as little-endian 32-bit words up to the end of the
// code point table and as run lengths after it. The later ones ask for glyphs by UTF-8 text and
// compare the answers with the font's own tables and with a linear search. The rows at the end
// feed the UTF-8 decoder alone with whole, cut, overlong and malformed sequences.
uint32_t word(size_t i) {
    const unsigned char* p = font_image + 4 * i;
    // The top byte is widened to unsigned first: as an int, a byte of 0x80 or more shifted by 24
    // would run into the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

constexpr size_t kHeader = 31;      // words of the UTF-8 table and its end
constexpr size_t kCodePoints = 36;  // first word of the code point table

TEST(FontImage, TablesAndHeaderHaveTheirLayout) {
    // A row holds the mask for the lead byte, the value it must then have, the shift of the lead's
    // bits, and the largest and smallest code point of that length. 0xC3 & 0xE0 is 0xC0, so that
    // byte falls in the second row and leads two bytes.
    const uint32_t utf8[6][5] = {
        {0x80, 0x00, 0, 0x7F, 0},          {0xE0, 0xC0, 6, 0x7FF, 0x80},
        {0xF0, 0xE0, 12, 0xFFFF, 0x800},   {0xF8, 0xF0, 18, 0x1FFFFF, 0x10000},
        {0xFC, 0xF8, 24, 0x3FFFFFF, 0x200000}, {0xFE, 0xFC, 30, 0x7FFFFFFF, 0x4000000},
    };
    for (size_t r = 0; r < 6; r++)
        for (size_t c = 0; c < 5; c++) EXPECT_EQ(word(5 * r + c), utf8[r][c]) << "row " << r << " word " << c;
    EXPECT_EQ(word(30), 0u);
    EXPECT_EQ(word(kHeader), 7540u);
    EXPECT_EQ(word(kHeader + 1), 18u);
    EXPECT_EQ(word(kHeader + 2), 35u);
    EXPECT_EQ(word(kHeader + 3), 29u);
    EXPECT_EQ(word(kHeader + 4), 35u);

    int ww, wh, aw, ah;
    font_sizes(&ww, &wh, &aw, &ah);
    EXPECT_EQ(ww, 29);
    EXPECT_EQ(wh, 35);
    EXPECT_EQ(aw, 18);
    EXPECT_EQ(ah, 35);
}

TEST(FontImage, CodePointsAreAsciiThenGb2312InCodeOrder) {
    for (uint32_t i = 0; i < 95; i++) EXPECT_EQ(word(kCodePoints + i), 0x20 + i);
    // The table keeps GB2312's order, so it is not sorted by code point: 0x02C9 comes after
    // 0x30FB.
    const uint32_t row1[] = {0x3000, 0x3001, 0x3002, 0x30FB, 0x02C9};
    for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(word(kCodePoints + 95 + i), row1[i]) << i;
    // GB2312 0xB0A1, the first character of level 1, and 0xF7FE, the last one.
    std::vector<uint32_t> cps;
    for (size_t i = 0; i < 7540; i++) cps.push_back(word(kCodePoints + i));
    EXPECT_EQ(cps.back(), 0x9F44u);
    EXPECT_NE(std::find(cps.begin(), cps.end(), 0x554Au), cps.end());
}

TEST(FontImage, StreamDecodesToEveryGlyphPixel) {
    size_t at = 4 * (kCodePoints + 7540), pixels = 0;
    for (; at < font_image_size && font_image[at] != 0; at++) {
        // The low seven bits are the run length, so 0x85 stands for 5 pixels. 0x80 is the one
        // nonzero byte with an empty run, and it is refused here.
        const unsigned run = font_image[at] & 0x7F;
        ASSERT_GE(run, 1u) << "byte " << at;
        pixels += run;
    }
    ASSERT_LT(at, font_image_size) << "no zero byte ends the stream";
    EXPECT_EQ(at + 1, font_image_size);
    EXPECT_EQ(pixels, 7616525u);  // 95 x 18 x 35 + 7445 x 29 x 35
}

// Every character of the texts the programs show has a glyph that is not blank.
TEST(FontImage, GlyphsOfTheProgramsTextsAreDrawn) {
    const char* const texts[] = {
        "成功", "失败", "重试", "测试结束!!!", "加速度传感器", "- 三色灯", "- 光距离传感器", "- 屏幕", "- 按键灯",
        "- 触摸屏", "- 震动", "X轴:", "Y轴:", "Z轴:", "三色灯测试结束！！", "传感器设备信息:",
        "打开传感器失败!!!", "打开设备失败 >_<!", "是否看到了白黑红绿蓝5种颜色？", "未测", "测试失败!",
        "测试成功!", "测试未完成!", "测试超时（请在20s内完成）!", "请手机水平、垂直和横向摆放！",
        "请观察三色灯是否交替被点亮！", "请观察按键灯是否闪烁！", "通过！", "闪烁结束！！", "震动开始", "震动结束",
        "* zelkora factory test ", "> Muti-touch test", "0123456789 ~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./",
    };
    const font& f = font_build();
    for (const char* text : texts) {
        for (const char* s = text; *s;) {
            uint32_t cp = 0;
            const int n = utf8_decode(&cp, s, static_cast<int>(strlen(s)));
            ASSERT_GT(n, 0) << text;
            const int g = font_glyph_index(s);
            // Index 0 is both the space's glyph and the answer for an absent character, and a
            // space is blank, so neither check can apply to it.
            if (cp != ' ') {
                EXPECT_NE(g, 0) << text << ": U+" << std::hex << cp << " has no glyph";
                const uint8_t* bm = f.pixels + f.offset[g];
                EXPECT_NE(std::count(bm, bm + f.width[g] * f.height[g], 255), 0)
                    << text << ": U+" << std::hex << cp << " is blank";
            }
            s += n;
        }
    }
}

TEST(FontGlyphIndex, IndexAnswersAsTheLinearSearch) {
    const font& f = font_get();
    for (int i = 0; i < f.count; i++) {
        char text[8] = {};
        const uint32_t cp = f.code_points[i];
        // UTF-8 of the code point (all of them lie below U+10000).
        if (cp < 0x80) {
            text[0] = static_cast<char>(cp);
        } else if (cp < 0x800) {
            text[0] = static_cast<char>(0xC0 | cp >> 6);
            text[1] = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            text[0] = static_cast<char>(0xE0 | cp >> 12);
            text[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            text[2] = static_cast<char>(0x80 | (cp & 0x3F));
        }
        ASSERT_EQ(font_glyph_index(text), font_glyph_index_linear(text)) << "U+" << std::hex << cp;
        // If a code point stood in the table twice, a lookup could give only one of its two
        // positions, and this would fail at the other.
        ASSERT_EQ(font_glyph_index(text), i) << "U+" << std::hex << cp << " is in the table once";
    }
    // U+00F1 is neither ASCII nor GB2312 (U+00E9 is: a pinyin letter of row 8).
    EXPECT_NE(font_glyph_index("\xC3\xA9"), 0);
    // In turn: a two-byte and a four-byte character outside the table, a lone continuation byte, a
    // three-byte sequence cut short, the empty text, and 0x7F, one past the last ASCII glyph.
    for (const char* absent : {"\xC3\xB1", "\xF0\x9F\x98\x80", "\x80", "\xE6\xB5", "", "\x7F"}) {
        EXPECT_EQ(font_glyph_index(absent), 0) << absent;
        EXPECT_EQ(font_glyph_index_linear(absent), 0) << absent;
    }
    EXPECT_EQ(font_glyph_index("A"), 'A' - 0x20);
    EXPECT_EQ(font_glyph_index("\xE3\x80\x80"), 95);  // U+3000, the first GB2312 character
}

struct Utf8Case {
    const char* name;
    std::string bytes;
    int len;  // bytes given to the decoder (-1: all)
    // Positive is the length of the sequence, 0 means the input ended before it could be judged,
    // and negative counts the bytes taken before the sequence proved bad.
    int result;
    uint32_t cp;
};

class Utf8Decode : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Decode, Decodes) {
    const Utf8Case& c = GetParam();
    uint32_t cp = 0xDEAD;
    const int len = c.len < 0 ? static_cast<int>(c.bytes.size()) : c.len;
    EXPECT_EQ(utf8_decode(&cp, c.bytes.data(), len), c.result);
    EXPECT_EQ(cp, c.result > 0 ? c.cp : 0xDEAD) << "the code point is stored only on success";
}

// An overlong form is refused after its full length: 0xC0 0xAF would be 0x2F, below the 0x80 where
// two bytes begin, hence -2. The literals before "A" are split because A is a hex digit and would
// be taken into the escape.
INSTANTIATE_TEST_SUITE_P(
    Rows, Utf8Decode,
    ::testing::Values(Utf8Case{"one_byte", "A", -1, 1, 0x41}, Utf8Case{"two_bytes", "\xC3\xA9", -1, 2, 0xE9},
                      Utf8Case{"three_bytes", "\xE6\xB5\x8B", -1, 3, 0x6D4B},
                      Utf8Case{"four_bytes", "\xF0\x9F\x98\x80", -1, 4, 0x1F600},
                      Utf8Case{"five_bytes", "\xF8\x88\x80\x80\x80", -1, 5, 0x200000},
                      Utf8Case{"six_bytes", "\xFD\xBF\xBF\xBF\xBF\xBF", -1, 6, 0x7FFFFFFF},
                      Utf8Case{"overlong_two", "\xC0\xAF", -1, -2, 0}, Utf8Case{"overlong_three", "\xE0\x80\xAF", -1, -3, 0},
                      Utf8Case{"overlong_six", "\xFC\x80\x80\x80\x80\xAF", -1, -6, 0},
                      Utf8Case{"cut_after_lead", "\xE6\xB5\x8B", 1, 0, 0}, Utf8Case{"cut_inside", "\xE6\xB5\x8B", 2, 0, 0},
                      Utf8Case{"bad_continuation", "\xE6" "A", -1, -1, 0},
                      Utf8Case{"bad_third_byte", "\xE6\xB5" "A", -1, -2, 0}, Utf8Case{"lone_0x80", "\x80", -1, 0, 0},
                      Utf8Case{"0x80_before_ascii", "\x80" "A", -1, -1, 0},
                      Utf8Case{"0xFE_after_five_continuations", "\xFE\x80\x80\x80\x80\x80\x80", -1, -6, 0},
                      Utf8Case{"nothing", "", 0, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
