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

int gpsClose() {
    LOGD("mmitest the GPS pre-test is not built: nothing to close\n");
    return 0;
}
