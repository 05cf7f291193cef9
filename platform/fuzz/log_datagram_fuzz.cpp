// Datagrams the log service takes from any process of the phone: any bytes
// must decode or be refused, and a decoded record must encode to the same
// datagram.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform_host/host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform_host::LogRecord rec;
    if (!platform_host::decode_log_datagram(reinterpret_cast<const char*>(data), size, &rec)) return 0;
    char again[platform_host::kLogDatagramMax];
    const size_t len = platform_host::encode_log_datagram(rec, again);
    if (len != size || memcmp(again, data, size) != 0) abort();
    return 0;
}
