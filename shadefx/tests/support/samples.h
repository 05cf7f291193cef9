// The sample fragment shaders and test pictures used by the tests, the demo
// and the benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace shadefx_test {

// Text of a sample shader in shadefx/assets ("" if it cannot be read).
std::string read_asset(const std::string& name);
// Hexadecimal text of `bytes`, as the application hands shaders over.
std::string hex_encode(const std::string& bytes);

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> px;  // RGBA rows, tightly packed
    uint8_t* at(int x, int y) { return &px[(static_cast<size_t>(y) * width + x) * 4]; }
    const uint8_t* at(int x, int y) const { return &px[(static_cast<size_t>(y) * width + x) * 4]; }
};

Image make_image(int width, int height, uint8_t (*r)(int x, int y), uint8_t (*g)(int x, int y),
                 uint8_t (*b)(int x, int y));
// A test card: colour bars over a grey ramp, with a soft colour gradient below.
Image test_card(int width, int height);

}  // namespace shadefx_test
