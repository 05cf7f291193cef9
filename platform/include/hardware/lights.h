// The "lights" hardware module, host stand-in: one device per light of the
// phone (LCD backlight, keyboard and buttons backlights, ...), each taking a
// light state.
#pragma once

#include "hardware/hardware.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LIGHTS_HARDWARE_MODULE_ID "lights"

// Device names a module may open.
#define LIGHT_ID_BACKLIGHT "backlight"
#define LIGHT_ID_KEYBOARD "keyboard"
#define LIGHT_ID_BUTTONS "buttons"
#define LIGHT_ID_BATTERY "battery"
#define LIGHT_ID_NOTIFICATIONS "notifications"
#define LIGHT_ID_ATTENTION "attention"

// How a light flashes: not at all, on and off by the times given, or by
// the hardware's own pattern.
enum {
    LIGHT_FLASH_NONE = 0,
    LIGHT_FLASH_TIMED = 1,
    LIGHT_FLASH_HARDWARE = 2,
};

// Who chose the brightness: the user, or the light sensor.
enum {
    BRIGHTNESS_MODE_USER = 0,
    BRIGHTNESS_MODE_SENSOR = 1,
};

// What a light is told to show. color is 0xAARRGGBB; a light without colours
// takes its brightness from the colour's luminance (a grey b gives b).
struct light_state_t {
    unsigned int color;
    int flashMode;
    int flashOnMS;
    int flashOffMS;
    int brightnessMode;
};

struct light_device_t {
    struct hw_device_t common;
    // 0, or a negative errno.
    int (*set_light)(struct light_device_t* dev, const struct light_state_t* state);
};

#ifdef __cplusplus
}
#endif
