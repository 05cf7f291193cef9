/*
 * Runs the single-touch and the multi-touch case. Each start function sets up the geometry and the
 * first picture, then hands a worker to run_worker_case() and records the verdict that comes back.
 * The worker opens the panel, reads its events and passes them one by one to the case's handler,
 * which scales them to the screen, draws and posts the pass. Setup, worker and handler share
 * file-level state without a lock, so the setup has to be complete before the worker starts.
 */
#include "touch.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

#include "common/unique_fd.h"
#include "linecheck/config.h"
#include "linecheck/log.h"
#include "linecheck/result.h"
#include "shared.h"
#include "toolkit/fb.h"
#include "toolkit/ui.h"

namespace {

constexpr int CASE_TP = 1;
constexpr int CASE_MULTITOUCH = 2;

// Touch panels this program knows, tried in this order.
const char* const kPanels[] = {"nt11004_ts", "msg2133_ts", "focaltech_ts", "elan_ts",
                               "NVT-ts",     "goodix_ts",  "gslx680_ts",   "synaptics_dsx"};

int screen_w, screen_h;
int max_x, max_y;  // the panel's ABS_MT_POSITION_X / _Y maxima

// ---- single touch ----

std::atomic<int> tp_running;
// tp_cur collects an X and then a Y. tp_last is the last point accepted as part of a stroke; a 0
// in either coordinate counts as no point yet.
rect_point tp_cur, tp_last;

// Clears done as well, so building the ring again makes its cells open again.
void set_rect(touch_rect* r, int x1, int y1, int x2, int y2) {
    r->pt[0] = {x1, y1};
    r->pt[1] = {x2, y1};
    r->pt[2] = {x1, y2};
    r->pt[3] = {x2, y2};
    r->done = 0;
}

void draw_outline(const touch_rect& r) {
    ui_draw_line(r.pt[0].x, r.pt[0].y, r.pt[1].x, r.pt[1].y);
    ui_draw_line(r.pt[0].x, r.pt[0].y, r.pt[2].x, r.pt[2].y);
    ui_draw_line(r.pt[1].x, r.pt[1].y, r.pt[3].x, r.pt[3].y);
    ui_draw_line(r.pt[2].x, r.pt[2].y, r.pt[3].x, r.pt[3].y);
}

// The touch panel, its maxima read; none after logging.
unique_fd open_panel() {
    // The configured name only tells whether the board has a panel; the search below goes by
    // kPanels.
    if (case_config.TS_DEV_NAME[0] == '\0') {
        LOGE("no touch panel in the board configuration\n");
        return unique_fd();
    }
    unique_fd fd;
    for (const char* name : kPanels) {
        fd.reset(get_sensor_name(name));
        if (fd.ok()) break;
    }
    if (!fd.ok()) {
        LOGE("touch panel not found\n");
        return fd;
    }
    // The screen-sized maxima from touch_screen_init() are replaced only after both axes were
    // read, so a failed query leaves them as they were.
    input_absinfo x{}, y{};
    if (ioctl(fd.get(), EVIOCGABS(ABS_MT_POSITION_X), &x) < 0 ||
        ioctl(fd.get(), EVIOCGABS(ABS_MT_POSITION_Y), &y) < 0) {
        LOGE("get touch panel axes failed" LC_ERR_FMT "\n", LC_ERR_ARGS);
        return unique_fd();
    }
    max_x = x.maximum;
    max_y = y.maximum;
    LOGD("touch panel maxX=%d, maxY=%d\n", max_x, max_y);
    return fd;
}

// Scaled to the screen; a panel without range reads 0.
int scale(int value, int screen, int maximum) {
    // The product is formed in 64 bits before the division, which keeps both range and precision:
    // 2048 of 4095 on a 720-pixel axis gives 1474560 / 4095 = 360.
    return maximum != 0 ? static_cast<int>(static_cast<long long>(value) * screen / maximum) : 0;
}

// The workers' loop: one event at a time while *running is 1, a readiness
// wait of at most a second in between; then fail is pushed (the verdict wait
// has returned already, so the key only sits in the queue) and the panel
// closed. Without a panel the case fails at once, even before its wait.
void panel_loop(const std::atomic<int>* running, void (*handle)(const input_event*)) {
    const unique_fd fd = open_panel();
    if (!fd.ok()) {
        ui_post_verdict(2);
        return;
    }
    while (*running == 1) {
        pollfd p{fd.get(), POLLIN, 0};
        // A time-out or an error leads back to the flag, so a cleared flag is noticed within about
        // a second even when nobody touches the panel.
        if (poll(&p, 1, 1000) <= 0) continue;
        input_event ev;
        if (read(fd.get(), &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev)) continue;
        handle(&ev);
    }
    ui_push_result(2);
}

// ---- multi-touch ----

std::atomic<int> mt_running;
// Half the side of a square; the distances of the gesture are multiples of it.
int mt_s;
// mt_a and mt_b are the starting places, mt_last_a and mt_last_b where the squares are now,
// mt_draw1 and mt_draw2 where they go next. mt_cur and mt_last are the newest contact and the one
// before it.
rect_point mt_a, mt_b, mt_last_a, mt_last_b, mt_draw1, mt_draw2, mt_cur, mt_last;
// The two flags note which square got a new place since the last redraw. mt_started is set once
// both squares were touched, mt_x_seen while an X waits for its Y.
int mt_flag_a, mt_flag_b, mt_started, mt_x_seen;

const char kMultitouchTitle[] = "> Muti-touch test";
const char kMultitouchText[] = "Please move simultaneously through two touch two blocks, making close";

// The fill wipes the whole frame, so the title and the text have to be painted again with the
// squares before the flip.
void draw_squares(rect_point p1, rect_point p2) {
    fb_set_color(33, 16, 28, 255);
    fb_fill(0, 0, screen_w, screen_h);
    ui_show_title(kMultitouchTitle);
    ui_set_color(COLOR_GREEN);
    ui_put_text(2, 0, kMultitouchText);
    ui_set_color(COLOR_YELLOW);
    for (const rect_point& p : {p1, p2}) fb_fill(p.x - mt_s, p.y - mt_s, p.x + mt_s, p.y + mt_s);
    fb_flip();
}

bool near(rect_point p, rect_point c, int d) { return abs(p.x - c.x) < d && abs(p.y - c.y) < d; }

}  // namespace

