// The framebuffer surface: two mapped pages, the memory surface every drawing
// call draws into, fills and glyph blits written directly on it.
#include <fcntl.h>
#include <linux/fb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <mutex>

#include "common/device_path.h"
#include "common/unique_fd.h"
#include "font.h"
#include "toolkit/fb.h"

namespace {

enum pixel_format { PIXEL_RGBA_8888 = 1, PIXEL_RGB_565 = 4 };

struct surface {
    int version;
    int width, height, stride;  // stride in pixels, equal to the width
    void* data;
    int format;
};

struct framebuffer {
    unique_fd fd;
    fb_var_screeninfo vi{};
    fb_fix_screeninfo fi{};
    void* map = nullptr;
    size_t map_len = 0;
    int active = 0;
    int bytes = 0;  // per pixel
    surface page[2]{};
    surface mem{};
};

framebuffer fb;

// The drawing colour is each thread's own: a case's worker draws its lines
// while the verdict wait draws its buttons, and neither takes the other's colour.
struct pen {
    int r = 0, g = 0, b = 0, a = 0;
    uint32_t pixel = 0;  // the colour in the surfaces' format
};
thread_local pen ink;

// One flip at a time: of two threads flipping together, the one that copies
// the memory surface last also pans last, so no older frame stays shown.
// Recursive: the holder of the screen lock flips and copies under it.
std::recursive_mutex flip_lock;

size_t frame_bytes() { return static_cast<size_t>(fb.vi.xres) * fb.vi.yres * fb.bytes; }

uint32_t pack(int r, int g, int b, int a) {
    if (fb.mem.format == PIXEL_RGB_565) return static_cast<uint32_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
    return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16 |
           static_cast<uint32_t>(a) << 24;
}

int mix(int src, int dst, int alpha) { return (src * alpha + dst * (255 - alpha) + 127) / 255; }

// One pixel of the current colour blended over `dst` (source alpha, one minus source alpha).
uint32_t blend(uint32_t dst) {
    int r, g, b;
    if (fb.mem.format == PIXEL_RGB_565) {
        r = static_cast<int>(dst >> 11 & 31) * 255 / 31;
        g = static_cast<int>(dst >> 5 & 63) * 255 / 63;
        b = static_cast<int>(dst & 31) * 255 / 31;
    } else {
        r = static_cast<int>(dst & 255);
        g = static_cast<int>(dst >> 8 & 255);
        b = static_cast<int>(dst >> 16 & 255);
    }
    return pack(mix(ink.r, r, ink.a), mix(ink.g, g, ink.a), mix(ink.b, b, ink.a), 255);
}

// Fills n pixels from (x, y) on with the current colour; n may span whole rows.
template <typename Pixel>
void fill_span(int x, int y, size_t n) {
    Pixel* p = static_cast<Pixel*>(fb.mem.data) + static_cast<size_t>(y) * fb.mem.stride + x;
    if (ink.a == 255) {
        const Pixel v = static_cast<Pixel>(ink.pixel);
        if constexpr (sizeof(Pixel) == sizeof(wchar_t))  // the C library's tuned 32-bit fill
            wmemset(reinterpret_cast<wchar_t*>(p), static_cast<wchar_t>(v), n);
        else
            for (size_t i = 0; i < n; i++) p[i] = v;
    } else {
        for (size_t i = 0; i < n; i++) p[i] = static_cast<Pixel>(blend(p[i]));
    }
}

// Sets the set pixels of a glyph to the current colour, the others stay as they
// are; the glyph's top left corner is at (x, y).
template <typename Pixel>
void blit_glyph(const font& f, int glyph, int x, int y) {
    const Pixel v = static_cast<Pixel>(ink.pixel);
    for (uint32_t k = f.first_run[glyph]; k < f.first_run[glyph + 1]; k++) {
        const glyph_run& run = f.runs[k];
        const int row = y + run.row;
        const int x1 = std::max(x + run.x, 0), x2 = std::min(x + run.x + run.len, fb.mem.width);
        if (row < 0 || row >= fb.mem.height) continue;
        Pixel* p = static_cast<Pixel*>(fb.mem.data) + static_cast<size_t>(row) * fb.mem.stride;
        for (int i = x1; i < x2; i++) p[i] = v;
    }
}

void set_surface(surface* s, void* data) {
    *s = {32, static_cast<int>(fb.vi.xres), static_cast<int>(fb.vi.yres), static_cast<int>(fb.vi.xres), data,
          fb.bytes == 2 ? PIXEL_RGB_565 : PIXEL_RGBA_8888};
}

// Copies pixels x .. x + n - 1 of row y from the memory surface into page p,
// clipped to the row.
void copy_span(int p, int x, int y, int n) {
    if (x < 0) n += x, x = 0;
    if (x + n > fb.mem.width) n = fb.mem.width - x;
    if (n <= 0) return;
    const size_t at = (static_cast<size_t>(y) * fb.mem.stride + x) * fb.bytes;
    memcpy(static_cast<uint8_t*>(fb.page[p].data) + at, static_cast<uint8_t*>(fb.mem.data) + at,
           static_cast<size_t>(n) * fb.bytes);
}

}  // namespace

