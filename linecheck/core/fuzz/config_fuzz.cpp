// The board configuration parser over arbitrary file contents.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "linecheck/config.h"
#include "platform_host/host.h"

namespace {

std::string g_root;

void remove_root() {
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
}

}  // namespace

// A device root for the board file. Its log store is a directory, so the
// parser's log records do not pile up over the runs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/fuzz_linecheck_config.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    g_root = tmpl;
    atexit(remove_root);
    setenv("DEVICE_ROOT", tmpl, 1);
    for (const char* dir : {"/system", "/system/etc", "/sim", "/sim/log", "/sim/log/main"})
        mkdir((g_root + dir).c_str(), 0755);
    platform_host::set_log_stderr(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = fopen((g_root + PCBA_CONFIG_FILE).c_str(), "wb");
    if (f == nullptr) abort();
    fwrite(data, 1, size, f);
    fclose(f);
    parse_config();
    for (int n = 0; n < 64; n++) (void)case_enabled(n);
    if (key_info_count < 0 || key_info_count > KEY_INFO_MAX) abort();
    return 0;
}
