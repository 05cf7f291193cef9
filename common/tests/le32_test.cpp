/*
 * Checks that a 32-bit word is stored lowest byte first and reads back unchanged.
 */
#include "common/le32.h"

#include <gtest/gtest.h>

TEST(Le32, WordsRoundTripLittleEndian) {
    EXPECT_EQ(le32(0x80000009u), std::string("\x09\x00\x00\x80", 4));
    for (uint32_t v : {0u, 1u, 0x12345678u, 0xffffffffu}) EXPECT_EQ(get_le32(le32(v).data()), v);
}
