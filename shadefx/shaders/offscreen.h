// An image handed to the shader classes: a resource bitmap's pixels and size.
#pragma once

#include <cstdint>

struct __tag_TS_OFFSCREEN {
    uint32_t u32Format;
    int32_t i32Width;
    int32_t i32Height;
    uint8_t* ppu8Plane[4];
    int32_t pi32Stride[4];
};
