// The property store file: any bytes must load without harm, and what loads
// must be written back and read again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform_host/host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform_host::set_log_stderr(false);  // malformed lines are logged; keep the run readable
    std::string text(reinterpret_cast<const char*>(data), size);
    platform_host::PropertyList props = platform_host::parse_property_store(text);
    platform_host::PropertyList again = platform_host::parse_property_store(platform_host::format_property_store(props));
    if (again != props) abort();
    return 0;
}
