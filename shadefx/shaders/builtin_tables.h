// Lookup textures built into the library: 256 RGBA entries, entry k is the
// output for input level k, alpha 0.
#pragma once

inline constexpr int kLookupEntries = 256;
inline constexpr int kLookupBytes = kLookupEntries * 4;

// Constant data (shaders/table_a.cpp).
extern const unsigned char kSkinTableA[kLookupBytes];
extern const unsigned char kHdrTableA[kLookupBytes];
extern const unsigned char kLightTableA[kLookupBytes];

// Curves computed in code, red channel only.
void makeSkinMask(unsigned char out[kLookupBytes]);
void makeHdrMask(unsigned char out[kLookupBytes]);
void makeLightCurve(unsigned char out[kLookupBytes]);
