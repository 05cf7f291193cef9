// Not built yet: see not_built.h.
#include "not_built.h"

#include "linecheck/log.h"

// Returns null at once, so a thread started on it ends right after its log line.
void* eng_bt_wifi_start(void*) {
    LOGD("mmitest the Wi-Fi and Bluetooth pre-tests are not built: no scan started\n");
    return nullptr;
}

int eng_wifi_close() {
    LOGD("mmitest the Wi-Fi pre-test is not built: nothing to stop\n");
    return 0;
}
