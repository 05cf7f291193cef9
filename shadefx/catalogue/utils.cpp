#include "catalogue/utils.h"

#include <cstdlib>
#include <cstring>

char* Utils::copyString(const char* s) {
    if (!s) return nullptr;
    size_t n = strlen(s);
    char* copy = new char[n + 1];
    memcpy(copy, s, n + 1);
    return copy;
}

void Utils::Decrypt(const char* text, int length, unsigned char* out, int& outLength) {
    if (length % 2 != 0) return;
    for (int i = 0; i < length / 2; ++i) {
        // Each pair on its own, as strtol reads it: a pair starting with a non-digit gives 0.
        char pair[3] = {text[2 * i], text[2 * i + 1], '\0'};
        out[i] = static_cast<unsigned char>(strtol(pair, nullptr, 16));
    }
    outLength = length / 2;
}
