// The cases of what the operator sees and touches: LCD colours, the touch
// ring, two-finger touch, hardware keys, vibrator and backlights, LEDs; the
// sysfs access of those devices and the input-device lookup by name.
#pragma once

#include <linux/input.h>

// Case handlers: no arguments, the verdict (1 pass, 2 fail, 0 back, 4 next,
// 5 volume-up), recorded under the case's id.
int test_lcd_start(void);         // id 0
int test_tp_start(void);          // id 1
int test_multitouch_start(void);  // id 2
int test_key_start(void);         // id 3
int test_vb_bl_start(void);       // ids 4 and 5
int test_led_start(void);         // id 44

// Device nodes, opened and closed per access. The writers return 0, or -1 when
// the node cannot be opened or written; the maxima read up to 8 bytes, 0 when
// unreadable.
int enable_vibrator(int ms);
int max_lcd_backlight(void);
int max_key_backlight(void);
int en_lcd_backlight(int value);
int en_key_backlight(int value);
int ledSetValue_red(int value);
int ledSetValue_green(int value);
int ledSetValue_blue(int value);

// The first "/dev/input/event0".."event9" whose device name contains pattern,
// opened read-only and non-blocking; -1 when none (the search stops at the
// first number that has no node).
int get_sensor_name(const char* pattern);

// The touch ring of the single-touch case: 11 cells down each side, 5 along
// the top and the bottom (the row's two end cells overlap the columns and
// start done), so 32 cells; the case passes when the count reaches 32.
struct rect_point {
    int x, y;
};
struct touch_rect {
    rect_point pt[4];  // top-left, top-right, bottom-left, bottom-right
    int done;
};
extern touch_rect rect_left[11], rect_right[11], rect_top[5], rect_bottom[5];
extern int rect_w, rect_h;  // W / 5, H / 11
extern int rect_count;      // cells done

// Builds the ring for the screen size and draws it (red cell borders), flips.
void area_rectangle_init(void);
// Marks the cell under (x, y) done (green outline) and posts pass once all are.
void area_rectangle_check(int x, int y);

// Worker threads; each runs while its case's running flag is 1.
void* tp_thread(void* unused);
void* multitouch_thread(void* unused);
void* led_thread(void* unused);

// One event of the touch panel as the workers take it; the panel's maxima are
// set by the worker when it opens the panel.
void tp_handle_event(const struct input_event* ev);
void multitouch_handle_event(const struct input_event* ev);

// What both touch cases set up first: the screen size, and the panel maxima
// equal to it until the panel is read. The multi-touch case also places its
// two squares and forgets the points of an earlier run.
void touch_screen_init(void);
void multitouch_init(void);
