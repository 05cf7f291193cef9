// The two touch cases: the single-touch ring along the screen border and
// the two-finger multi-touch squares.
#pragma once

#include <linux/input.h>

// Case handlers: the verdict (1 pass, 2 fail, 0 back, 4 next, 5 volume-up).
int test_tp_start(void);          // id 1
int test_multitouch_start(void);  // id 2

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

// One event of the touch panel as the workers take it; the panel's maxima are
// set by the worker when it opens the panel.
void tp_handle_event(const struct input_event* ev);
void multitouch_handle_event(const struct input_event* ev);

// What both touch cases set up first: the screen size, and the panel maxima
// equal to it until the panel is read. The multi-touch case also places its
// two squares and forgets the points of an earlier run.
void touch_screen_init(void);
void multitouch_init(void);