touch_rect rect_left[11], rect_right[11], rect_top[5], rect_bottom[5];
int rect_w, rect_h, rect_count;

void touch_screen_init(void) {
    screen_w = fb_width();
    screen_h = fb_height();
    max_x = screen_w;
    max_y = screen_h;
}

void area_rectangle_init(void) {
    const int w = screen_w, rw = rect_w, rh = rect_h;
    for (int i = 0; i < 11; i++) {
        // On a 720 x 1280 screen the cells are 144 x 116, so left cell 3 covers x 0 to 144 and y
        // 348 to 464.
        set_rect(&rect_left[i], 0, i * rh, rw, (i + 1) * rh);
        set_rect(&rect_right[i], w - rw, i * rh, w - 1, (i + 1) * rh);
    }
    for (int i = 0; i < 5; i++) {
        set_rect(&rect_top[i], i * rw, 0, (i + 1) * rw, rh);
        // Placed by cell height and not by the screen's edge, so the row lines up with the last
        // side cells; 1280 - 11 * 116 leaves 4 pixels below it.
        set_rect(&rect_bottom[i], i * rw, 10 * rh, (i + 1) * rw, 11 * rh);
    }
    // The four end cells count from the start: 22 side cells and 6 in the rows are left to touch,
    // and 4 + 28 makes 32.
    rect_top[0].done = rect_top[4].done = rect_bottom[0].done = rect_bottom[4].done = 1;
    rect_count = 4;
    ui_set_color(COLOR_RED);
    for (auto* ring : {rect_left, rect_right})
        for (int i = 0; i < 11; i++) draw_outline(ring[i]);
    for (auto* ring : {rect_top, rect_bottom})
        for (int i = 0; i < 5; i++) draw_outline(ring[i]);
    fb_flip();
}

