// The boot command line reader ("modem=shutdown") over arbitrary file contents.
#include <stdint.h>
#include <stdlib.h>

#include <string_view>

#include "fuzzsupport/fuzz_root.h"
#include "linecheck/startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::make_device_root("fuzz_linecheck_cmdline", {"/proc"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::write_file("/proc/cmdline", data, size);
    const int got = factrory_parse_cmdline();
    // What the reader must see: the first 4095 bytes as text, the first
    // "modem=" and its value up to a blank.
    std::string_view text(reinterpret_cast<const char*>(data), size < 4095 ? size : 4095);
    text = text.substr(0, text.find('\0'));
    const size_t key = text.find("modem=");
    bool want = false;
    if (key != std::string_view::npos) {
        const std::string_view value = text.substr(key + 6);
        want = value.substr(0, value.find_first_of(" \t\n")) == "shutdown";
    }
    if (got != (want ? 1 : 0)) abort();
    return 0;
}