int fb_init() {
    font_build();
    // A mapping left by an earlier fb_exit is of no further use.
    if (fb.map != nullptr) munmap(fb.map, fb.map_len);
    fb.map = nullptr;
    fb.vi = {};
    fb.fi = {};

    fb.fd.reset(open(device_path("/dev/graphics/fb0"), O_RDWR | O_CLOEXEC));
    if (!fb.fd.ok()) {
        perror("cannot open fb0");
        return -1;
    }
    fprintf(stderr, "can open fb0\n");
    if (ioctl(fb.fd.get(), FBIOGET_FSCREENINFO, &fb.fi) < 0 || ioctl(fb.fd.get(), FBIOGET_VSCREENINFO, &fb.vi) < 0) {
        perror("failed to get fb0 info");
        fb_exit();
        return -1;
    }
    void* map = mmap(nullptr, fb.fi.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fb.fd.get(), 0);
    if (map == MAP_FAILED) {
        perror("failed to mmap framebuffer");
        fb_exit();
        return -1;
    }
    fb.map = map;
    fb.map_len = fb.fi.smem_len;
    fb.bytes = fb.vi.bits_per_pixel == 16 ? 2 : 4;
    // Page 1 lies behind page 0: a mapping shorter than two pages would be
    // written past its end.
    if (fb.vi.xres == 0 || fb.vi.yres == 0 || fb.map_len < 2 * frame_bytes()) {
        fprintf(stderr, "framebuffer of %u bytes cannot hold two pages of %u x %u\n", fb.fi.smem_len, fb.vi.xres,
                fb.vi.yres);
        fb_exit();
        return -1;
    }
    set_surface(&fb.page[0], map);
    set_surface(&fb.page[1], static_cast<uint8_t*>(map) + frame_bytes());

    void* mem = calloc(1, frame_bytes());
    if (mem == nullptr) {
        perror("cannot allocate the memory surface");
        fb_exit();
        return -1;
    }
    set_surface(&fb.mem, mem);
    fprintf(stderr, "framebuffer: fd %d (%d x %d)\n", fb.fd.get(), fb.vi.xres, fb.vi.yres);
    ink.pixel = pack(ink.r, ink.g, ink.b, ink.a);
    fb.active = 0;
    fb_set_active(0);
    return 0;
}

void fb_exit() {
    fb.fd.reset();
    free(fb.mem.data);
    fb.mem = {};
}

int fb_width() { return static_cast<int>(fb.vi.xres); }
int fb_height() { return static_cast<int>(fb.vi.yres); }

void fb_set_color(int r, int g, int b, int a) {
    auto clamp = [](int c) { return c < 0 ? 0 : c > 255 ? 255 : c; };
    ink.r = clamp(r);
    ink.g = clamp(g);
    ink.b = clamp(b);
    ink.a = clamp(a);
    ink.pixel = pack(ink.r, ink.g, ink.b, ink.a);
}

void fb_fill(int x1, int y1, int x2, int y2) {
    if (fb.mem.data == nullptr) return;
    if (x1 < 0) x1 = 0;
    if (y1 < 0) y1 = 0;
    if (x2 > fb.mem.width) x2 = fb.mem.width;
    if (y2 > fb.mem.height) y2 = fb.mem.height;
    if (x1 >= x2 || y1 >= y2) return;
    // Whole rows lie one after the other: one span.
    const bool whole = x1 == 0 && x2 == fb.mem.width;
    const size_t n = whole ? static_cast<size_t>(x2) * (y2 - y1) : static_cast<size_t>(x2 - x1);
    for (int y = y1; y < (whole ? y1 + 1 : y2); y++) {
        if (fb.mem.format == PIXEL_RGB_565)
            fill_span<uint16_t>(x1, y, n);
        else
            fill_span<uint32_t>(x1, y, n);
    }
}

int fb_text(int x, int y, const char* text) {
    const font& f = font_build();
    if (f.count == 0) return x;
    int len = static_cast<int>(strnlen(text, 0x7FFFFFFF));
    while (len > 0) {
        const auto c = static_cast<uint8_t>(*text);
        if (c >= 0x01 && c <= 0x1F) {
            text++;
            len--;
            continue;
        }
        const int glyph = font_glyph_of(text, len);
        uint32_t cp;
        const int n = utf8_decode(&cp, text, len);
        if (n <= 0) break;
        const int w = f.width[glyph];
        if (fb.mem.data != nullptr && f.runs != nullptr) {
            if (fb.mem.format == PIXEL_RGB_565)
                blit_glyph<uint16_t>(f, glyph, x, y - f.baseline);
            else
                blit_glyph<uint32_t>(f, glyph, x, y - f.baseline);
        }
        x += w;
        text += n;
        len -= n;
    }
    return x;
}

void fb_flip() {
    if (fb.mem.data == nullptr) return;
    std::lock_guard hold(flip_lock);
    fb.active = (fb.active + 1) % 2;
    memcpy(fb.page[fb.active].data, fb.mem.data, frame_bytes());
    fb_set_active(fb.active);
}

void fb_set_active(int n) {
    if (!fb.fd.ok()) return;
    fb.vi.yoffset = static_cast<uint32_t>(n) * fb.vi.yres;
    if (ioctl(fb.fd.get(), FBIOPUT_VSCREENINFO, &fb.vi) < 0) perror("active fb swap failed");
}

void fb_show_buttons(int with_middle) {
    if (fb.mem.data == nullptr) return;
    std::lock_guard hold(flip_lock);
    fb.active = (fb.active + 1) % 2;
    const int w = fb.mem.width, h = fb.mem.height, s = h >> 3;
    for (int y = h - s; y < h; y++) {
        copy_span(fb.active, 0, y, s);
        copy_span(fb.active, w - s, y, s);
        if (with_middle == 1) copy_span(fb.active, w / 2 - (h >> 4), y, s);
    }
}

void fb_lock() { flip_lock.lock(); }
void fb_unlock() { flip_lock.unlock(); }
