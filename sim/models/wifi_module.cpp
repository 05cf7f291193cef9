/*
 * Plays the loading and unloading of a driver by moving the state value "driver" between loaded
 * and unloaded. Both calls log to "received" before they check anything, so a refused attempt is
 * recorded too.
 */
#include "sim/wifi_module.h"

#include <cerrno>
#include <cstring>

#include "sim/model.h"

namespace sim {

bool is_wifi_module_image(const void* image, unsigned long len) {
    return image != nullptr && len == strlen(kWifiModuleImage) && memcmp(image, kWifiModuleImage, len) == 0;
}

int wifi_module_init() {
    state_append(kWifiModel, "received", "driver: load");
    std::string state;
    if (state_get(kWifiModel, "driver", &state) && state == "loaded") {
        errno = EEXIST;
        return -1;
    }
    // Tested after the loaded check, so a second load gives EEXIST even when driver_fails is 1.
    if (state_get_long(kWifiModel, "driver_fails", 0) == 1) {
        errno = ENODEV;
        return -1;
    }
    state_set(kWifiModel, "driver", "loaded");
    return 0;
}

int wifi_module_delete() {
    state_append(kWifiModel, "received", "driver: unload");
    std::string state;
    if (!state_get(kWifiModel, "driver", &state) || state != "loaded") {
        errno = ENOENT;
        return -1;
    }
    state_set(kWifiModel, "driver", "unloaded");
    return 0;
}

}  // namespace sim
