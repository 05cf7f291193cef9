// The board configuration parser over arbitrary file contents.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "linecheck/config.h"
#include "platform_host/host.h"

namespace {

std::string conf_path() {
    static const std::string path = [] {
        char tmpl[] = "/tmp/fuzz_linecheck_config.XXXXXX";
        const char* dir = mkdtemp(tmpl);
        if (dir == nullptr) abort();
        setenv("DEVICE_ROOT", dir, 1);
        mkdir((std::string(dir) + "/system").c_str(), 0755);
        mkdir((std::string(dir) + "/system/etc").c_str(), 0755);
        platform_host::set_log_stderr(false);
        return std::string(dir) + PCBA_CONFIG_FILE;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = conf_path();
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) abort();
    fwrite(data, 1, size, f);
    fclose(f);
    parse_config();
    for (int n = 0; n < 64; n++) (void)case_enabled(n);
    if (key_info_count < 0 || key_info_count > KEY_INFO_MAX) abort();
    return 0;
}
