// Framebuffer surface and the built-in font.
//
// The framebuffer "/dev/graphics/fb0" is mapped with two pages. Every drawing
// call draws into a memory surface of the same size; fb_flip copies it into the
// hidden page and pans the display there, so a frame is shown whole and nothing
// drawn is visible before the flip. 16 bits per pixel means RGB 565, any other
// depth RGBA 8888.
//
// The font covers printable ASCII (18 x 35 pixels) and GB2312 (29 x 35), and is
// addressed with UTF-8. Its image is a constant built into the program.
//
// Without a framebuffer (fb_init failed) the drawing calls do nothing.
#pragma once

#include <stdint.h>

// Builds the font, opens and maps the framebuffer, shows page 0. 0 or -1; the
// messages go to standard error.
int fb_init();
// Closes the device and frees the memory surface (the mapping stays).
void fb_exit();

int fb_width();
int fb_height();

// The colour of the calling thread's following fills and texts, each
// component 0..255. Alpha blends a fill over what is there; text is always
// drawn opaque.
void fb_set_color(int r, int g, int b, int a);
// Fills x1 <= x < x2, y1 <= y < y2 of the memory surface.
void fb_fill(int x1, int y1, int x2, int y2);
// Draws UTF-8 text with its baseline row at y (glyph top at y - 33) from x and
// returns the x behind the last glyph. Bytes 0x01..0x1F are skipped; a cut or
// invalid sequence ends the text; a character without glyph is an ASCII-wide blank.
int fb_text(int x, int y, const char* text);
// Shows the memory surface: copies it into the other page and pans there.
void fb_flip();
// Pans the display to page n (0 or 1).
void fb_set_active(int n);
// Copies the on-screen button squares of the bottom eighth of the screen (left,
// right and, with_middle = 1, middle) from the memory surface straight into the
// next page, without panning.
void fb_show_buttons(int with_middle);

// The screen lock, which fb_flip and fb_show_buttons take for themselves. A
// thread holds it around drawing and copies that no other thread's drawing
// and flip may come between (buttons drawn and copied into both pages on top
// of a camera preview; the verdict wait's buttons and their flip); the
// holder may draw, flip and copy meanwhile.
void fb_lock();
void fb_unlock();
// Holds the screen lock for its scope.
struct fb_lock_guard {
    fb_lock_guard() { fb_lock(); }
    ~fb_lock_guard() { fb_unlock(); }
    fb_lock_guard(const fb_lock_guard&) = delete;
    fb_lock_guard& operator=(const fb_lock_guard&) = delete;
};

// Wide glyph width and height, ASCII glyph width and height.
void font_sizes(int* wide_w, int* wide_h, int* ascii_w, int* ascii_h);
// Decodes one UTF-8 character of s (len bytes available) into *cp: its length,
// 0 when the text ends inside it, -n for an invalid or overlong form.
int utf8_decode(uint32_t* cp, const char* s, int len);
// The glyph of the first character of text: the first glyph in table order with
// its code point, 0 (the space) when there is none.
int font_glyph_index(const char* text);
