// String helpers of the catalogue and the filter front.
#pragma once

class Utils {
public:
    // A copy made with array new (delete[]); none for none.
    static char* copyString(const char* s);
    // Hexadecimal text to bytes; an odd `length` decodes nothing and leaves `outLength` alone.
    static void Decrypt(const char* text, int length, unsigned char* out, int& outLength);
};
