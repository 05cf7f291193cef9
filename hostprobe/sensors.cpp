// The sensors module and the battery's nodes (see sensors.h).
#include "sensors.h"

#include <dlfcn.h>
#include <errno.h>
#include <hardware/hardware.h>
#include <hardware/sensors.h>
#include <sensorservice/sensor_manager.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "common/device_path.h"
#include "common/node_text.h"
#include "hprobe_log.h"

namespace {

// Tries the phone's sensors through their hardware module and checks the battery through its
// power-supply nodes. sensorOpen() fills the pointers below, sensorActivate() looks a type up in
// the list and switches it, and sensorClose() clears them, so an activate before an open or after
// a close gives -1. The battery functions use none of that state: they write or read a node and
// turn the outcome into 0 or -1. The pointers have no lock, so open, activate and close calls must
// not overlap.
const sensors_module_t* g_module;
sensors_poll_device_t* g_poll;
const sensor_t* g_list;
int g_count;
// The sensor service's queue, when the platform has the service: a sensor
// that does not enable on the poll device is tried again through it.
sensor_manager_t* g_manager;
sensor_event_queue_t* g_queue;

const char kStopCharge[] = "/sys/class/power_supply/battery/stop_charge";
const char kRealTimeCurrent[] = "/sys/class/power_supply/battery/real_time_current";
const char kFguCurrent[] = "/sys/class/power_supply/zelkfgu/fgu_current";

constexpr int kMs = 1000;  // usleep units in a millisecond
constexpr int kCurrentSamples = 20;
constexpr int kMinCurrent = 50;  // mA

void unload(const sensors_module_t* module) {
    if (module->common.dso != nullptr) dlclose(module->common.dso);
}

void open_service_queue() {
    g_manager = sensor_manager_create("Sensor Service Test");
    // Without a manager there is no queue, so a set g_queue implies a set g_manager.
    // activate_on_queue() relies on this, as its caller tests the queue alone.
    g_queue = g_manager != nullptr ? sensor_manager_create_event_queue(g_manager, "", 0) : nullptr;
}

void close_service_queue() {
    sensor_event_queue_destroy(g_queue);
    sensor_manager_destroy(g_manager);
    g_queue = nullptr;
    g_manager = nullptr;
}

// The sensor of `type` switched off and on again on the service's queue: 0
// when the enable took.
int activate_on_queue(int type) {
    const int handle = sensor_manager_default_sensor(g_manager, type);
    if (handle < 0) return -1;
    sensor_event_queue_disable(g_queue, handle);
    usleep(20 * kMs);
    return sensor_event_queue_enable(g_queue, handle) == 0 ? 0 : -1;
}

}  // namespace

int sensorOpen() {
    if (g_module != nullptr) {
        HP_LOGD("%s(): already init!", __func__);
        return 0;
    }
    // The queue may be left from an earlier call that failed further down, as those failures keep
    // it. The test on g_manager stops a retry from making a second one.
    if (g_manager == nullptr && service_manager_has(SENSOR_SERVICE_NAME) != 0) {
        HP_LOGD("%s(): sensorservice exist.", __func__);
        open_service_queue();
    }
    const hw_module_t* module = nullptr;
    const int err = hw_get_module(SENSORS_HARDWARE_MODULE_ID, &module);
    if (err != 0 || module == nullptr) {
        HP_LOGE("%s(): hw_get_module('%s') error: %d", __func__, SENSORS_HARDWARE_MODULE_ID, err);
        return -2;
    }
    const auto* sensors = reinterpret_cast<const sensors_module_t*>(module);
    hw_device_t* dev = nullptr;
    const int open_err = module->methods != nullptr ? module->methods->open(module, SENSORS_HARDWARE_POLL, &dev) : -EINVAL;
    if (open_err != 0 || dev == nullptr) {
        HP_LOGE("%s(): sensors_open error: %d", __func__, open_err);
        // No global points at the module yet, so it is let go here and a later call can start
        // over.
        unload(sensors);
        return -1;
    }
    // Set only once the poll device is open, so the early return at the top stands for a module
    // and a device that are both there.
    g_module = sensors;
    g_poll = reinterpret_cast<sensors_poll_device_t*>(dev);
    g_list = nullptr;
    g_count = sensors->get_sensors_list != nullptr
                  ? sensors->get_sensors_list(const_cast<sensors_module_t*>(sensors), &g_list)
                  : 0;
    // An error count or a missing list becomes a count of 0, which keeps the loops here and in
    // sensorActivate() from touching g_list.
    if (g_count < 0 || g_list == nullptr) g_count = 0;
    HP_LOGD("%s(): sensor count = %d", __func__, g_count);
    for (int i = 0; i < g_count; i++)
        HP_LOGD("%s(): sensor[%d]: name = %s, type = %d", __func__, i, g_list[i].name ? g_list[i].name : "",
                g_list[i].type);
    return 0;
}

