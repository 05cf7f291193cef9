// The calibration value of the kernel command line over arbitrary file
// contents and value buffers of every size.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "calmode.h"
#include "fuzzsupport/fuzz_root.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::make_device_root("fuzz_calmode_cmdline", {"/proc"});
    return 0;
}

// The first byte chooses the value buffer's size (1 to 64), the rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t value_size = data[0] % 64 + 1;
    fuzzsupport::write_file("/proc/cmdline", data + 1, size - 1);
    // Exactly the size asked for, so a write past it is caught.
    std::unique_ptr<char[]> value(new char[value_size]);
    read_calibration_value(value.get(), value_size);
    const size_t len = strnlen(value.get(), value_size);
    if (len == value_size) abort();
    // The value comes from a "calibration=" word of the text.
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (len > 0 && text.find("calibration=" + std::string(value.get(), len)) == std::string::npos) abort();
    return 0;
}
