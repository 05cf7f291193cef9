// Key, touch and virtual-key input.
//
// One input thread (started by ui_init) reads every event device of
// "/dev/input" and fills the key queue of ui.h: hardware keys as their codes,
// relative Y motion (trackball, wheel) as KEY_DOWN / KEY_UP presses, and
// touches released on a virtual key as that key's code: the menu rows 1 ..
// text_tp_rows, the on-screen buttons 105 / 106 / 107 and, when the board
// configuration declares a "Menu" key, the keys of the panel's own map
// "/sys/board_properties/virtualkeys.<name>".
#pragma once

#include <linux/input.h>

// Opens every "event*" entry of "/dev/input" read-only (and non-blocking), at
// most 16; the number opened.
int input_open_all();
// Reads one event from the first device that has a whole one: its descriptor.
// Without dont_wait it waits for one; with it, -1 when none is ready.
int input_get_event(struct input_event* ev, int dont_wait);
// The same, also giving the device's place among those opened (when `index`
// is not null).
int input_get_event_at(struct input_event* ev, int dont_wait, int* index);
// Relative Y motion (a trackball, a wheel) as key presses: the motion is
// summed in *rel_sum and, once it passes 3 either way, ev becomes a KEY_DOWN or
// KEY_UP press (value 1) and the sum starts again; 1 then, else 0. Any other
// event than motion and reports ends the sum.
int input_motion_key(int* rel_sum, struct input_event* ev);
// A raw absolute position on an axis of minimum..maximum as a screen
// coordinate of 0..screen; 0 for an axis without range.
int input_scale_abs(int value, int screen, int minimum, int maximum);
// The input thread's body; it never returns.
void* input_thread(void* unused);
// Touch processing of one event of device fd; a release on a virtual key
// rewrites ev into that key's event (EV_KEY, value 2).
void touch_handle_event(int fd, struct input_event* ev);
// Builds the virtual keys of touch slot `slot`: 0, or -1 when the panel's map is
// required but its device name or file cannot be read (the slot then has no keys).
int setup_virtual_keys(int slot);

// The board configuration as the touch input needs it. The program calls this
// once its configuration has been read, or failed to be read: menu_key != 0
// when it declares a key named "Menu". Touch devices are bound to their slots,
// and their virtual keys built, only from then on: touch events before it are
// ignored.
void input_board_config_loaded(int menu_key);
