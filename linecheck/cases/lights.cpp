/*
 * Drives the vibrator, the backlights and the LEDs by writing decimal numbers to sysfs nodes, and
 * lets the operator judge the effect. The small setters and getters all go through write_value and
 * read_value, which log failures. The backlight case runs its steps itself before asking for a
 * verdict, while the LED case hands led_thread to run_worker_case, with led_running as the flag
 * that keeps it going.
 */
#include "lights.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "common/device_path.h"
#include "common/node_text.h"
#include "linecheck/log.h"
#include "linecheck/result.h"
#include "shared.h"
#include "toolkit/fb.h"
#include "toolkit/ui.h"

namespace {

constexpr int CASE_VIBRATOR = 4;
constexpr int CASE_BACKLIGHT = 5;
constexpr int CASE_LED = 44;

const char kVibrator[] = "/sys/class/timed_output/vibrator/enable";
const char kLcdMax[] = "/sys/class/backlight/zelk_backlight/max_brightness";
const char kKeyMax[] = "/sys/class/leds/keyboard-backlight/max_brightness";
const char kLcd[] = "/sys/class/backlight/zelk_backlight/brightness";
const char kKey[] = "/sys/class/leds/keyboard-backlight/brightness";
const char kRed[] = "/sys/class/leds/red/brightness";
const char kGreen[] = "/sys/class/leds/green/brightness";
const char kBlue[] = "/sys/class/leds/blue/brightness";

// The node access of the functions below; each failure is logged with the
// step that failed.
int write_value(const char* path, int value) {
    // Large enough for any 32-bit int: "-2147483648" takes 11 characters and the NUL.
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    bool opened;
    if (write_node_text(device_path(path), text, &opened)) return 0;
    if (!opened)
        LOGE("open %s failed" LC_ERR_FMT "\n", path, LC_ERR_ARGS);
    else
        LOGE("write %s to %s failed" LC_ERR_FMT "\n", text, path, LC_ERR_ARGS);
    return -1;
}

// A failed read gives 0, which callers cannot tell from a node that holds 0.
int read_value(const char* path) {
    char text[9];  // up to 8 bytes
    bool opened;
    if (read_node_text(device_path(path), text, sizeof text, &opened) >= 0) return atoi(text);
    if (!opened)
        LOGE("open %s failed" LC_ERR_FMT "\n", path, LC_ERR_ARGS);
    else
        LOGE("read %s failed" LC_ERR_FMT "\n", path, LC_ERR_ARGS);
    return 0;
}

// Atomic because the worker polls it while it can be changed from outside the worker.
std::atomic<int> led_running;

}  // namespace

int enable_vibrator(int ms) { return write_value(kVibrator, ms); }
int max_lcd_backlight(void) { return read_value(kLcdMax); }
int max_key_backlight(void) { return read_value(kKeyMax); }
int en_lcd_backlight(int value) { return write_value(kLcd, value); }
int en_key_backlight(int value) { return write_value(kKey, value); }
int ledSetValue_red(int value) { return write_value(kRed, value); }
int ledSetValue_green(int value) { return write_value(kGreen, value); }
int ledSetValue_blue(int value) { return write_value(kBlue, value); }

int test_vb_bl_start(void) {
    const int key_max = max_key_backlight();
    const int lcd_max = max_lcd_backlight();
    LOGD("lcd_max=%d, key_max=%d\n", lcd_max, key_max);
    ui_clear_screen();
    ui_show_title("> vibrator & backlight");
    ui_set_color(COLOR_WHITE);
    int row = ui_put_text(2, 0, "attention to changes of the backlight brightness");
    row = ui_put_text(row, 0, "vibrator start");
    fb_flip();
    // 2500 ms matches the five 500 ms steps below, so "vibrator end" appears about when the
    // vibration is due to stop.
    enable_vibrator(2500);
    for (int i = 0; i < 5; i++) {
        // Each step halves the brightness, rounding down: a maximum of 255 gives 255, 127, 63, 31
        // and 15.
        en_lcd_backlight(lcd_max >> i);
        en_key_backlight(key_max >> i);
        usleep(500 * 1000);
    }
    ui_set_color(COLOR_GREEN);
    ui_put_text(row, 0, "vibrator end");
    fb_flip();
    // The dimming ends at a sixteenth of the maximum, so the screen goes back to full brightness
    // before the operator has to read the buttons.
    en_lcd_backlight(lcd_max);
    en_key_backlight(0);
    const int ret = ui_handle_button("success", nullptr, "fail");
    // One verdict covers both parts, so the two ids get the same result.
    set_case_result(CASE_BACKLIGHT, ret);
    set_case_result(CASE_VIBRATOR, ret);
    return ret;
}

void* led_thread(void*) {
    ui_set_color(COLOR_GREEN);
    ui_put_text(2, 0, "Please note whether there are red, blue two color cycle flashing?");
    fb_flip();
    int wide_w, wide_h, ascii_w, ascii_h;
    font_sizes(&wide_w, &wide_h, &ascii_w, &ascii_h);
    const int cols = ascii_w > 0 ? std::min(fb_width() / ascii_w, 63) : 0;
    // Starts the label left of the middle column: a width of 480 with ascii_w 16 and wide_w 32
    // gives 30 columns and position 15 - 1 - 2 = 12.
    const int pos = (cols >> 1) - 1 - (ascii_w > 0 ? wide_w / ascii_w : 0);
    static const struct {
        int (*set)(int);
        const char* label;
    } leds[] = {{ledSetValue_red, "LED:Red"}, {ledSetValue_green, "LED:Green"}, {ledSetValue_blue, "LED:Blue"}};
    // The flag is looked at only between rounds of three LEDs, so the worker may run about 1.5 s
    // longer after it changes. Finishing the round leaves each LED set to 0.
    while (led_running == 1) {
        for (const auto& led : leds) {
            led.set(200);
            ui_clear_rows(6, 1);
            ui_set_color(COLOR_RED);
            ui_put_text(6, pos, led.label);
            fb_flip();
            usleep(500 * 1000);
            led.set(0);
            ui_clear_rows(6, 1);
            fb_flip();
        }
    }
    return nullptr;
}

int test_led_start(void) {
    ui_clear_screen();
    ui_show_title("> test led");
    const int ret = run_worker_case({&led_running, led_thread, "success", nullptr, "fail", false, 10});
    set_case_result(CASE_LED, ret);
    return ret;
}
