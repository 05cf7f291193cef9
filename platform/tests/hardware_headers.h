// Record sizes of the hardware headers as the C compiler sees them.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct hardware_record_sizes {
    size_t module, device, sensor, sensors_event, poll_device;
    size_t bt_callbacks, bt_os_callouts, bt_interface;
    size_t gps_callbacks, gps_interface, gps_sv_status, gps_location;
    size_t light_state, light_device;
};

void hardware_record_sizes_c(struct hardware_record_sizes* out);

#ifdef __cplusplus
}
#endif
