// The framebuffer model: "/dev/graphics/fb0" with two pages of the configured
// mode, panned by the y offset. The node is a plain file the program maps;
// the model sizes it to the two pages when the program asks for the fixed
// screen information.
//
// State (DIR/sim/fb/): "xres", "yres" (default 720 x 1280), "bits_per_pixel"
// (32, RGBA byte order, or 16, RGB 565), "yoffset" (the visible page's first
// row, set by FBIOPUT_VSCREENINFO), "pan_errno" (when set, panning fails with
// that error).
#pragma once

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

}  // namespace sim
