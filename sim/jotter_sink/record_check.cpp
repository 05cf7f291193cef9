/*
 * Verifies a byte stream of fixed-size records and keeps the first fault found. check_feed cuts
 * the stream into 1550-byte records, joining a split one in the partial buffer, and hands each to
 * take_record, which counts it and has check_record judge it only until one fails. The state of a
 * stream lives in the caller's RecordCheck, so one object serves one stream and its pieces must
 * arrive in order.
 */
#include "record_check.h"

#include <stdio.h>
#include <string.h>

namespace jotter_sink {

namespace {

constexpr size_t kPatternSize = 1500;
constexpr size_t kCounterAt = kPatternSize + kTagSize;

const char* pattern() {
    static const struct Pattern {
        char bytes[kPatternSize];
        Pattern() {
            static const char kChars[] = "0123456789abcdefABCDEFGHIJKLMN";
            // Thirty characters of 50 bytes each fill the 1500: byte 777 is kChars[15], an 'f'.
            for (size_t i = 0; i < kPatternSize; i++) bytes[i] = kChars[i / 50];
        }
    } p;
    return p.bytes;
}

int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// True when the record is good; else the reason says why not.
bool check_record(RecordCheck* c, const char* rec) {
    const char* want = pattern();
    if (memcmp(rec, want, kPatternSize) != 0) {
        size_t at = 0;
        while (rec[at] == want[at]) at++;
        snprintf(c->reason, sizeof c->reason, "pattern differs at byte %zu", at);
        return false;
    }
    const char* tag = rec + kPatternSize;
    for (size_t i = 0; i < kTagSize; i++) {
        if (tag[i] < 0x20 || tag[i] > 0x7e) {
            snprintf(c->reason, sizeof c->reason, "tag byte %zu is not printable ASCII", i);
            return false;
        }
    }
    if (memcmp(tag + kTagSize - 2, "0x", 2) != 0) {
        snprintf(c->reason, sizeof c->reason, "tag does not end in 0x");
        return false;
    }
    // Only good records come before this one, since checking stops at the first bad one, so record
    // 0 has left its tag here for the later ones to match.
    if (c->records == 0) {
        memcpy(c->tag, tag, kTagSize);
    } else if (memcmp(c->tag, tag, kTagSize) != 0) {
        snprintf(c->reason, sizeof c->reason, "tag differs from the first record's");
        return false;
    }
    uint32_t counter = 0;
    for (size_t i = 0; i < 8; i++) {
        int d = hex_digit(rec[kCounterAt + i]);
        if (d < 0) {
            snprintf(c->reason, sizeof c->reason, "counter is not 8 upper-case hex digits");
            return false;
        }
        counter = (counter << 4) | static_cast<uint32_t>(d);
    }
    if (counter != c->next_counter) {
        snprintf(c->reason, sizeof c->reason, "counter %08X, expected %08X", counter, c->next_counter);
        return false;
    }
    if (rec[kRecordSize - 1] != '\n') {
        snprintf(c->reason, sizeof c->reason, "record does not end in a newline");
        return false;
    }
    return true;
}

void take_record(RecordCheck* c, const char* rec) {
    if (!c->bad && !check_record(c, rec)) {
        c->bad = true;
        c->bad_record = c->records;
    }
    // Both advance after a bad record too, so the totals stay right; next_counter wraps to 0 after
    // FFFFFFFF.
    c->next_counter++;
    c->records++;
}

}  // namespace

void check_feed(RecordCheck* c, const char* data, size_t len) {
    if (c->have > 0) {
        // With 600 bytes held and 1000 arriving, take is 950 and the other 50 start the next
        // record.
        const size_t take = len < kRecordSize - c->have ? len : kRecordSize - c->have;
        memcpy(c->partial + c->have, data, take);
        c->have += take;
        data += take;
        len -= take;
        if (c->have < kRecordSize) return;
        take_record(c, c->partial);
        c->have = 0;
    }
    for (; len >= kRecordSize; data += kRecordSize, len -= kRecordSize) take_record(c, data);
    memcpy(c->partial, data, len);
    c->have = len;
}

}  // namespace jotter_sink
