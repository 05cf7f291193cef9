// Requests as the daemon reads them from the engineering service: any bytes
// (up to one read of 2048) go through the header checks and the built
// handlers without harm, and the answer fits the response buffer.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "hostprobe.h"
#include "hprobe_log.h"
#include "platform_host/host.h"

namespace {

std::string g_root;

void remove_root() {
    dbgMsg2FileClose();
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
}

}  // namespace

// A phone tree of our own for the property store and the debug-log file
// (command 0 switches it on), removed at exit. Its log store is a directory,
// so the daemon's log records do not pile up over the runs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_hostprobe_dispatch.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    g_root = tmpl;
    atexit(remove_root);
    setenv("DEVICE_ROOT", g_root.c_str(), 1);
    for (const char* dir : {"/data", "/sim", "/sim/log", "/sim/log/main"}) mkdir((g_root + dir).c_str(), 0755);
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
    // The debug-log file keeps its size rule however many requests it logs.
    struct stat st;
    if (stat((g_root + "/data/hprobe.log").c_str(), &st) == 0 && st.st_size > 0x80000 + 4096) abort();
    return 0;
}
