// The board configuration parser over arbitrary file contents.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzzsupport/fuzz_root.h"
#include "linecheck/config.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::make_device_root("fuzz_linecheck_config", {"/system/etc"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::write_file(PCBA_CONFIG_FILE, data, size);
    // The return value is ignored because rejected input is normal here; parse_config clears the
    // table, the keys and both counters first, so no run sees the previous one's entries.
    parse_config();
    for (int n = 0; n < 64; n++) (void)case_enabled(n);
    // Key lines beyond KEY_INFO_MAX are accepted but dropped by parse_key_entries, so the count
    // may equal the limit and must not pass it.
    if (key_info_count < 0 || key_info_count > KEY_INFO_MAX) abort();
    // A device name never holds a "\n".
    for (const char* name : {case_config.TS_DEV_NAME, case_config.ACC_DEV_NAME, case_config.ACC_AXIS_NUM,
                             case_config.PXY_DEV_NAME, case_config.LUX_DEV_NAME, case_config.FINGER_DEV_NAME})
        if (strnlen(name, 64) == 64 || strchr(name, '\n') != nullptr) abort();
    return 0;
}
