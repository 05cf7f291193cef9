// The "gps" hardware module, host stand-in: the receiver's interface and the
// callbacks it reports through.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "hardware/hardware.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GPS_HARDWARE_MODULE_ID "gps"

// Satellites one status report can hold.
#define GPS_MAX_SVS 32

typedef int64_t GpsUtcTime;  // milliseconds since the epoch

typedef uint16_t GpsStatusValue;
#define GPS_STATUS_NONE 0
#define GPS_STATUS_SESSION_BEGIN 1
#define GPS_STATUS_SESSION_END 2
#define GPS_STATUS_ENGINE_ON 3
#define GPS_STATUS_ENGINE_OFF 4

// Bits of delete_aiding_data's mask.
typedef uint16_t GpsAidingData;
#define GPS_DELETE_EPHEMERIS 0x0001
#define GPS_DELETE_ALMANAC 0x0002
#define GPS_DELETE_POSITION 0x0004
#define GPS_DELETE_TIME 0x0008
#define GPS_DELETE_ALL 0xFFFF

typedef uint32_t GpsPositionMode;
#define GPS_POSITION_MODE_STANDALONE 0

// Bits of GpsLocation.flags: which fields hold a value.
#define GPS_LOCATION_HAS_LAT_LONG 0x0001
#define GPS_LOCATION_HAS_ALTITUDE 0x0002
#define GPS_LOCATION_HAS_SPEED 0x0004
#define GPS_LOCATION_HAS_BEARING 0x0008
#define GPS_LOCATION_HAS_ACCURACY 0x0010

typedef struct {
    size_t size;
    uint16_t flags;
    double latitude;  // degrees
    double longitude;
    double altitude;  // metres above the WGS 84 ellipsoid
    float speed;  // metres per second
    float bearing;  // degrees
    float accuracy;  // metres
    GpsUtcTime timestamp;
} GpsLocation;

typedef struct {
    size_t size;
    GpsStatusValue status;
} GpsStatus;

typedef struct {
    size_t size;
    int prn;
    float snr;  // dB-Hz
    float elevation;  // degrees
    float azimuth;  // degrees
} GpsSvInfo;

// The satellites in view: the first num_svs entries of sv_list.
typedef struct {
    size_t size;
    int num_svs;
    GpsSvInfo sv_list[GPS_MAX_SVS];
    uint32_t ephemeris_mask;  // bit (prn - 1) per satellite
    uint32_t almanac_mask;
    uint32_t used_in_fix_mask;
} GpsSvStatus;

typedef void (*gps_location_callback)(GpsLocation* location);
typedef void (*gps_status_callback)(GpsStatus* status);
typedef void (*gps_sv_status_callback)(GpsSvStatus* sv_info);
typedef void (*gps_nmea_callback)(GpsUtcTime timestamp, const char* nmea, int length);
typedef void (*gps_set_capabilities)(uint32_t capabilities);
typedef void (*gps_acquire_wakelock)(void);
typedef void (*gps_release_wakelock)(void);
// The module makes every thread that calls back through this: the caller
// starts a thread named `name` running start(arg) and returns its id.
typedef pthread_t (*gps_create_thread)(const char* name, void (*start)(void*), void* arg);
typedef void (*gps_request_utc_time)(void);

typedef struct {
    size_t size;  // sizeof(GpsCallbacks)
    gps_location_callback location_cb;
    gps_status_callback status_cb;
    gps_sv_status_callback sv_status_cb;
    gps_nmea_callback nmea_cb;
    gps_set_capabilities set_capabilities_cb;
    gps_acquire_wakelock acquire_wakelock_cb;
    gps_release_wakelock release_wakelock_cb;
    gps_create_thread create_thread_cb;
    gps_request_utc_time request_utc_time_cb;
} GpsCallbacks;

// The receiver. init before anything else; 0 or -1.
typedef struct {
    size_t size;  // sizeof(GpsInterface)
    int (*init)(GpsCallbacks* callbacks);
    // Navigating on (reports follow) and off.
    int (*start)(void);
    int (*stop)(void);
    // Ends the receiver; no callback comes after it returns.
    void (*cleanup)(void);
    int (*inject_time)(GpsUtcTime time, int64_t time_reference, int uncertainty);
    int (*inject_location)(double latitude, double longitude, float accuracy);
    void (*delete_aiding_data)(GpsAidingData flags);
    int (*set_position_mode)(GpsPositionMode mode, uint32_t recurrence, uint32_t min_interval,
                             uint32_t preferred_accuracy, uint32_t preferred_time);
    // An optional extension's interface, or null.
    const void* (*get_extension)(const char* name);
} GpsInterface;

// The device opened with the id GPS_HARDWARE_MODULE_ID.
struct gps_device_t {
    struct hw_device_t common;
    const GpsInterface* (*get_gps_interface)(struct gps_device_t* dev);
};

#if defined(__arm__)
// The record's size on the phone.
HW_STATIC_ASSERT(sizeof(GpsCallbacks) == 40, "GpsCallbacks is 40 bytes on the phone");
#endif

#ifdef __cplusplus
}
#endif
