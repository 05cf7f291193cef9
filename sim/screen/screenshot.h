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
// Page 0 or 1 of it, shown or not: a screen flipped away stays in its page
// until the program draws the next but one.
bool fb_page_picture(int page, Picture* out, std::string* err);
// The visible page and the digest of the very bytes it was made of (as a flip
// record gives it), so a viewer can tell which flip it shows.
bool fb_visible_snapshot(Picture* out, std::string* digest, std::string* err);

// The visible page as 4 bytes a pixel, R G B A (a 32-bit page's own bytes,
// alpha as the program left it), with the digest of the page's bytes: a live
// view sends it without encoding a picture.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    std::string digest;
};
bool fb_visible_rgba(Frame* out, std::string* err);

// Writes an 8-bit RGB PNG (a temporary renamed into place, so a failure keeps
// an older file whole).
bool png_write(const std::string& path, const Picture& pic, std::string* err);
// The PNG file's bytes in memory.
bool png_encode(const Picture& pic, std::string* png, std::string* err);
bool png_read(const std::string& path, Picture* out, std::string* err);

// One record of DEVICE_ROOT's flips file (see sim/fb_model.h).
struct Flip {
    long long ms = 0;
    int pid = 0;
    int page = 0;
    std::string digest;           // "-" when the page could not be read
    std::vector<uint32_t> colours;  // 0xRRGGBB at kFbPoints, the centre first; empty with "-"
};
// The flips so far, in order.
std::vector<Flip> fb_flips();
// One line of the flips file; false for a malformed one.
bool parse_flip(const std::string& line, Flip* f);
// The digest of the visible page as a flip record gives it; "" when there is none.
std::string fb_visible_digest();

}  // namespace sim
