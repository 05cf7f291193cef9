// Requests as the daemon reads them from the engineering service: any bytes
// (up to one read of 2048) go through the header checks and the built
// handlers that answer at once without harm, and the answer fits the
// response buffer.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "commands.h"
#include "fuzzsupport/fuzz_root.h"
#include "hprobe_log.h"
#include "link.h"

// A phone tree of our own for the property store and the debug-log file
// (command 0 switches it on), removed at exit after the file is closed.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::make_device_root("fuzz_hostprobe_dispatch", {"/data"});
    atexit(dbgMsg2FileClose);  // runs before the root's removal, registered earlier
    test_RegisterCommands(true);  // only those that answer at once
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static unsigned char block[kRequestCapacity + kResponseCapacity];
    size_t n = size < kRequestCapacity ? size : kRequestCapacity;
    memcpy(block, data, n);
    if (n == 0) return 0;  // a read of nothing never reaches the dispatch
    int r = hostprobe_serve_request(block, static_cast<int>(n));
    if (r > kResponseCapacity) abort();
    // The debug-log file keeps its size rule however many requests it logs.
    struct stat st;
    if (stat(fuzzsupport::at("/data/hprobe.log").c_str(), &st) == 0 && st.st_size > 0x80000 + 4096) abort();
    return 0;
}
