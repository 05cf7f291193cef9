// Checks a stream of benchmark records as jotter_benchmark writes them: 1550
// bytes each, the fixed 1500-byte pattern, a 41-byte ASCII tag ending in "0x"
// (the same in every record), the counter as 8 upper-case hex digits starting
// at 0 and growing by one, and a newline. Remembers the first bad record.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace jotter_sink {

constexpr size_t kRecordSize = 1550;
constexpr size_t kTagSize = 41;

struct RecordCheck {
    char partial[kRecordSize];  // a record split across reads
    size_t have = 0;
    uint64_t records = 0;  // complete records seen
    uint32_t next_counter = 0;
    char tag[kTagSize];
    bool bad = false;
    uint64_t bad_record = 0;  // index of the first bad record
    char reason[96] = "";
};

// Takes the next bytes of the stream, split anywhere.
void check_feed(RecordCheck* c, const char* data, size_t len);

}  // namespace jotter_sink
