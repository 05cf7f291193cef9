// fontgen: makes the built-in font image of the screen toolkit.
//
//   fontgen LATIN_FONT CJK_FONT OUT.cpp
//
// The image, in this order (32-bit words little-endian):
//   1. the UTF-8 decoding table: 6 rows {cmask, cval, shift, lmask, lval}, a zero word;
//   2. the header: glyph count, ASCII width, ASCII height, wide width, wide height;
//   3. one code point per glyph: U+0020..U+007E, then GB2312 in code order;
//   4. the glyph pixels of all glyphs, row by row, run-length coded: one byte per
//      run, bit 7 the pixel (1 = set), bits 0-6 the length 1..127; runs cross row
//      and glyph borders; a zero byte ends the stream.
// The GB2312 order comes from the C library's iconv; the glyphs are rendered by
// FreeType, ASCII from LATIN_FONT, the rest from CJK_FONT, thresholded to 0/1.
// OUT.cpp defines `font_image` and `font_image_size` (toolkit/font_image.h).
#include <ft2build.h>
#include FT_FREETYPE_H
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/file_util.h"

namespace {

constexpr int kAsciiWidth = 18;
constexpr int kWideWidth = 29;
constexpr int kHeight = 35;
constexpr int kGb2312Count = 7445;
// Pixel sizes of the two faces: the Latin monospace face advances 18 pixels at
// 30, the ideographs fill 29 pixels at 29.
constexpr int kLatinPixels = 30;
constexpr int kCjkPixels = 29;
// Cell row of the fonts' own baseline, shared by both faces. The drawing call
// puts cell row 33 on its y; with the letters standing on row 27, descenders
// (g, j, p, q, y) keep their 7 rows inside the 35-row cell and the letters sit
// in the middle of an 80-pixel menu row.
constexpr int kBaselineRow = 27;

const uint32_t kUtf8Table[6][5] = {
    {0x80, 0x00, 0, 0x7F, 0},
    {0xE0, 0xC0, 6, 0x7FF, 0x80},
    {0xF0, 0xE0, 12, 0xFFFF, 0x800},
    {0xF8, 0xF0, 18, 0x1FFFFF, 0x10000},
    {0xFC, 0xF8, 24, 0x3FFFFFF, 0x200000},
    {0xFE, 0xFC, 30, 0x7FFFFFFF, 0x4000000},
};

void put_word(std::vector<uint8_t>& out, uint32_t w) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
}

// The characters of GB2312 in code order (rows 0xA1..0xF7, cells 0xA1..0xFE),
// as the C library's converter maps them.
bool gb2312_code_points(std::vector<uint32_t>* out) {
    iconv_t cd = iconv_open("UTF-32LE", "GB2312");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        fprintf(stderr, "fontgen: no GB2312 converter: %s\n", strerror(errno));
        return false;
    }
    for (unsigned row = 0xA1; row <= 0xF7; row++) {
        for (unsigned cell = 0xA1; cell <= 0xFE; cell++) {
            char in[2] = {static_cast<char>(row), static_cast<char>(cell)};
            unsigned char u[4];
            char* inp = in;
            char* outp = reinterpret_cast<char*>(u);
            size_t inleft = 2, outleft = 4;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<size_t>(-1) || outleft != 0) continue;
            out->push_back(u[0] | u[1] << 8 | u[2] << 16 | static_cast<uint32_t>(u[3]) << 24);
        }
    }
    iconv_close(cd);
    return true;
}

struct Face {
    FT_Face face = nullptr;
    const char* path = nullptr;
};

bool open_face(FT_Library lib, const char* path, int pixels, Face* f) {
    f->path = path;
    if (FT_New_Face(lib, path, 0, &f->face) != 0) {
        fprintf(stderr, "fontgen: cannot load the font %s\n", path);
        return false;
    }
    if (FT_Set_Pixel_Sizes(f->face, 0, static_cast<FT_UInt>(pixels)) != 0) {
        fprintf(stderr, "fontgen: %s has no size of %d pixels\n", path, pixels);
        return false;
    }
    return true;
}

struct Stats {
    int missing = 0;  // characters the face has no glyph for (left blank)
    long clipped = 0; // set pixels that fell outside their cell
};

