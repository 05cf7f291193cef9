// A minimal hardware module for the loader's tests: its record and one device.
#include <hardware/hardware.h>

#include <cerrno>
#include <cstring>

namespace {

int close_device(hw_device_t* /*dev*/) { return 0; }

hw_device_t device = {HARDWARE_DEVICE_TAG, 0, nullptr, {}, close_device};

int open_device(const hw_module_t* module, const char* id, hw_device_t** out) {
    if (strcmp(id, "probe") != 0) return -EINVAL;
    device.module = const_cast<hw_module_t*>(module);
    *out = &device;
    return 0;
}

hw_module_methods_t methods = {open_device};

}  // namespace

extern "C" {
hw_module_t HAL_MODULE_INFO_SYM = {
    HARDWARE_MODULE_TAG, 1, HARDWARE_HAL_API_VERSION, "hwtest", "loader test module", "factory tools", &methods,
    nullptr, {}};
}
