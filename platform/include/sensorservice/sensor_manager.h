// The platform's sensor service as a client sees it, host stand-in: the
// service manager's lookup, a sensor manager for a package, its default
// sensor of a type and event queues that switch sensors on and off.
//
// On this host the service stands on the "sensors" hardware module: it is
// there when the module's device SENSORS_SERVICE_DEVICE opens, and a queue is
// one such device, which switches the module's sensors by their handles.
#pragma once

#include <hardware/sensors.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SENSOR_SERVICE_NAME "sensorservice"
#define SENSORS_SERVICE_DEVICE "sensorservice"

// The service's device of the "sensors" module.
typedef struct sensors_service_device_t {
    struct hw_device_t common;
    // Switches the sensor `handle` on (1) or off (0) for this client: 0 or a negative errno.
    int (*activate)(struct sensors_service_device_t* dev, int handle, int enabled);
} sensors_service_device_t;

// 1 when the service manager knows the service `name`, else 0.
int service_manager_has(const char* name);

typedef struct sensor_manager sensor_manager_t;
typedef struct sensor_event_queue sensor_event_queue_t;

// A sensor manager for the package `package`; NULL when the service is not there.
sensor_manager_t* sensor_manager_create(const char* package);
void sensor_manager_destroy(sensor_manager_t* manager);
// The handle of the default (first listed) sensor of `type`, -1 when none.
int sensor_manager_default_sensor(sensor_manager_t* manager, int type);
// An event queue of the manager (`name` may be empty; mode 0 is the only
// mode); NULL when the service refuses it. It lives no longer than its manager.
sensor_event_queue_t* sensor_manager_create_event_queue(sensor_manager_t* manager, const char* name, int mode);
void sensor_event_queue_destroy(sensor_event_queue_t* queue);
// Switches the sensor `handle` on or off on the queue: 0 or a negative errno.
int sensor_event_queue_enable(sensor_event_queue_t* queue, int handle);
int sensor_event_queue_disable(sensor_event_queue_t* queue, int handle);

#ifdef __cplusplus
}
#endif
