// The loaded font of the toolkit.
#pragma once

#include <stdint.h>

// A horizontal span of set pixels of a glyph.
struct glyph_run {
    uint8_t row, x, len;
};

struct font {
    int count;                   // glyphs
    int ascii_w, ascii_h;        // glyphs 0..94
    int wide_w, wide_h;          // the others
    int baseline;                // glyph top is this far above the text's y
    const uint8_t* width;        // per glyph
    const uint8_t* height;       // per glyph
    const uint32_t* code_points; // per glyph, in glyph order
    const uint8_t* pixels;       // all glyph bitmaps, 0 or 255, glyph after glyph (built by font_build)
    const uint32_t* offset;      // start of each glyph's bitmap in pixels
    // The set pixels again as spans, what the text drawing blits: the runs of
    // glyph i are runs[first_run[i]] .. runs[first_run[i + 1] - 1].
    const glyph_run* runs;
    const uint32_t* first_run;
};

// The font's tables, read from the image on first use (no bitmaps yet).
const font& font_get();
// Decodes the glyph bitmaps once; fb_init calls it. The font with its pixels.
const font& font_build();

// Glyph lookup for the first character of s (len bytes): through the index.
int font_glyph_of(const char* s, int len);
// The same answer by a linear search of the code point table (the reference).
int font_glyph_index_linear(const char* text);
