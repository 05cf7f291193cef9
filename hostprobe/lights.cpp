// The lights layer over the "lights" hardware module, the RGB LEDs' switch
// nodes, the platform vibrator and the flash's test node. Node values go
// straight into the nodes (decimal or the driver's text, no newline).
#include "lights.h"

#include <dlfcn.h>
#include <errno.h>
#include <hardware/hardware.h>
#include <hardware/lights.h>
#include <hardware_legacy/power.h>
#include <hardware_legacy/vibrator.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/device_path.h"
#include "common/node_text.h"
#include "hprobe_log.h"

namespace {

constexpr int kMaxLights = 8;
// The devices opened, by index.
const char* const kLightIds[] = {LIGHT_ID_BACKLIGHT, LIGHT_ID_KEYBOARD, LIGHT_ID_BUTTONS};

const hw_module_t* g_module;
light_device_t* g_lights[kMaxLights];

const char kKeyLed[] = "/sys/class/leds/keyboard-backlight";
const char kKeyLedBrightness[] = "/sys/class/leds/keyboard-backlight/brightness";
const char kFlash[] = "/sys/class/flash_test/flash_test/flash_value";
const char* const kRgbLeds[] = {"/sys/class/leds/red", "/sys/class/leds/green", "/sys/class/leds/blue"};

light_device_t* light_at(int index) { return index >= 0 && index < kMaxLights ? g_lights[index] : nullptr; }

// A lights setter's result with its log lines; `what` names the light.
int set_logged(int index, int b, const char* what, const char* func) {
    const int r = set_light(index, b);
    if (r == 0)
        HP_LOGD("set %s backlight( %d ) OK.", what, b);
    else
        HP_LOGE("%s(): set %s backlight( %d ) Fail(%d)!", func, what, b, r);
    return r;
}

}  // namespace

int lightOpen() {
    if (g_module != nullptr) {
        HP_LOGD("%s(): ligth alread opened!", __func__);
        return 0;
    }
    memset(g_lights, 0, sizeof g_lights);
    const hw_module_t* module = nullptr;
    const int err = hw_get_module(LIGHTS_HARDWARE_MODULE_ID, &module);
    if (err != 0 || module == nullptr) {
        HP_LOGE("%s(): hw_get_module('%s') error: %d", __func__, LIGHTS_HARDWARE_MODULE_ID, err);
        return -1;
    }
    g_module = module;
    for (size_t i = 0; i < sizeof kLightIds / sizeof kLightIds[0]; i++) {
        hw_device_t* dev = nullptr;
        if (module->methods != nullptr && module->methods->open(module, kLightIds[i], &dev) == 0 && dev != nullptr)
            g_lights[i] = reinterpret_cast<light_device_t*>(dev);
    }
    set_screen_state(1);
    return 0;
}

int set_light(int index, int b) {
    if (g_module == nullptr) {
        HP_LOGE("%s(): light not opened!", __func__);
        return -1;
    }
    if (index == LIGHT_INDEX_BACKLIGHT) {
        // The key LED goes off with every LCD change (the phone's shell line
        // wrote the relative path "sys/class/...", seen from "/").
        write_node_text(device_path(kKeyLedBrightness), "0");
        HP_LOGD("%s(): ####LIGHT_INDEX_BACKLIGHT off led", __func__);
    } else if (index == LIGHT_INDEX_BUTTONS) {
        HP_LOGD("%s(): ####LIGHT_INDEX_BUTTONS off lcd", __func__);
    }
    light_device_t* dev = light_at(index);
    if (dev == nullptr) return -1;
    const unsigned int level = static_cast<unsigned int>(b) & 0xff;
    light_state_t state{};
    state.color = 0xFF000000u | level << 16 | level << 8 | level;
    state.flashMode = LIGHT_FLASH_NONE;
    state.flashOnMS = 0;
    state.flashOffMS = 0;
    state.brightnessMode = BRIGHTNESS_MODE_USER;
    return dev->set_light(dev, &state);
}

int lightSetLCD(int b) {
    if (light_at(LIGHT_INDEX_BACKLIGHT) == nullptr) {
        HP_LOGE("No LCD light device");
        return -1;
    }
    return set_logged(LIGHT_INDEX_BACKLIGHT, b, "LCD", __func__);
}

int lightSetButtons(int b) {
    if (light_at(LIGHT_INDEX_BUTTONS) == nullptr) {
        HP_LOGE("No buttons light device");
        return -1;
    }
    return set_logged(LIGHT_INDEX_BUTTONS, b, "buttons", __func__);
}

int lightSetKeyBacklight(int b) {
    struct stat st;
    (void)stat(device_path(kKeyLed), &st);  // a look at the LED; what it finds does not matter
    return lightSetButtons(b);
}

void lightClose() {
    if (g_module == nullptr) return;
    // The devices are the module's code: closed before it goes.
    for (light_device_t*& dev : g_lights) {
        if (dev != nullptr && dev->common.close != nullptr) dev->common.close(&dev->common);
        dev = nullptr;
    }
    if (g_module->dso != nullptr) dlclose(g_module->dso);
    g_module = nullptr;
}

int lightSetRgb(int index, int on) {
    for (const char* led : kRgbLeds)
        if (access(device_path(led), F_OK) != 0) return -1;
    HP_LOGD("lightSetRgb index =%d, brightness = %d", index, on);
    if (index < 0 || index > 2) return 0;
    char node[64];
    snprintf(node, sizeof node, "%s/on_off", kRgbLeds[index]);
    if (!write_node_text(device_path(node), on == 1 ? "1" : "0")) {
        HP_LOGE("%s(): write '%s' error: %s", __func__, node, strerror(errno));
        return -1;
    }
    return 0;
}

int vibTurnOn(int seconds) {
    const int r = vibrator_on(seconds * 1000);
    if (r < 0) {
        HP_LOGE("%s(): vibrator on error: %s(%d)", __func__, strerror(-r), -r);
        return -1;
    }
    HP_LOGD("vibrator on %d s", seconds);
    return 0;
}

int vibTurnOff() {
    const int r = vibrator_off();
    if (r < 0) {
        HP_LOGE("%s(): vibrator off error: %s(%d)", __func__, strerror(-r), -r);
        return -1;
    }
    return 0;
}

int flashlightSetValue(int value) {
    // The phone's line ran this through the shell; the value goes into the node.
    char cmd[200];
    char text[8];
    snprintf(text, sizeof text, "0x%02x", value & 0xff);
    snprintf(cmd, sizeof cmd, "echo %s > %s", text, kFlash);
    const int ret = write_node_text(device_path(kFlash), text) ? 0 : -1;
    HP_LOGD("%s(): cmd = %s,ret = %d", __func__, cmd, ret);
    return ret;
}
