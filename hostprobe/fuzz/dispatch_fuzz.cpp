// Requests as the daemon reads them from the engineering service: any bytes
// (up to one read of 2048) go through the header checks and the built
// handlers without harm, and the answer fits the response buffer.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "hostprobe.h"
#include "platform_host/host.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The debug-log file and the property store live in a phone tree of our own.
    static char root[] = "/tmp/hprobe-fuzz-XXXXXX";
    if (mkdtemp(root) == nullptr) abort();
    setenv("DEVICE_ROOT", root, 1);
    platform_host::set_log_stderr(false);
    test_RegisterCommands();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static unsigned char block[kRequestCapacity + kResponseCapacity];
    size_t n = size < kRequestCapacity ? size : kRequestCapacity;
    memcpy(block, data, n);
    if (n == 0) return 0;  // a read of nothing never reaches the dispatch
    int r = hostprobe_serve_request(block, static_cast<int>(n));
    if (r > kResponseCapacity) abort();
    return 0;
}
