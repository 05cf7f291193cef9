/* The hardware headers seen by a C compiler: their records must have the
 * sizes the C++ side sees. */
#include <hardware/bluetooth.h>
#include <hardware/gps.h>
#include <hardware/hardware.h>
#include <hardware/lights.h>
#include <hardware/sensors.h>

#include "hardware_headers.h"

/* Takes each size with sizeof in a C translation unit; the C++ test does the same on its side and
   compares field by field. A field added to the struct needs a line here and an expectation there,
   or it stays at the zero the caller gave it and nothing notices. */
void hardware_record_sizes_c(struct hardware_record_sizes* out) {
    out->module = sizeof(struct hw_module_t);
    out->device = sizeof(struct hw_device_t);
    out->sensor = sizeof(struct sensor_t);
    out->sensors_event = sizeof(sensors_event_t);
    out->poll_device = sizeof(struct sensors_poll_device_t);
    out->bt_callbacks = sizeof(bt_callbacks_t);
    out->bt_os_callouts = sizeof(bt_os_callouts_t);
    out->bt_interface = sizeof(bt_interface_t);
    out->gps_callbacks = sizeof(GpsCallbacks);
    out->gps_interface = sizeof(GpsInterface);
    out->gps_sv_status = sizeof(GpsSvStatus);
    out->gps_location = sizeof(GpsLocation);
    out->light_state = sizeof(struct light_state_t);
    out->light_device = sizeof(struct light_device_t);
}