void area_rectangle_check(int x, int y) {
    touch_rect* cell = nullptr;
    if (rect_w > 0 && rect_h > 0) {  // no screen, no ring
        // The columns are tested before the rows, so a point in a corner marks the side cell.
        if (x >= 0 && x <= rect_w) {
            const int i = y / rect_h;
            if (i >= 0 && i <= 10) cell = &rect_left[i];
        } else if (x >= screen_w - rect_w && x < screen_w) {
            const int i = y / rect_h;
            if (i >= 0 && i <= 10) cell = &rect_right[i];
        } else {
            // With 144 x 116 cells the point (300, 50) gives column 2 and lies in the top row:
            // rect_top[2].
            const int col = x / rect_w;
            if (col >= 0 && col <= 4) {
                if (y >= 0 && y <= rect_h)
                    cell = &rect_top[col];
                else if (y >= 10 * rect_h && y <= 11 * rect_h)
                    cell = &rect_bottom[col];
            }
        }
    }
    // A cell already done is skipped, so going over it again cannot raise the count twice.
    if (cell != nullptr && !cell->done) {
        cell->done = 1;
        ui_set_color(COLOR_GREEN);
        draw_outline(*cell);
        rect_count++;
        LOGD("cell at (%d, %d) done, %d of 32\n", x, y, rect_count);
    }
    if (rect_count >= 32) ui_post_verdict(1);
}

// A point is complete with its Y, so the X has to come first; a Y alone is paired with the X
// before it.
void tp_handle_event(const input_event* ev) {
    if (ev->type == EV_ABS && ev->code == ABS_MT_POSITION_X) {
        tp_cur.x = scale(ev->value, screen_w, max_x);
    } else if (ev->type == EV_ABS && ev->code == ABS_MT_POSITION_Y) {
        tp_cur.y = scale(ev->value, screen_h, max_y);
        // tp_last stays as it is for a small move, so a slow drag adds up until it is more than 20
        // pixels away on one axis.
        if (abs(tp_last.x - tp_cur.x) <= 20 && abs(tp_last.y - tp_cur.y) <= 20) return;
        // The first point only becomes the start of a stroke: nothing is drawn or checked for it.
        if (tp_last.x != 0 && tp_last.y != 0) {
            ui_set_color(COLOR_WHITE);
            ui_draw_line(tp_last.x, tp_last.y, tp_cur.x, tp_cur.y);
            area_rectangle_check(tp_cur.x, tp_cur.y);
            fb_flip();
        }
        tp_last = tp_cur;
    } else {
        LOGD("type=%d, code=%d, value=%d\n", ev->type, ev->code, ev->value);
    }
}

void* tp_thread(void*) {
    panel_loop(&tp_running, tp_handle_event);
    return nullptr;
}

int test_tp_start(void) {
    touch_screen_init();
    // The cell sizes need the screen size from the call above, and area_rectangle_init() below
    // builds the ring from them.
    rect_w = screen_w / 5;
    rect_h = screen_h / 11;
    vbutton_blocked = 1;
    ui_clear_screen();
    area_rectangle_init();
    const int ret = run_worker_case({&tp_running, tp_thread, nullptr, nullptr, nullptr, true, 0});
    set_case_result(CASE_TP, ret);
    vbutton_blocked = 0;
    return ret;
}

void multitouch_init(void) {
    touch_screen_init();
    const int w = screen_w, h = screen_h;
    // A 720 x 1280 screen gives a half side of 80 and centres at (560, 320) and (160, 1120), near
    // opposite corners.
    mt_s = h >> 4;
    mt_a = {w - (h >> 3), h / 4};
    mt_b = {h >> 3, h - (h >> 3)};
    mt_last_a = mt_a;
    mt_last_b = mt_b;
    mt_cur = mt_last = {0, 0};
    mt_flag_a = mt_flag_b = mt_started = mt_x_seen = 0;
}

