// The simulated "sensors" hardware module: the sensor list of hw_sim.h and a
// poll device that records what it is asked and fails as its state says.
// Readings come from the sensors' input devices; poll delivers none. Its
// service device, there when the state says so, is the sensor service's side
// of the event queues.
#include <hardware/sensors.h>
#include <sensorservice/sensor_manager.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sim/hw_sim.h"

namespace {

// 200 ms, the period each sensor has after the poll device is opened and until set_delay changes
// it.
constexpr int64_t kDefaultDelayNs = 200000000;

// Has static storage because get_sensors_list hands its address to the caller; the index is the
// sensor's handle.
sensor_t sensor_list[sim::kSimSensorCount];
// Nanoseconds by handle, shared by all open poll devices. Zero until the first open, and
// poll_events passes over entries that are not above zero.
int64_t delays_ns[sim::kSimSensorCount];

void record(const std::string& line) { sim::hw_record(sim::kSensorsModel, "requests", line); }

// A handle is an index into kSimSensors, so this must hold before any table here is indexed with
// one.
bool valid(int handle) { return handle >= 0 && handle < sim::kSimSensorCount; }

// The failure state is asked for on each call, so it can change while the device is open. A
// refused request is recorded too, with " failed", but a bad handle returns before anything is
// recorded.
int activate(sensors_poll_device_t*, int handle, int enabled) {
    if (!valid(handle)) return -EINVAL;
    const char* name = sim::kSimSensors[handle].name;
    const bool fails = sim::sensor_fails(name);
    record(std::string("activate ") + name + " " + (enabled ? "1" : "0") + (fails ? " failed" : ""));
    return fails ? -EIO : 0;
}

// A period of 0 is accepted and recorded; poll_events then leaves that sensor out of its minimum.
int set_delay(sensors_poll_device_t*, int handle, int64_t period_ns) {
    if (!valid(handle) || period_ns < 0) return -EINVAL;
    record(std::string("delay ") + sim::kSimSensors[handle].name + " " + std::to_string(period_ns));
    delays_ns[handle] = period_ns;
    return 0;
}

// Waits one period of the fastest sensor (at most a second) and reports nothing.
int poll_events(sensors_poll_device_t*, sensors_event_t*, int count) {
    if (count <= 0) return -EINVAL;
    // One second in nanoseconds, the ceiling of the wait. With all sensors at the default the loop
    // below brings it down to 200000000, which is 200000 microseconds for usleep.
    int64_t wait = 1000000000;
    for (int64_t d : delays_ns)
        if (d > 0 && d < wait) wait = d;
    usleep(static_cast<useconds_t>(wait / 1000));
    return 0;
}

int close_device(hw_device_t* dev) {
    record("close");
    delete reinterpret_cast<sensors_poll_device_t*>(dev);
    return 0;
}

// Unlike activate, the failure here hangs on the one state of the whole service, not on the sensor
// named.
int queue_activate(sensors_service_device_t*, int handle, int enabled) {
    if (!valid(handle)) return -EINVAL;
    const bool fails = sim::sensor_service_state() == sim::SensorService::fails;
    record(std::string("queue ") + (enabled ? "enable " : "disable ") + sim::kSimSensors[handle].name +
           (fails ? " failed" : ""));
    return fails ? -EIO : 0;
}

int close_service(hw_device_t* dev) {
    delete reinterpret_cast<sensors_service_device_t*>(dev);
    return 0;
}

// An absent service gives -ENOENT before anything is allocated, and *out is left as it was.
int open_service(const hw_module_t* module, hw_device_t** out) {
    if (sim::sensor_service_state() == sim::SensorService::absent) return -ENOENT;
    auto* dev = new sensors_service_device_t{};
    sim::hw_device_init(&dev->common, module, close_service);
    dev->activate = queue_activate;
    *out = &dev->common;
    return 0;
}

int open_device(const hw_module_t* module, const char* id, hw_device_t** out) {
    if (id != nullptr && strcmp(id, SENSORS_SERVICE_DEVICE) == 0) return open_service(module, out);
    if (id == nullptr || strcmp(id, SENSORS_HARDWARE_POLL) != 0) return -EINVAL;
    // Decided before the allocation, so a failed open leaves nothing to free; the attempt is still
    // recorded.
    const bool fails = sim::sensor_fails("poll");
    record(std::string("open poll") + (fails ? " failed" : ""));
    if (fails) return -EIO;
    auto* dev = new sensors_poll_device_t{};
    sim::hw_device_init(&dev->common, module, close_device);
    dev->activate = activate;
    dev->setDelay = set_delay;
    dev->poll = poll_events;
    // Periods set through an earlier device do not carry over to this one.
    for (int64_t& d : delays_ns) d = kDefaultDelayNs;
    *out = &dev->common;
    return 0;
}

// Fills the same array anew on each call, so a pointer from an earlier call stays valid and sees
// the same values.
int get_sensors_list(sensors_module_t*, const sensor_t** list) {
    for (int i = 0; i < sim::kSimSensorCount; i++) {
        sensor_t& s = sensor_list[i];
        s = sensor_t{};
        s.name = sim::kSimSensors[i].list_name;
        s.vendor = "sim";
        s.version = 1;
        s.handle = i;
        s.type = sim::kSimSensors[i].type;
        s.maxRange = 1000.0f;
        s.resolution = 1.0f;
        s.power = 0.1f;
    }
    *list = sensor_list;
    return sim::kSimSensorCount;
}

hw_module_methods_t methods = {open_device};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) sensors_module_t HAL_MODULE_INFO_SYM = {
    {HARDWARE_MODULE_TAG, 1, HARDWARE_HAL_API_VERSION, SENSORS_HARDWARE_MODULE_ID, "simulated sensors", "devsim",
     &methods, nullptr, {}},
    get_sensors_list,
};
}
