// Not built yet: see not_built.h.
#include "not_built.h"

#include "linecheck/log.h"

int sensor_start() {
    LOGD("mmitest the sensor tests are not built: no sensors module opened\n");
    return -1;
}

void* test_gps_open(void*) {
    LOGD("mmitest the GPS pre-test is not built: GPS not opened\n");
    return nullptr;
}

void* eng_bt_wifi_start(void*) {
    LOGD("mmitest the Wi-Fi and Bluetooth pre-tests are not built: no scan started\n");
    return nullptr;
}

int gpsClose() {
    LOGD("mmitest the GPS pre-test is not built: nothing to close\n");
    return 0;
}

int eng_wifi_close() {
    LOGD("mmitest the Wi-Fi pre-test is not built: nothing to stop\n");
    return 0;
}