int sensorActivate(int type) {
    if (g_poll == nullptr) return -1;
    const sensor_t* s = nullptr;
    for (int i = 0; i < g_count && s == nullptr; i++)
        if (g_list[i].type == type) s = &g_list[i];
    if (s == nullptr || s->handle < 0) return -1;
    const int err = g_poll->activate(g_poll, s->handle, 1);
    // Sent even after a failed enable. Its own result is dropped: only the enable decides.
    g_poll->activate(g_poll, s->handle, 0);
    int ret = err == 0 ? 0 : -1;
    if (err != 0 && g_queue != nullptr) ret = activate_on_queue(type);
    HP_LOGD("Activate: type = %d, ret = %d", type, ret);
    return ret;
}

int sensorClose() {
    // Done before the early return, because a sensorOpen() that failed at the module may still
    // have made the queue.
    close_service_queue();
    if (g_module == nullptr) return 0;
    // The device is the module's code: closed before the module goes.
    if (g_poll != nullptr && g_poll->common.close != nullptr) g_poll->common.close(&g_poll->common);
    unload(g_module);
    g_module = nullptr;
    g_poll = nullptr;
    g_list = nullptr;
    g_count = 0;
    return 0;
}

int batEnableCharger(int enable) {
    // The switch takes the digit and its terminating zero.
    const char value[2] = {enable == 0 ? '1' : '0', '\0'};
    bool opened = false;
    int ret = 0;
    // The node stops charging, so its digit is the inverse of `enable`: 1 writes '0' and 0 writes
    // '1'.
    if (!write_node_bytes(device_path(kStopCharge), value, sizeof value, &opened)) {
        if (!opened) {
            HP_LOGE("%s(): open '%s' error: %s", __func__, kStopCharge, strerror(errno));
            return -1;
        }
        HP_LOGE("%s(): write error: %s", __func__, strerror(errno));
        ret = -1;
    }
    // This wait also follows a failed write, but not a failed open, which has already returned.
    usleep(300 * kMs);
    return ret;
}

int batGetRealTimeCurrent() {
    long sum = 0;
    int num = 0;
    for (int i = 0; i < kCurrentSamples; i++) {
        char buf[64];
        bool opened = false;
        if (read_node_text(device_path(kRealTimeCurrent), buf, sizeof buf, &opened) < 0) {
            if (!opened) {
                HP_LOGE("%s(): open '%s' error: %s", __func__, kRealTimeCurrent, strerror(errno));
                return -1;
            }
            HP_LOGE("%s(): read RealTimeCurrent error: %s", __func__, strerror(errno));
            // A read error ends the sampling and keeps the sum so far, while a failed open gives
            // -1 even after good samples.
            break;
        }
        HP_LOGD("%s(): RealTimeCurrent buf = %s", __func__, buf);
        sum += atoi(buf);
        num++;
        usleep(25 * kMs);
    }
    HP_LOGD("%s(): curr = %ld,num = %d", __func__, sum, num);
    // The mean of the samples read: an early end does not pull it down.
    const long curr = num > 0 ? sum / num : 0;
    // The division drops the fraction: 20 samples summing to 1019 give 50 and fail, 1020 give 51
    // and pass. After an early end, five samples of 60 still give 300 / 5 = 60.
    if (num == 0 || curr <= kMinCurrent) {
        HP_LOGE("%s(): curr = %ld, min = %d", __func__, curr, kMinCurrent);
        return -1;
    }
    return 0;
}

int batGetFGUCurrent() {
    char buf[64];
    bool opened = false;
    if (read_node_text(device_path(kFguCurrent), buf, sizeof buf, &opened) < 0) {
        if (opened)
            HP_LOGE("%s(): read batGetFGUCurrent error: %s", __func__, strerror(errno));
        else
            HP_LOGE("%s(): open '%s' error: %s", __func__, kFguCurrent, strerror(errno));
        return -1;
    }
    HP_LOGD("%s(): charger buf = %s", __func__, buf);
    const int fgu = atoi(buf);
    HP_LOGD("%s(): fgu_current = %d", __func__, fgu);
    // atoi() gives 0 for text that does not start with a number, so such a reading fails just as
    // no current does.
    return fgu >= 1 ? 0 : -1;
}

// A full averaging sleeps for half a second (20 times 25 ms) before it answers; the gauge is read
// only when that check fails.
int batStatus() { return batGetRealTimeCurrent() == 0 ? 0 : batGetFGUCurrent(); }
