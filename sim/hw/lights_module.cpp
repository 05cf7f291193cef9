// The simulated "lights" hardware module: a device per light of kLightNodes,
// which writes the brightness of the state it is given into the light's sysfs
// node, as the phone's backlight drivers take it (decimal text).
#include <hardware/lights.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/device_path.h"
#include "common/node_text.h"
#include "sim/hw_sim.h"

namespace {

struct sim_light_device {
    light_device_t dev;  // first: the module hands out its address
    const sim::SimLight* light;
};

void record(const std::string& line) { sim::hw_record(sim::kLightsModel, "requests", line); }

// The luminance of the colour, 0..255 (a grey b gives b).
int brightness_of(unsigned int color) {
    const unsigned r = (color >> 16) & 0xff, g = (color >> 8) & 0xff, b = color & 0xff;
    return static_cast<int>((77 * r + 150 * g + 29 * b) >> 8);
}

int set_light(light_device_t* dev, const light_state_t* state) {
    if (dev == nullptr || state == nullptr) return -EINVAL;
    const sim::SimLight* light = reinterpret_cast<sim_light_device*>(dev)->light;
    return write_node_int(device_path(light->node), brightness_of(state->color)) ? 0 : -errno;
}

int close_device(hw_device_t* dev) {
    auto* d = reinterpret_cast<sim_light_device*>(dev);
    record(std::string("close ") + d->light->name);
    delete d;
    return 0;
}

int open_device(const hw_module_t* module, const char* id, hw_device_t** out) {
    if (id == nullptr) return -EINVAL;
    for (const sim::SimLight& light : sim::kLightNodes) {
        if (strcmp(id, light.name) != 0) continue;
        auto* d = new sim_light_device{};
        sim::hw_device_init(&d->dev.common, module, close_device);
        d->dev.set_light = set_light;
        d->light = &light;
        record(std::string("open ") + light.name);
        *out = &d->dev.common;
        return 0;
    }
    return -EINVAL;
}

hw_module_methods_t methods = {open_device};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) hw_module_t HAL_MODULE_INFO_SYM = {
    HARDWARE_MODULE_TAG, 1, HARDWARE_HAL_API_VERSION, LIGHTS_HARDWARE_MODULE_ID, "simulated lights", "devsim",
    &methods,            nullptr, {}};
}
