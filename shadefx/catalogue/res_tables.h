// The lookup tables of the effects that have one (catalogue/res_tables.cpp).
#pragma once

struct ResTable {
    const char* shaderName;
    const unsigned char* table;  // 256 RGBA entries
};

inline constexpr int kResTableCount = 19;
extern const ResTable kResTables[kResTableCount];
