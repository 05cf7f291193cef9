// 32-bit little-endian words in byte strings: the PC link's length and
// result words.
#pragma once

#include <stdint.h>

#include <string>

inline std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

inline uint32_t get_le32(const char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<uint8_t>(p[i]);
    return v;
}
