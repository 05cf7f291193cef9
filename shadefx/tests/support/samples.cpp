/*
 * Supplies the tests' inputs: asset text read from disk, hex text and synthetic RGBA images. The
 * images are packed rows of four bytes per pixel with alpha at 255, and are returned by value, so
 * the caller owns them.
 */
#include "samples.h"

#include "common/file_util.h"

namespace shadefx_test {

std::string read_asset(const std::string& name) {
    std::string text;
    read_file((std::string(SHADEFX_ASSETS_DIR) + "/" + name).c_str(), &text);
    return text;
}

std::string hex_encode(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // With a signed char, bytes from 0x80 up would be negative and c >> 4 would index before
    // kDigits. Byte 0xaf yields "af".
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

Image make_image(int width, int height, uint8_t (*r)(int, int), uint8_t (*g)(int, int), uint8_t (*b)(int, int)) {
    // Widening to size_t first keeps the byte count from overflowing int.
    Image img{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = img.at(x, y);
            p[0] = r(x, y);
            p[1] = g(x, y);
            p[2] = b(x, y);
            p[3] = 255;
        }
    return img;
}

Image test_card(int width, int height) {
    static const uint8_t kBars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                        {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
    Image img{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = img.at(x, y);
            const int from_top = y;  // bitmap rows run from the top
            // At height 64 the four bands are rows 0 to 31, 32 to 39, 40 to 47 and 48 to 63.
            if (from_top < height / 2) {
                const uint8_t* bar = kBars[x * 8 / width];
                p[0] = bar[0], p[1] = bar[1], p[2] = bar[2];
            } else if (from_top < height * 5 / 8) {
                // Dividing by width - 1 makes the last column reach exactly 255, and needs a width
                // of at least 2.
                p[0] = p[1] = p[2] = static_cast<uint8_t>(x * 255 / (width - 1));
            } else if (from_top < height * 6 / 8) {
                // Fine stripes: show what moves pixels around.
                p[0] = p[1] = p[2] = static_cast<uint8_t>(((x / 4 + from_top / 4) % 2) ? 220 : 40);
            } else {
                p[0] = static_cast<uint8_t>(x * 255 / (width - 1));
                p[1] = static_cast<uint8_t>(from_top * 255 / (height - 1));
                p[2] = static_cast<uint8_t>(255 - x * 255 / (width - 1));
            }
            p[3] = 255;
        }
    return img;
}

}  // namespace shadefx_test
