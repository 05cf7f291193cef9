// Log store lines as logcat reads them: any bytes must parse or be refused,
// and whatever parses must survive a format/parse round trip unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform_host/host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size);
    platform_host::LogRecord rec;
    if (!platform_host::parse_log_record(line, &rec)) return 0;
    std::string out;
    platform_host::format_log_record(rec, platform_host::LogFormat::ThreadTime, out);
    platform_host::LogRecord again;
    if (!platform_host::parse_log_record(platform_host::format_log_record_line(rec), &again)) abort();
    if (again.tag != rec.tag || again.msg != rec.msg || again.pid != rec.pid || again.sec != rec.sec) abort();
    return 0;
}
