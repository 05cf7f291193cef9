// The sink's record check: good streams split anywhere pass, each kind of
// damage is found at the record where it is.
#include "record_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

using jotter_sink::check_feed;
using jotter_sink::RecordCheck;

// Builds a good record without help from the checked code: 30 runs of 50, a 41-byte tag, 8 digits
// and a newline make 1550 bytes. digits has a ninth place for the terminating zero.
std::string record(uint32_t counter) {
    std::string r;
    for (char ch : std::string("0123456789abcdefABCDEFGHIJKLMN")) r.append(50, ch);
    r += "a test tag of forty-one ASCII bytes -- 0x";
    char digits[9];
    snprintf(digits, sizeof digits, "%08X", counter);
    return r + digits + "\n";
}

std::string stream(uint32_t first, int count) {
    std::string s;
    for (int i = 0; i < count; i++) s += record(first + static_cast<uint32_t>(i));
    return s;
}

void feed_in_pieces(RecordCheck* c, const std::string& s, size_t piece) {
    for (size_t at = 0; at < s.size(); at += piece) check_feed(c, s.data() + at, std::min(piece, s.size() - at));
}

TEST(RecordCheck, GoodRecordsPassHoweverTheStreamIsSplit) {
    ASSERT_EQ(record(0).size(), jotter_sink::kRecordSize);
    const std::string s = stream(0, 20);
    // Size 1 goes wholly through the partial buffer, 1550 never needs it, 1549 and 1551 move the
    // split by one byte per piece, and 4096 holds two whole records with 996 bytes over.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{1549}, size_t{1550}, size_t{1551}, size_t{4096}, s.size()}) {
        RecordCheck c;
        feed_in_pieces(&c, s, piece);
        EXPECT_FALSE(c.bad) << "pieces of " << piece << ": " << c.reason;
        EXPECT_EQ(c.records, 20u) << piece;
        EXPECT_EQ(c.have, 0u) << piece;
    }
}

TEST(RecordCheck, FindsTheFirstBadRecordAndSaysWhy) {
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;  // applied to record 3 of 6
        const char* reason;
    };
    // Offsets in a record: the tag follows the 1500-byte pattern and the counter the 41-byte tag,
    // so kTag + 40 is the 'x' of "0x". Each damage leaves the earlier checks satisfied, so that
    // the reason names the one meant.
    const size_t kTag = 1500, kCounter = 1541;
    const Case cases[] = {
        {"pattern", [&](std::string& r) { r[777] = 'x'; }, "pattern differs at byte 777"},
        {"tag not ASCII", [&](std::string& r) { r[kTag + 3] = '\x80'; }, "tag byte 3 is not printable ASCII"},
        {"tag end", [&](std::string& r) { r[kTag + 40] = 'X'; }, "tag does not end in 0x"},
        {"other tag", [&](std::string& r) { r[kTag] = '#'; }, "tag differs from the first record's"},
        {"lower-case digit", [&](std::string& r) { r[kCounter + 7] = 'a'; }, "counter is not 8 upper-case hex digits"},
        {"counter skips", [&](std::string& r) { r.replace(kCounter, 8, "00000004"); }, "counter 00000004, expected 00000003"},
        {"no newline", [&](std::string& r) { r.back() = ' '; }, "record does not end in a newline"},
    };
    for (const Case& tc : cases) {
        std::string s;
        for (uint32_t i = 0; i < 6; i++) {
            std::string r = record(i);
            if (i == 3) tc.damage(r);
            s += r;
        }
        RecordCheck c;
        // Pieces of 1000 split every record, so the damaged one is judged from the partial buffer.
        feed_in_pieces(&c, s, 1000);
        EXPECT_TRUE(c.bad) << tc.what;
        EXPECT_EQ(c.bad_record, 3u) << tc.what;
        EXPECT_STREQ(c.reason, tc.reason) << tc.what;
        EXPECT_EQ(c.records, 6u) << tc.what;  // counting goes on after the first bad one
    }
}

TEST(RecordCheck, CountersStartAtZeroAndWrapAt32Bits) {
    RecordCheck late;
    // The stream is sound in itself but starts at 5, where a new RecordCheck expects 0.
    const std::string from_five = stream(5, 2);
    check_feed(&late, from_five.data(), from_five.size());
    EXPECT_TRUE(late.bad);
    EXPECT_STREQ(late.reason, "counter 00000005, expected 00000000");

    RecordCheck wrap;
    // Set by hand, as it would take over four billion records to count up to here; four records
    // from FFFFFFFE then leave 2 as the next counter.
    wrap.next_counter = 0xFFFFFFFE;
    const std::string s = stream(0xFFFFFFFE, 4);  // ...FE, FF, 00000000, 00000001
    check_feed(&wrap, s.data(), s.size());
    EXPECT_FALSE(wrap.bad) << wrap.reason;
    EXPECT_EQ(wrap.next_counter, 2u);
}

TEST(RecordCheck, AnUnfinishedRecordIsHeldNotJudged) {
    RecordCheck c;
    // The second record is cut off inside its pattern, 600 bytes in.
    const std::string s = stream(0, 2).substr(0, 1550 + 600);
    check_feed(&c, s.data(), s.size());
    EXPECT_FALSE(c.bad);
    EXPECT_EQ(c.records, 1u);
    EXPECT_EQ(c.have, 600u);
}

}  // namespace
