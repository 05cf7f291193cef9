// The "sensors" hardware module, host stand-in: the sensor list and the poll
// device that switches sensors on and off and delivers their events.
#pragma once

#include <stdint.h>

#include "hardware/hardware.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SENSORS_HARDWARE_MODULE_ID "sensors"
#define SENSORS_HARDWARE_POLL "poll"

// Sensor types. Values from SENSOR_TYPE_DEVICE_PRIVATE_BASE on are the
// maker's own.
enum {
    SENSOR_TYPE_ACCELEROMETER = 1,
    SENSOR_TYPE_MAGNETIC_FIELD = 2,
    SENSOR_TYPE_ORIENTATION = 3,
    SENSOR_TYPE_GYROSCOPE = 4,
    SENSOR_TYPE_LIGHT = 5,
    SENSOR_TYPE_PRESSURE = 6,
    SENSOR_TYPE_TEMPERATURE = 7,
    SENSOR_TYPE_PROXIMITY = 8,
    SENSOR_TYPE_GRAVITY = 9,
    SENSOR_TYPE_LINEAR_ACCELERATION = 10,
    SENSOR_TYPE_ROTATION_VECTOR = 11,
    SENSOR_TYPE_DEVICE_PRIVATE_BASE = 0x10000,
    SENSOR_TYPE_FINGERPRINT = SENSOR_TYPE_DEVICE_PRIVATE_BASE + 1,
};

// One entry of the module's sensor list.
struct sensor_t {
    const char* name;
    const char* vendor;
    int version;
    int handle;  // what activate, setDelay and the events name the sensor by
    int type;
    float maxRange;
    float resolution;
    float power;  // mA
    int32_t minDelay;  // microseconds; 0 for a sensor that reports on change
    void* reserved[8];
};

// One reading as poll delivers it.
typedef struct sensors_event_t {
    int32_t version;  // sizeof(struct sensors_event_t)
    int32_t sensor;  // handle
    int32_t type;
    int32_t reserved0;
    int64_t timestamp;  // nanoseconds
    union {
        float data[16];
        struct {
            float x, y, z;
        } acceleration;
        float distance;  // proximity, centimetres
        float light;  // lux
    };
    uint32_t flags;
    uint32_t reserved1[3];
} sensors_event_t;

struct sensors_module_t {
    struct hw_module_t common;
    // Points *list at the module's sensors (which live as long as the module)
    // and returns their count.
    int (*get_sensors_list)(struct sensors_module_t* module, struct sensor_t const** list);
};

// The device opened with the name SENSORS_HARDWARE_POLL.
struct sensors_poll_device_t {
    struct hw_device_t common;
    // 0 or a negative errno.
    int (*activate)(struct sensors_poll_device_t* dev, int handle, int enabled);
    // Sampling period in nanoseconds; 0 or a negative errno.
    int (*setDelay)(struct sensors_poll_device_t* dev, int handle, int64_t period_ns);
    // Waits for events: the number stored in `data` (at most `count`), or a negative errno.
    int (*poll)(struct sensors_poll_device_t* dev, sensors_event_t* data, int count);
};

#ifdef __cplusplus
}
#endif