// Renders `cp` from `f` into a cleared w x 35 cell: centred on its advance,
// standing on the shared baseline, thresholded at half coverage.
void render(const Face& f, uint32_t cp, int w, uint8_t* cell, Stats* st) {
    FT_UInt index = FT_Get_Char_Index(f.face, cp);
    if (index == 0) {
        if (cp != ' ' && cp != 0x3000) st->missing++;
        return;
    }
    if (FT_Load_Glyph(f.face, index, FT_LOAD_RENDER) != 0) {
        st->missing++;
        return;
    }
    const FT_GlyphSlot g = f.face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    const int advance = static_cast<int>(g->advance.x >> 6);
    const int x0 = (w - advance) / 2 + g->bitmap_left;
    const int y0 = kBaselineRow - g->bitmap_top;
    for (unsigned r = 0; r < bm.rows; r++) {
        for (unsigned c = 0; c < bm.width; c++) {
            if (bm.buffer[r * bm.pitch + c] < 128) continue;
            int x = x0 + static_cast<int>(c), y = y0 + static_cast<int>(r);
            if (x < 0 || x >= w || y < 0 || y >= kHeight) {
                st->clipped++;
                continue;
            }
            cell[y * w + x] = 1;
        }
    }
}

// Appends the pixels to the run-length stream kept in `out`; `run` and `value`
// carry the open run across calls.
struct RunCoder {
    std::vector<uint8_t>* out;
    int value = -1;
    int run = 0;
    void add(uint8_t v) {
        if (v == value && run < 127) {
            run++;
            return;
        }
        flush();
        value = v;
        run = 1;
    }
    void flush() {
        if (run > 0) out->push_back(static_cast<uint8_t>(value << 7 | run));
        run = 0;
    }
};

bool write_source(const char* path, const std::vector<uint8_t>& image, const char* latin, const char* cjk) {
    std::string text = "// Generated by tools/fontgen from " + std::string(latin) + " and " + cjk +
                       "; do not edit.\n"
                       "#include \"toolkit/font_image.h\"\n\n"
                       "alignas(4) const unsigned char font_image[] = {\n";
    for (size_t i = 0; i < image.size(); i++) {
        text += std::to_string(image[i]);
        text += i % 32 == 31 ? ",\n" : ",";
    }
    text += "};\nconst unsigned int font_image_size = sizeof font_image;\n";
    replace_options options;
    options.mode = 0666;
    options.temp_suffix = ".tmp";
    const replace_result r = replace_file(path, text.data(), text.size(), options);
    if (r != replace_result::done) {
        const std::string tmp = std::string(path) + options.temp_suffix;
        fprintf(stderr, "fontgen: cannot write %s: %s\n", r == replace_result::no_temp ? tmp.c_str() : path,
                strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: fontgen LATIN_FONT CJK_FONT OUT.cpp\n");
        return 2;
    }
    std::vector<uint32_t> cps;
    for (uint32_t c = 0x20; c <= 0x7E; c++) cps.push_back(c);
    if (!gb2312_code_points(&cps)) return 1;
    if (cps.size() != 95 + kGb2312Count) {
        fprintf(stderr, "fontgen: the converter gives %zu GB2312 characters, not %d\n", cps.size() - 95,
                kGb2312Count);
        return 1;
    }

    FT_Library lib;
    if (FT_Init_FreeType(&lib) != 0) {
        fprintf(stderr, "fontgen: cannot start FreeType\n");
        return 1;
    }
    Face latin, cjk;
    if (!open_face(lib, argv[1], kLatinPixels, &latin) || !open_face(lib, argv[2], kCjkPixels, &cjk)) return 1;

    std::vector<uint8_t> image;
    for (const auto& row : kUtf8Table)
        for (uint32_t w : row) put_word(image, w);
    put_word(image, 0);
    for (uint32_t w : {static_cast<uint32_t>(cps.size()), uint32_t{kAsciiWidth}, uint32_t{kHeight},
                       uint32_t{kWideWidth}, uint32_t{kHeight}})
        put_word(image, w);
    for (uint32_t cp : cps) put_word(image, cp);

    Stats st;
    RunCoder coder{&image};
    long pixels = 0;
    std::vector<uint8_t> cell;
    for (size_t i = 0; i < cps.size(); i++) {
        const bool ascii = i < 95;
        const int w = ascii ? kAsciiWidth : kWideWidth;
        cell.assign(static_cast<size_t>(w * kHeight), 0);
        render(ascii ? latin : cjk, cps[i], w, cell.data(), &st);
        for (uint8_t v : cell) coder.add(v);
        pixels += w * kHeight;
    }
    coder.flush();
    image.push_back(0);

    FT_Done_Face(latin.face);
    FT_Done_Face(cjk.face);
    FT_Done_FreeType(lib);

    if (!write_source(argv[3], image, argv[1], argv[2])) return 1;
    printf("fontgen: %zu glyphs, %ld pixels, %zu bytes; %d without a glyph, %ld pixels clipped\n", cps.size(), pixels,
           image.size(), st.missing, st.clipped);
    return 0;
}
