// The sensor service's client side over the "sensors" module's service
// device (see sensorservice/sensor_manager.h).
#include <sensorservice/sensor_manager.h>

#include <android/log.h>
#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Presents the sensors module as a manager, from which callers look up sensors, and event queues,
// through which they switch them. A manager keeps one load of the module from creation to
// destruction, while each queue keeps only a service device opened from that module. A queue has
// no load of its own, so destroy it before its manager: closing it calls through the device into
// the module.
constexpr const char* kTag = "SensorManager";

const sensors_module_t* load_module() {
    const hw_module_t* module = nullptr;
    if (hw_get_module(SENSORS_HARDWARE_MODULE_ID, &module) != 0 || module == nullptr) return nullptr;
    // The cast relies on the HAL layout rule that the common hw_module_t is the first member of
    // the sensors module struct.
    return reinterpret_cast<const sensors_module_t*>(module);
}

// Each load holds the library once more.
void unload(const sensors_module_t* module) {
    if (module->common.dso != nullptr) dlclose(module->common.dso);
}

sensors_service_device_t* open_service(const sensors_module_t* module) {
    const hw_module_methods_t* methods = module->common.methods;
    hw_device_t* dev = nullptr;
    // Missing methods, a failing open and an open that succeeds without setting a device all come
    // out as null.
    if (methods == nullptr || methods->open(&module->common, SENSORS_SERVICE_DEVICE, &dev) != 0 || dev == nullptr)
        return nullptr;
    return reinterpret_cast<sensors_service_device_t*>(dev);
}

void close_service(sensors_service_device_t* dev) {
    if (dev->common.close != nullptr) dev->common.close(&dev->common);
}

}  // namespace

struct sensor_manager {
    // The load taken in sensor_manager_create, given back in sensor_manager_destroy.
    const sensors_module_t* module;
    std::string package;
};

struct sensor_event_queue {
    sensors_service_device_t* dev;
};

namespace {

int switch_sensor(sensor_event_queue_t* queue, int handle, int enabled) {
    // -EINVAL covers both a null queue and a device without an activate hook; otherwise the
    // device's own result goes back unchanged.
    if (queue == nullptr || queue->dev->activate == nullptr) return -EINVAL;
    return queue->dev->activate(queue->dev, handle, enabled);
}

}  // namespace

extern "C" int service_manager_has(const char* name) {
    // Only the sensor service is known here, so another name or null is reported as absent.
    if (name == nullptr || strcmp(name, SENSOR_SERVICE_NAME) != 0) return 0;
    const sensors_module_t* module = load_module();
    if (module == nullptr) return 0;
    sensors_service_device_t* dev = open_service(module);
    // The presence test is a real open, undone at once. The device closes before the unload
    // because its close function belongs to the module; afterwards the pointer is only compared
    // with null.
    if (dev != nullptr) close_service(dev);
    unload(module);
    return dev != nullptr ? 1 : 0;
}

extern "C" sensor_manager_t* sensor_manager_create(const char* package) {
    const sensors_module_t* module = load_module();
    if (module == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "no sensor service for %s", package ? package : "");
        return nullptr;
    }
    return new sensor_manager{module, package ? package : ""};
}

extern "C" void sensor_manager_destroy(sensor_manager_t* manager) {
    if (manager == nullptr) return;
    unload(manager->module);
    delete manager;
}

extern "C" int sensor_manager_default_sensor(sensor_manager_t* manager, int type) {
    if (manager == nullptr || manager->module->get_sensors_list == nullptr) return -1;
    const sensor_t* list = nullptr;
    const int count = manager->module->get_sensors_list(const_cast<sensors_module_t*>(manager->module), &list);
    // The first match in the module's order wins: with types 1, 4, 1 and handles 0, 1, 2, asking
    // for type 1 gives handle 0. No match gives -1.
    for (int i = 0; list != nullptr && i < count; i++)
        if (list[i].type == type) return list[i].handle;
    return -1;
}

extern "C" sensor_event_queue_t* sensor_manager_create_event_queue(sensor_manager_t* manager, const char* name,
                                                                   int mode) {
    // Mode 0 is the only one accepted; others get null without a log line.
    if (manager == nullptr || mode != 0) return nullptr;
    sensors_service_device_t* dev = open_service(manager->module);
    if (dev == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: no event queue '%s'", manager->package.c_str(),
                            name ? name : "");
        return nullptr;
    }
    return new sensor_event_queue{dev};
}

extern "C" void sensor_event_queue_destroy(sensor_event_queue_t* queue) {
    if (queue == nullptr) return;
    close_service(queue->dev);
    delete queue;
}

extern "C" int sensor_event_queue_enable(sensor_event_queue_t* queue, int handle) {
    return switch_sensor(queue, handle, 1);
}

extern "C" int sensor_event_queue_disable(sensor_event_queue_t* queue, int handle) {
    return switch_sensor(queue, handle, 0);
}
