// Commands 18 and 21: the charger switch and the charging current, the
// sensors' activation by type and the on-device sensor checks.
#include "cmd_sensors.h"

#include "hprobe_log.h"
#include "probe_ui.h"
#include "sensors.h"

namespace {

constexpr int kSensorChecks = 32;
constexpr int kLastSensorType = 11;

// 21/32: a check's verdict stored under its selector; the response byte 0 for a pass.
int sensor_check(int which, unsigned char* rsp) {
    probe_screen_init();
    int verdict = PROBE_FAIL;
    const char* name = "unknown";
    if (which == 1) {
        name = "gsensor";
        verdict = test_gsensor_start();
        probe_set_verdict(PROBE_SEL_GSENSOR, verdict);
    } else if (which == 2) {
        name = "lsensor";
        verdict = test_lsensor_start();
        probe_set_verdict(PROBE_SEL_LSENSOR, verdict);
    }
    if (verdict == PROBE_PASS)
        HP_LOGD("  %s test  PASS", name);
    else
        HP_LOGD("%s   test  FAIL", name);
    rsp[0] = verdict == PROBE_PASS ? 0 : 1;
    return 1;
}

}  // namespace

int testCharger(const unsigned char* req, int, unsigned char*, int) {
    switch (req[0]) {
    case 1: return batEnableCharger(1) == 0 ? 0 : -1;
    case 2: return batStatus() == 0 ? 0 : -1;
    case 3: return batEnableCharger(0) == 0 ? 0 : -1;
    default: return 0;
    }
}

int testSensor(const unsigned char* req, int, unsigned char* rsp, int rsp_size) {
    if (rsp_size < 1) return -1;
    const int sel = req[0];
    if (sel >= 1 && sel <= kLastSensorType) {
        const bool ok = sensorOpen() == 0 && sensorActivate(sel) == 0;
        sensorClose();
        rsp[0] = ok ? 0 : 1;
        return 1;
    }
    if (sel == kSensorChecks) return sensor_check(req[1], rsp);
    // Another selector is a request this daemon does not know: a failure, not
    // a byte it never wrote.
    HP_LOGE("%s(): unknown selector %d", __func__, sel);
    return -1;
}
