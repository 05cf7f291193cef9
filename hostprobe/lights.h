// The daemon's lights, vibrator and flash: the "lights" hardware module with
// its LCD backlight, keyboard and buttons devices, the RGB indicator LEDs,
// the platform vibrator and the camera flash's test node.
#pragma once

// Light device indexes of set_light.
enum {
    LIGHT_INDEX_BACKLIGHT = 0,
    LIGHT_INDEX_KEYBOARD = 1,
    LIGHT_INDEX_BUTTONS = 2,
};

// Loads the "lights" module once and opens its devices (one that does not
// open stays absent); turns the screen on. 0, or -1 when the module does not load.
int lightOpen();
// Hands the light state of brightness `b` (0..255) to the device `index`:
// its result, or -1 when the module is not loaded or the device absent.
int set_light(int index, int b);
// The LCD backlight and the buttons backlight: 0, or non-zero on failure.
int lightSetLCD(int b);
int lightSetButtons(int b);
// The key backlight: the buttons backlight after a look at the key LED.
int lightSetKeyBacklight(int b);
// Closes the devices and unloads the module (nothing when it is not loaded).
void lightClose();
// The RGB LED `index` (0 red, 1 green, 2 blue) on (on = 1) or off: 0, or -1
// when the phone lacks one of the three LEDs or the switch was not taken.
int lightSetRgb(int index, int on);

// The vibrator on for `seconds`, and off: 0 or -1.
int vibTurnOn(int seconds);
int vibTurnOff();

// The flash's test value (0x11 on, 0x10 off): 0 or -1.
int flashlightSetValue(int value);
