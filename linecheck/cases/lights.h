// The vibrator-and-backlight case and the LED case, and the sysfs access of
// the vibrator, the two backlights and the three LEDs.
#pragma once

// Case handlers: the verdict (1 pass, 2 fail, 0 back, 4 next, 5 volume-up).
int test_vb_bl_start(void);  // recorded under ids 5 and 4
int test_led_start(void);    // id 44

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

// Worker of the LED case; runs while the case's running flag is 1.
void* led_thread(void* unused);
