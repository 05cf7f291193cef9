// The built-in font: its image read once into tables, the UTF-8 decoder over
// the image's table, the glyph lookup and the glyph bitmaps.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "font.h"
#include "toolkit/fb.h"
#include "toolkit/font_image.h"

namespace {

// Turns the built-in font image into lookup tables and glyph bitmaps, and maps UTF-8 text to glyph
// numbers. tables() reads the image on its first call and keeps one loaded object for the rest of
// the run; the decoder, the lookups and the bitmap step all work on that object. Bitmaps are a
// second step: font_build() decodes them once, while font_get() hands out the font without asking
// for them. A damaged image leaves the glyph count at 0, and the lookups then answer glyph 0.
struct utf8_row {
    uint32_t cmask, cval, shift, lmask, lval;
};

struct loaded {
    utf8_row utf8[6];
    int utf8_rows = 0;
    font f{};
    size_t stream = 0;         // byte offset of the glyph pixel stream in the image
    uint16_t* index = nullptr; // glyph of each code point below 0x10000 (0 when none)
};

uint32_t image_word(size_t i) {
    const unsigned char* p = font_image + 4 * i;
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool fail(loaded* t, const char* what) {
    fprintf(stderr, "font image damaged: %s\n", what);
    t->f.count = 0;
    return false;
}

// Reads the tables of the image. Long-lived: never freed.
bool read_tables(loaded* t) {
    const size_t words = font_image_size / 4;
    size_t w = 0;
    while (w < words && image_word(w) != 0) {
        if (t->utf8_rows == 6 || w + 5 > words) return fail(t, "UTF-8 table");
        t->utf8[t->utf8_rows++] = {image_word(w), image_word(w + 1), image_word(w + 2), image_word(w + 3),
                                   image_word(w + 4)};
        w += 5;
    }
    // If the table ran to the end of the image without a zero word, w is now past `words` and the
    // header check below fails.
    w++;  // the zero word ending the table
    if (w + 5 > words) return fail(t, "header");
    const uint32_t count = image_word(w);
    font& f = t->f;
    f.ascii_w = static_cast<int>(image_word(w + 1));
    f.ascii_h = static_cast<int>(image_word(w + 2));
    f.wide_w = static_cast<int>(image_word(w + 3));
    f.wide_h = static_cast<int>(image_word(w + 4));
    w += 5;
    // At least 95 glyphs, because numbers 0 to 94 take the ASCII size; at most 0xFFFF, so that a
    // glyph number fits the 16-bit index. Sides up to 255 fit the uint8_t size tables and the
    // uint8_t fields of a run.
    if (count < 95 || count > 0xFFFF || w + count > words || f.ascii_w <= 0 || f.ascii_w > 255 || f.ascii_h <= 0 ||
        f.ascii_h > 255 || f.wide_w <= 0 || f.wide_w > 255 || f.wide_h <= 0 || f.wide_h > 255)
        return fail(t, "header values");
    f.count = static_cast<int>(count);
    f.baseline = f.wide_h - 2;

    auto* cps = new uint32_t[count];
    auto* width = new uint8_t[count];
    auto* height = new uint8_t[count];
    auto* offset = new uint32_t[count];
    // 32 bits hold this sum even at the limits checked above: 65535 glyphs of 255 x 255 make
    // 4261413375 pixels.
    uint32_t at = 0;
    for (uint32_t i = 0; i < count; i++) {
        cps[i] = image_word(w + i);
        width[i] = static_cast<uint8_t>(i < 95 ? f.ascii_w : f.wide_w);
        height[i] = static_cast<uint8_t>(i < 95 ? f.ascii_h : f.wide_h);
        offset[i] = at;
        at += static_cast<uint32_t>(width[i] * height[i]);
    }
    f.code_points = cps;
    f.width = width;
    f.height = height;
    f.offset = offset;
    t->stream = 4 * (w + count);

    // First glyph in table order wins, as in a linear search from glyph 0.
    t->index = new uint16_t[0x10000]();
    // Counts down so that the lowest glyph is stored last: if glyphs 5 and 9 share a code point, 9
    // is written first and 5 replaces it.
    for (uint32_t i = count; i-- > 0;)
        if (cps[i] < 0x10000) t->index[cps[i]] = static_cast<uint16_t>(i);
    return true;
}

// The static initialiser runs once, even when threads call together. A failed read is not tried
// again; it shows as f.count == 0, since the result of read_tables is dropped here.
loaded& tables() {
    static loaded* t = [] {
        auto* l = new loaded;
        read_tables(l);
        return l;
    }();
    return *t;
}

// Decodes the run-length stream into one block of 0/255 bitmaps.
void decode_pixels(loaded* t) {
    font& f = t->f;
    if (f.count == 0) return;
    const size_t total = f.offset[f.count - 1] + static_cast<size_t>(f.width[f.count - 1] * f.height[f.count - 1]);
    auto* px = new uint8_t[total]();
    size_t pos = 0;
    size_t i = t->stream;
    for (; i < font_image_size && font_image[i] != 0; i++) {
        const uint8_t b = font_image[i];
        // The low seven bits are the run length, the top bit its value: 0x83 sets three pixels,
        // 0x03 leaves three at the 0 they were allocated with. Runs may cross rows and glyphs.
        size_t n = b & 0x7F;
        if (n > total - pos) n = total - pos;
        if (b & 0x80)
            for (size_t k = 0; k < n; k++) px[pos + k] = 255;
        pos += n;
    }
    // Reported only: pixels the stream did not reach stay 0 and the font is used as it is.
    if (pos != total || i == font_image_size) fprintf(stderr, "font image damaged: %zu of %zu pixels\n", pos, total);
    f.pixels = px;

    std::vector<glyph_run> runs;
    // One entry more than there are glyphs, so that the last glyph's runs have an end too.
    auto* first = new uint32_t[f.count + 1];
    for (int g = 0; g < f.count; g++) {
        first[g] = static_cast<uint32_t>(runs.size());
        const uint8_t* bm = px + f.offset[g];
        for (int r = 0; r < f.height[g]; r++)
            for (int c = 0; c < f.width[g];) {
                if (bm[r * f.width[g] + c] == 0) {
                    c++;
                    continue;
                }
                // A run ends with its row at the latest. The row 0 0 255 255 255 0 gives one run
                // with x 2 and len 3.
                int end = c;
                while (end < f.width[g] && bm[r * f.width[g] + end] != 0) end++;
                runs.push_back({static_cast<uint8_t>(r), static_cast<uint8_t>(c), static_cast<uint8_t>(end - c)});
                c = end;
            }
    }
    first[f.count] = static_cast<uint32_t>(runs.size());
    auto* kept = new glyph_run[runs.size()];
    std::copy(runs.begin(), runs.end(), kept);
    f.runs = kept;
    f.first_run = first;
}

// 0 is the answer for a code point that is not in the table as well as for glyph 0 itself.
int linear_search(const font& f, uint32_t cp) {
    for (int i = 0; i < f.count; i++)
        if (f.code_points[i] == cp) return i;
    return 0;
}

uint32_t first_code_point(const char* s, int len) {
    uint32_t cp = 0;
    if (utf8_decode(&cp, s, len) <= 0) cp = 0;
    return cp;
}

int text_len(const char* s) {
    size_t n = strlen(s);
    return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
}

}  // namespace

const font& font_get() { return tables().f; }

const font& font_build() {
    static std::once_flag once;
    std::call_once(once, [] { decode_pixels(&tables()); });
    return tables().f;
}

// Returns the character's length in bytes, 0 if the text ends inside it, or a negative number if
// it is malformed; *cp is written only on success. Row i stands for i + 1 bytes, and each further
// turn shifts in six more bits. With a second row of cmask 0xE0, cval 0xC0, lmask 0x7FF and lval
// 0x80, the bytes C3 A9 build 0x30E9, which the mask cuts to 0xE9.
int utf8_decode(uint32_t* cp, const char* s, int len) {
    const loaded& t = tables();
    if (len <= 0) return 0;
    const uint32_t c0 = static_cast<uint8_t>(s[0]);
    uint32_t value = c0;
    int count = 0;
    for (int i = 0; i < t.utf8_rows; i++) {
        const utf8_row& row = t.utf8[i];
        count++;
        if ((c0 & row.cmask) == row.cval) {
            value &= row.lmask;
            if (value < row.lval) return -count;  // overlong form
            *cp = value;
            return count;
        }
        if (len <= count) return 0;
        const uint32_t c = static_cast<uint8_t>(s[count]) ^ 0x80;
        // After the XOR a continuation byte (binary 10xxxxxx) has both top bits clear; anything
        // else ends the decoding.
        if (c & 0xC0) return -count;
        value = value << 6 | c;
    }
    return -count;
}

// Malformed or empty text is looked up as code point 0. The index ends below 0x10000, so higher
// code points take the linear search.
int font_glyph_of(const char* s, int len) {
    const loaded& t = tables();
    const uint32_t cp = first_code_point(s, len);
    if (cp < 0x10000) return t.index ? t.index[cp] : 0;
    return linear_search(t.f, cp);
}

int font_glyph_index(const char* text) { return font_glyph_of(text, text_len(text)); }

int font_glyph_index_linear(const char* text) { return linear_search(font_get(), first_code_point(text, text_len(text))); }

void font_sizes(int* wide_w, int* wide_h, int* ascii_w, int* ascii_h) {
    const font& f = font_get();
    if (wide_w) *wide_w = f.wide_w;
    if (wide_h) *wide_h = f.wide_h;
    if (ascii_w) *ascii_w = f.ascii_w;
    if (ascii_h) *ascii_h = f.ascii_h;
}
