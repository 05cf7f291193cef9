// A simulated screen for the toolkit's tests: a device root with the
// framebuffer node, served by the framebuffer model (the tests link the
// simulator's preload library, so the toolkit's ioctl calls reach it).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "testsupport/testsupport.h"
#include "toolkit/fb.h"

namespace toolkit_test {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

class ScreenTest : public ::testing::Test {
public:
    void TearDown() override { fb_exit(); }

    // Sets the model's mode, makes the node and runs fb_init.
    void start(int xres = 720, int yres = 1280, int bpp = 32) {
        prepare(xres, yres, bpp);
        ASSERT_EQ(fb_init(), 0);
    }
    // Sets the model's mode and makes the node.
    void prepare(int xres, int yres, int bpp = 32) {
        xres_ = xres;
        yres_ = yres;
        bytes_ = bpp == 16 ? 2 : 4;
        root.write("/sim/fb/xres", std::to_string(xres));
        root.write("/sim/fb/yres", std::to_string(yres));
        root.write("/sim/fb/bits_per_pixel", std::to_string(bpp));
        root.write("/dev/graphics/fb0", "");
    }
    void set_state(const std::string& key, const std::string& value) { root.write("/sim/fb/" + key, value); }

    // The page the display is panned to, from the model's y offset.
    int visible_page() const { return std::stoi(root.read("/sim/fb/yoffset")) == yres_ ? 1 : 0; }
    // Both pages as the node holds them.
    std::string pages() const { return root.read("/dev/graphics/fb0"); }
    std::string page(int n) const { return pages().substr(static_cast<size_t>(n) * page_bytes(), page_bytes()); }
    size_t page_bytes() const { return static_cast<size_t>(xres_) * yres_ * bytes_; }

    // One pixel of a page's bytes as 8-bit components.
    Rgb at(const std::string& pg, int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * xres_ + x) * bytes_;
        const auto* p = reinterpret_cast<const unsigned char*>(pg.data()) + i;
        if (bytes_ == 2) {
            const unsigned v = p[0] | p[1] << 8, r = v >> 11, g = v >> 5 & 63, b = v & 31;
            return {static_cast<int>(r << 3 | r >> 2), static_cast<int>(g << 2 | g >> 4), static_cast<int>(b << 3 | b >> 2)};
        }
        return {p[0], p[1], p[2]};
    }
    // The pixel the operator sees now.
    Rgb seen(int x, int y) const { return at(page(visible_page()), x, y); }

    testsupport::TempDeviceRoot root;
    int xres_ = 0, yres_ = 0, bytes_ = 4;
};

}  // namespace toolkit_test
