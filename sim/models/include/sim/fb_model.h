// The framebuffer model: "/dev/graphics/fb0" with two pages of the configured
// mode, panned by the y offset. The node is a plain file the program maps;
// the model sizes it to the two pages when the program asks for the fixed
// screen information. It answers the framebuffer class's requests as the
// kernel does: the screen information, FBIOPUT_VSCREENINFO (the mode is fixed;
// its offsets pan, FB_ACTIVATE_TEST only checks), FBIOPAN_DISPLAY (by lines,
// never sideways), FBIOBLANK, and EINVAL for the palette and cursor requests.
//
// State (DIR/sim/fb/): "xres", "yres" (default 720 x 1280), "bits_per_pixel"
// (32, RGBA byte order, or 16, RGB 565), "yoffset" (the first row shown, 0 to
// yres, set by FBIOPUT_VSCREENINFO or FBIOPAN_DISPLAY), "pan_errno" (when set,
// panning fails with that error), "blank" (the last FBIOBLANK level, 0 shown).
//
// Every pan that shows a whole page (a flip: y offset 0 or yres) appends one record to
// DIR/sim/fb/flips, in the flipping process, before the call returns:
//     "<ms> <pid> <page> <digest> <centre> <top-left> <top-right> <bottom-left> <bottom-right>"
// ms: the phone's CLOCK_REALTIME in milliseconds; page: 0 or 1; digest: 16 hex
// digits of fb_digest over the shown page's bytes; then the colours (RRGGBB in
// hex) at the points of kFbPoints. A node not yet holding both pages gives "-"
// for the digest and the colours.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace sim {

inline constexpr const char* kFbDevice = "/dev/graphics/fb0";
inline constexpr const char* kFbModel = "fb";

struct FbMode {
    int xres;
    int yres;
    int bits_per_pixel;  // 16 or 32
    int yoffset;
    long page_bytes() const { return static_cast<long>(xres) * yres * (bits_per_pixel / 8); }
};

// The configured mode; false with `why` for a mode the model does not have.
bool fb_mode(FbMode* mode, const char** why);

inline constexpr const char* kFbFlips = "/sim/fb/flips";

// The points of a flip record, in quarters of the width and height.
struct FbPoint {
    int qx, qy;
};
inline constexpr FbPoint kFbPoints[] = {{2, 2}, {1, 1}, {3, 1}, {1, 3}, {3, 3}};
inline constexpr int kFbPointCount = sizeof kFbPoints / sizeof kFbPoints[0];

// 0xRRGGBB of the pixel at `p` (4 bytes R, G, B, A or 2 bytes RGB 565, little endian).
inline uint32_t fb_rgb(int bits_per_pixel, const unsigned char* p) {
    if (bits_per_pixel == 16) {
        const unsigned v = p[0] | p[1] << 8;
        const unsigned r = v >> 11 & 31, g = v >> 5 & 63, b = v & 31;
        return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
    }
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

// The digest of a page's bytes (64-bit FNV-1a over 8-byte words in the
// machine's order, then the rest).
inline uint64_t fb_digest(const unsigned char* p, size_t n) {
    uint64_t h = 14695981039346656037ull;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, p + i, 8);
        h = (h ^ w) * 1099511628211ull;
    }
    for (; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

}  // namespace sim
