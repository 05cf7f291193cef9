// The offset file read at the first activation, over arbitrary contents: a
// file restores a calibration of 0-50 degrees or nothing at all.
#include <stdint.h>
#include <stdlib.h>

#include "fuzzsupport/fuzz_root.h"
#include "tiltcald.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::make_device_root("fuzz_tiltcald_offset_file", {"/data/misc"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::write_file("/data/misc/lookupaoz.dat", data, size);
    tiltcald_init_state();
    const int rc = LoadAOZData();
    if (rc == 1) {
        if (!(g_tiltcald.pre_t >= 0 && g_tiltcald.pre_t <= 50)) abort();
    } else if (rc != -1 || g_tiltcald.pre_t != 0 || g_tiltcald.reg23 != 0 || g_tiltcald.reg24 != 0) {
        abort();
    }
    return 0;
}