// The two fingers are told apart by place alone: each X and Y pair is compared with the squares
// and with the pair before it. No slot or tracking number is read.
void multitouch_handle_event(const input_event* ev) {
    if (ev->type == EV_SYN) {
        mt_x_seen = 0;
        return;
    }
    if (ev->type != EV_ABS) return;
    if (ev->code == ABS_MT_POSITION_X) {
        mt_cur.x = scale(ev->value, screen_w, max_x);
        mt_x_seen = 1;
        return;
    }
    // Another axis between X and Y breaks the pair, and the Y that follows is then dropped.
    if (ev->code != ABS_MT_POSITION_Y) {
        mt_x_seen = 0;
        return;
    }
    mt_cur.y = scale(ev->value, screen_h, max_y);
    if (!mt_x_seen) return;
    if (mt_last.x == 0 || mt_last.y == 0) {
        mt_last = mt_cur;
        return;
    }
    const int w = screen_w, h = screen_h, s = mt_s;
    if (!mt_started) {
        // At 720 x 1280 the contacts must be more than 240 pixels apart across and 640 down. The
        // starting centres are 400 and 800 apart, while two contacts on one square are too close
        // to pass.
        if (abs(mt_last.x - mt_cur.x) > w - 3 * (h >> 3) && abs(mt_last.y - mt_cur.y) > h / 2 &&
            (near(mt_last, mt_a, s) || near(mt_last, mt_b, s)) && (near(mt_cur, mt_a, s) || near(mt_cur, mt_b, s))) {
            mt_draw1 = mt_last;
            mt_draw2 = mt_cur;
            draw_squares(mt_draw1, mt_draw2);
            mt_last_a = mt_draw1;
            mt_last_b = mt_draw2;
            mt_started = 1;
            LOGD("two contacts on the squares: (%d, %d) (%d, %d)\n", mt_draw1.x, mt_draw1.y, mt_draw2.x, mt_draw2.y);
        }
    } else {
        // From here a contact moves the square it is within two half sides of; when both are that
        // near, the first one takes it.
        const int d = 2 * s;
        if (near(mt_cur, mt_last_a, d)) {
            mt_draw1 = mt_cur;
            mt_flag_a = 1;
        } else if (near(mt_cur, mt_last_b, d)) {
            mt_draw2 = mt_cur;
            mt_flag_b = 1;
        }
        // The picture changes only when both squares have a new place, so moving just one of them
        // does not get the case to its pass.
        if (mt_flag_a && mt_flag_b) {
            draw_squares(mt_draw2, mt_draw1);
            mt_last_a = mt_draw1;
            mt_last_b = mt_draw2;
            mt_flag_a = mt_flag_b = 0;
            // mt_last_a has just become mt_draw1, so this measures the distance between the
            // squares. With a half side of 80 they meet below 320 pixels across and 640 down.
            if (abs(mt_last_a.x - mt_draw2.x) < 4 * s && abs(mt_last_a.y - mt_draw2.y) < 8 * s) {
                LOGD("the squares met: (%d, %d) (%d, %d)\n", mt_last_a.x, mt_last_a.y, mt_draw2.x, mt_draw2.y);
                ui_post_verdict(1);
            }
        }
    }
    mt_last = mt_cur;
}

void* multitouch_thread(void*) {
    panel_loop(&mt_running, multitouch_handle_event);
    return nullptr;
}

int test_multitouch_start(void) {
    // Has to come first: the squares drawn below and the worker's handler use the places and flags
    // it sets.
    multitouch_init();
    vbutton_blocked = 1;
    ui_clear_screen();
    ui_show_title(kMultitouchTitle);
    ui_set_color(COLOR_GREEN);
    ui_put_text(2, 0, kMultitouchText);
    draw_squares(mt_a, mt_b);
    const int ret = run_worker_case({&mt_running, multitouch_thread, nullptr, nullptr, nullptr, true, 0});
    vbutton_blocked = 0;
    set_case_result(CASE_MULTITOUCH, ret);
    return ret;
}
