#include <cmath>
#include <cstring>

#include "shaders/builtin_tables.h"

namespace {

void fill_red(unsigned char out[kLookupBytes], int (*curve)(int)) {
    memset(out, 0, kLookupBytes);
    for (int k = 0; k < kLookupEntries; ++k) out[k * 4] = static_cast<unsigned char>(curve(k));
}

// floor(a / 2) for negative a too.
int half_floor(int a) { return a >= 0 ? a / 2 : -((-a + 1) / 2); }

// 0 up to 49, then a straight rise from 2 at 50 to 254 at 206, 255 from 207.
int skin_mask(int k) {
    if (k < 50) return 0;
    if (k > 206) return 255;
    return static_cast<int>(std::floor((k - 48.45) * 255.0 / 158.1));
}

// 0 up to 43, then a staircase of 2 and 1 from 1 at 44 to 254 at 212, 255 from
// 213. The lower run starts at (44, 1), the upper one passes (128, 128); the
// extra level between them is taken at entry 85.
int hdr_mask(int k) {
    if (k < 44) return 0;
    if (k > 212) return 255;
    if (k < 85) return 1 + half_floor(3 * (k - 44));
    return 128 + half_floor(3 * (k - 128));
}

// Steep at the bottom, flat at the top: straight segments between these points.
const int kLightPoints[][2] = {{0, 0},     {16, 18},   {32, 37},   {64, 74},   {96, 109},
                               {128, 143}, {160, 173}, {192, 202}, {224, 229}, {255, 255}};

int light_curve(int k) {
    size_t i = 1;
    while (kLightPoints[i][0] < k) ++i;
    const int x0 = kLightPoints[i - 1][0], y0 = kLightPoints[i - 1][1];
    const int x1 = kLightPoints[i][0], y1 = kLightPoints[i][1];
    const int num = (y1 - y0) * (k - x0), den = x1 - x0;
    return y0 + (2 * num + den) / (2 * den);  // rounded to nearest
}

}  // namespace

void makeSkinMask(unsigned char out[kLookupBytes]) { fill_red(out, skin_mask); }
void makeHdrMask(unsigned char out[kLookupBytes]) { fill_red(out, hdr_mask); }
void makeLightCurve(unsigned char out[kLookupBytes]) { fill_red(out, light_curve); }
