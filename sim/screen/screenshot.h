// Pictures of the simulated screen: the visible page of the framebuffer model
// as RGB, and PNG files of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width x height pixels, 3 bytes each, row after row
};

// The page of DEVICE_ROOT's framebuffer that is visible now. False with `err`
// when the mode is unknown or the node does not hold the page yet.
bool fb_visible_picture(Picture* out, std::string* err);

// Writes an 8-bit RGB PNG (a temporary renamed into place, so a failure keeps
// an older file whole).
bool png_write(const std::string& path, const Picture& pic, std::string* err);
bool png_read(const std::string& path, Picture* out, std::string* err);

}  // namespace sim
