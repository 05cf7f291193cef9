/*
 * Runs the screen, touch, key, vibrator, backlight and LED cases, and holds the sysfs access and
 * the input device search behind them. The LCD, key and vibrator cases work on the caller's
 * thread; the touch and LED cases start a worker through run_worker_case and take the verdict from
 * its wait. A touch worker finds the panel and feeds one input event at a time to its case's
 * handler, which scales the point to the screen, draws, and posts a pass once the figure is
 * complete. Progress is kept in file-level variables, so touch cases have to run one after the
 * other.
 */
#include "display.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "common/device_path.h"
#include "linecheck/config.h"
#include "linecheck/log.h"
#include "linecheck/result.h"
#include "toolkit/fb.h"
#include "toolkit/ui.h"

namespace {

// The numbers under which set_case_result stores a verdict; vibrator and backlight share one
// screen and one answer.
enum {
    CASE_LCD = 0,
    CASE_TP = 1,
    CASE_MULTITOUCH = 2,
    CASE_KEY = 3,
    CASE_VIBRATOR = 4,
    CASE_BACKLIGHT = 5,
    CASE_LED = 44,
};

enum { COLOR_WHITE = 0, COLOR_RED = 2, COLOR_GREEN = 4, COLOR_YELLOW = 5 };

const char kVibrator[] = "/sys/class/timed_output/vibrator/enable";
const char kLcdMax[] = "/sys/class/backlight/zelk_backlight/max_brightness";
const char kKeyMax[] = "/sys/class/leds/keyboard-backlight/max_brightness";
const char kLcd[] = "/sys/class/backlight/zelk_backlight/brightness";
const char kKey[] = "/sys/class/leds/keyboard-backlight/brightness";
const char kRed[] = "/sys/class/leds/red/brightness";
const char kGreen[] = "/sys/class/leds/green/brightness";
const char kBlue[] = "/sys/class/leds/blue/brightness";

// Touch panels this program knows, tried in this order.
const char* const kPanels[] = {"nt11004_ts", "msg2133_ts", "focaltech_ts", "elan_ts",
                               "NVT-ts",     "goodix_ts",  "gslx680_ts",   "synaptics_dsx"};

// touch_screen_init sets all four values; open_panel then replaces the two maxima with the panel's
// own.
int screen_w, screen_h;
int max_x, max_y;  // the panel's ABS_MT_POSITION_X / _Y maxima

// Writes the value as decimal text without a newline. 0 only when the node took the whole text; a
// failure is logged before close can change errno.
int write_value(const char* path, int value) {
    int fd = open(device_path(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        LOGE("open %s failed" LC_ERR_FMT "\n", path, LC_ERR_ARGS);
        return -1;
    }
    char buf[16];
    const int len = snprintf(buf, sizeof buf, "%d", value);
    const ssize_t n = write(fd, buf, static_cast<size_t>(len));
    if (n != len) LOGE("write %s to %s failed" LC_ERR_FMT "\n", buf, path, LC_ERR_ARGS);
    close(fd);
    return n == len ? 0 : -1;
}

// A result of 0 can be a failed open or read as well as a node that holds 0.
int read_value(const char* path) {
    int fd = open(device_path(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        LOGE("open %s failed" LC_ERR_FMT "\n", path, LC_ERR_ARGS);
        return 0;
    }
    // Zeroed and one byte longer than the read, so atoi finds a terminator; it stops at the
    // newline of a text such as "255\n".
    char buf[9] = "";
    const ssize_t n = read(fd, buf, 8);
    if (n < 0) LOGE("read %s failed" LC_ERR_FMT "\n", path, LC_ERR_ARGS);
    close(fd);
    return n > 0 ? atoi(buf) : 0;
}

// The life of a case with a worker: the worker runs while *running is 1, the
// handler waits for the verdict with the given buttons, then stops and joins
// the worker. A verdict the worker posts (ui_post_verdict) counts even when it
// came before the wait began; none is left for the next case, nor a
// pass_blocked the worker set after the wait had cleared it. A worker that
// cannot be made gives fail without waiting when the case needs it to decide.
struct worker_case {
    std::atomic<int>* running;
    void* (*body)(void*);
    const char *pass, *middle, *fail;
    bool worker_decides;  // no worker, no verdict to wait for
    int settle_ms;        // the worker's first screen before the buttons
};

int run_worker_case(const worker_case& c) {
    // Clearing later could wipe out a verdict the new worker has just posted. The flag, too, has
    // to be up before pthread_create, or a worker that tests it first would end at once.
    ui_clear_verdict();
    *c.running = 1;
    pthread_t thread;
    const int rc = pthread_create(&thread, nullptr, c.body, nullptr);
    if (rc != 0) {
        // pthread_create returns its error instead of setting errno, which the log line uses.
        errno = rc;
        LOGE("create thread failed" LC_ERR_FMT "\n", LC_ERR_ARGS);
    }
    if (c.settle_ms > 0) usleep(static_cast<useconds_t>(c.settle_ms) * 1000);
    // The wait is skipped only when a missing worker was the one to decide; 2 is fail. Where the
    // tester judges, as in the LED case, the buttons still appear.
    const int ret = rc != 0 && c.worker_decides ? 2 : ui_handle_button(c.pass, c.middle, c.fail);
    *c.running = 0;
    // Until it is joined the worker may still post or set the block, so both are reset after this
    // line.
    if (rc == 0) pthread_join(thread, nullptr);
    pass_blocked = 0;
    ui_clear_verdict();
    return ret;
}

// ---- single touch ----

std::atomic<int> tp_running;
// The point being put together from X and Y events, and the last point that was accepted.
rect_point tp_cur, tp_last;

// Corner order is top left, top right, bottom left, bottom right; draw_outline joins the corners
// by these indexes.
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

// The touch panel, its maxima read: its descriptor, or -1 after logging.
int open_panel() {
    // Only whether a name is configured counts here; the device itself is looked up through
    // kPanels.
    if (case_config.TS_DEV_NAME[0] == '\0') {
        LOGE("no touch panel in the board configuration\n");
        return -1;
    }
    int fd = -1;
    // The search restarts at event0 for each name, so an earlier name in the list wins over a
    // lower event number.
    for (const char* name : kPanels)
        if ((fd = get_sensor_name(name)) >= 0) break;
    if (fd < 0) {
        LOGE("touch panel not found\n");
        return -1;
    }
    input_absinfo x{}, y{};
    // Without both maxima the raw coordinates cannot be scaled, so the panel is given up.
    if (ioctl(fd, EVIOCGABS(ABS_MT_POSITION_X), &x) < 0 || ioctl(fd, EVIOCGABS(ABS_MT_POSITION_Y), &y) < 0) {
        LOGE("get touch panel axes failed" LC_ERR_FMT "\n", LC_ERR_ARGS);
        close(fd);
        return -1;
    }
    max_x = x.maximum;
    max_y = y.maximum;
    LOGD("touch panel maxX=%d, maxY=%d\n", max_x, max_y);
    return fd;
}

// Scaled to the screen; a panel without range reads 0.
int scale(int value, int screen, int maximum) {
    // Widened to 64 bits before the multiplication. A value of 2048 with a maximum of 4096 on 720
    // pixels gives 360.
    return maximum != 0 ? static_cast<int>(static_cast<long long>(value) * screen / maximum) : 0;
}

// The workers' loop: one event at a time while *running is 1, a readiness
// wait of at most a second in between; then fail is pushed (the verdict wait
// has returned already, so the key only sits in the queue) and the panel
// closed. Without a panel the case fails at once, even before its wait.
void panel_loop(const std::atomic<int>* running, void (*handle)(const input_event*)) {
    const int fd = open_panel();
    if (fd < 0) {
        ui_post_verdict(2);
        return;
    }
    while (*running == 1) {
        pollfd p{fd, POLLIN, 0};
        // The limit bounds how long the join waits when nobody touches the panel; a timeout or
        // error leads back to the flag.
        if (poll(&p, 1, 1000) <= 0) continue;
        input_event ev;
        // get_sensor_name asked for a non-blocking descriptor, so an empty queue fails here
        // instead of stalling the loop. Anything but one whole record is dropped.
        if (read(fd, &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev)) continue;
        handle(&ev);
    }
    ui_push_result(2);
    close(fd);
}

// ---- multi-touch ----

std::atomic<int> mt_running;
// Half the side of a square, and the unit of the distance checks.
int mt_s;
// mt_a and mt_b are the starting centres, mt_last_a and mt_last_b the centres last drawn, mt_draw1
// and mt_draw2 their next places. mt_cur and mt_last are the two newest points, whichever finger
// they came from.
rect_point mt_a, mt_b, mt_last_a, mt_last_b, mt_draw1, mt_draw2, mt_cur, mt_last;
// Which square has a new point since the last redraw, whether both squares have been caught, and
// whether an X is waiting for its Y.
int mt_flag_a, mt_flag_b, mt_started, mt_x_seen;

const char kMultitouchTitle[] = "> Muti-touch test";
const char kMultitouchText[] = "Please move simultaneously through two touch two blocks, making close";

// Repaints the whole page, since the squares' old places have to vanish. The points are centres:
// with mt_s at 80, (560, 320) fills from (480, 240) to (640, 400).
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

// A square window without its border: a distance of 80 accepts 79 pixels off on either axis and
// refuses 80.
bool near(rect_point p, rect_point c, int d) { return abs(p.x - c.x) < d && abs(p.y - c.y) < d; }

// ---- LEDs ----

std::atomic<int> led_running;

}  // namespace

// The ring of touch cells: eleven down each side, five along the top and the bottom, so each
// corner is held twice.
touch_rect rect_left[11], rect_right[11], rect_top[5], rect_bottom[5];
int rect_w, rect_h, rect_count;

// The value is a running time: the timed_output driver stops the motor by itself.
int enable_vibrator(int ms) { return write_value(kVibrator, ms); }
int max_lcd_backlight(void) { return read_value(kLcdMax); }
int max_key_backlight(void) { return read_value(kKeyMax); }
int en_lcd_backlight(int value) { return write_value(kLcd, value); }
int en_key_backlight(int value) { return write_value(kKey, value); }
int ledSetValue_red(int value) { return write_value(kRed, value); }
int ledSetValue_green(int value) { return write_value(kGreen, value); }
int ledSetValue_blue(int value) { return write_value(kBlue, value); }

// Returns the first of event0 to event9 whose name contains the pattern, as a descriptor the
// caller has to close, or -1.
int get_sensor_name(const char* pattern) {
    for (int n = 0; n <= 9; n++) {
        char path[32];
        snprintf(path, sizeof path, "/dev/input/event%d", n);
        struct stat st;
        // The first missing number ends the search, while a node that exists but cannot be opened
        // is only skipped.
        if (stat(device_path(path), &st) != 0) return -1;
        int fd = open(device_path(path), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            LOGE("open %s failed" LC_ERR_FMT "\n", path, LC_ERR_ARGS);
            continue;
        }
        char name[32] = "";
        const int len = ioctl(fd, EVIOCGNAME(sizeof name), name);
        // A name longer than the buffer is cut by the ioctl, so the terminator is set by hand
        // before strstr runs.
        name[sizeof name - 1] = '\0';
        if (len > 0 && strstr(name, pattern) != nullptr) {
            const int flags = fcntl(fd, F_GETFL);
            // A failure here is only logged and the device is still returned.
            if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
                LOGE("set %s non-blocking failed" LC_ERR_FMT "\n", path, LC_ERR_ARGS);
            LOGD("%s is %s\n", path, name);
            return fd;
        }
        close(fd);
    }
    return -1;
}

int test_lcd_start(void) {
    static const struct {
        int r, g, b;
    } colors[] = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ui_clear_screen();
    // Five full-screen colours for half a second each, 2.5 s in all. The question and the buttons
    // come afterwards, so they cover no colour.
    for (const auto& c : colors) {
        fb_set_color(c.r, c.g, c.b, 255);
        fb_fill(0, 0, fb_width(), fb_height());
        fb_flip();
        usleep(500 * 1000);
    }
    ui_clear_screen();
    ui_show_title("> test lcd");
    ui_set_color(COLOR_WHITE);
    int row = ui_put_text(2, 0, "test finished!!!");
    ui_set_color(COLOR_GREEN);
    ui_put_text(row, 0, "Do you see five colors:white,black,red,green & blue?");
    fb_flip();
    const int ret = ui_handle_button("success", nullptr, "fail");
    set_case_result(CASE_LCD, ret);
    return ret;
}

void touch_screen_init(void) {
    screen_w = fb_width();
    screen_h = fb_height();
    // With the screen size as maximum, scale returns values unchanged until open_panel has read
    // the real range.
    max_x = screen_w;
    max_y = screen_h;
}

// Needs the screen size and the cell size set beforehand. On 720 x 1280 a cell is 144 x 116.
void area_rectangle_init(void) {
    const int w = screen_w, rw = rect_w, rh = rect_h;
    for (int i = 0; i < 11; i++) {
        set_rect(&rect_left[i], 0, i * rh, rw, (i + 1) * rh);
        // Ends at w - 1, the last pixel column, so the outer line stays on the screen.
        set_rect(&rect_right[i], w - rw, i * rh, w - 1, (i + 1) * rh);
    }
    for (int i = 0; i < 5; i++) {
        set_rect(&rect_top[i], i * rw, 0, (i + 1) * rw, rh);
        set_rect(&rect_bottom[i], i * rw, 10 * rh, (i + 1) * rw, 11 * rh);
    }
    // The corners are also cells 0 and 10 of the side columns, which area_rectangle_check tries
    // first. Marked done and counted here, they leave 28 of the 32 cells to be touched; otherwise
    // the count could not reach 32.
    rect_top[0].done = rect_top[4].done = rect_bottom[0].done = rect_bottom[4].done = 1;
    rect_count = 4;
    ui_set_color(COLOR_RED);
    for (auto* ring : {rect_left, rect_right})
        for (int i = 0; i < 11; i++) draw_outline(ring[i]);
    for (auto* ring : {rect_top, rect_bottom})
        for (int i = 0; i < 5; i++) draw_outline(ring[i]);
    fb_flip();
}

// Maps a point to at most one cell. With cells of 144 x 116 on a screen 720 wide, (700, 600) lies
// beyond 576 and 600 / 116 = 5 picks rect_right[5], while (300, 50) has column 300 / 144 = 2 and
// picks rect_top[2].
void area_rectangle_check(int x, int y) {
    touch_rect* cell = nullptr;
    if (rect_w > 0 && rect_h > 0) {  // no screen, no ring
        if (x >= 0 && x <= rect_w) {
            // Pixels below the last whole row belong to no cell: on a height of 1280 the rows end
            // at 1276, and a y of 1278 gives 11.
            const int i = y / rect_h;
            if (i >= 0 && i <= 10) cell = &rect_left[i];
        } else if (x >= screen_w - rect_w && x < screen_w) {
            const int i = y / rect_h;
            if (i >= 0 && i <= 10) cell = &rect_right[i];
        } else {
            const int col = x / rect_w;
            if (col >= 0 && col <= 4) {
                if (y >= 0 && y <= rect_h)
                    cell = &rect_top[col];
                else if (y >= 10 * rect_h && y <= 11 * rect_h)
                    cell = &rect_bottom[col];
            }
        }
    }
    // A finished cell is not counted again, or moving back and forth over it would reach 32.
    if (cell != nullptr && !cell->done) {
        cell->done = 1;
        ui_set_color(COLOR_GREEN);
        draw_outline(*cell);
        rect_count++;
        LOGD("cell at (%d, %d) done, %d of 32\n", x, y, rect_count);
    }
    if (rect_count >= 32) ui_post_verdict(1);
}

void tp_handle_event(const input_event* ev) {
    if (ev->type == EV_ABS && ev->code == ABS_MT_POSITION_X) {
        tp_cur.x = scale(ev->value, screen_w, max_x);
    } else if (ev->type == EV_ABS && ev->code == ABS_MT_POSITION_Y) {
        tp_cur.y = scale(ev->value, screen_h, max_y);
        // Moves of up to 20 pixels on both axes are ignored. tp_last stays where it was, so slow
        // small steps add up until they count.
        if (abs(tp_last.x - tp_cur.x) <= 20 && abs(tp_last.y - tp_cur.y) <= 20) return;
        // A zero in either coordinate of the last point means there is no start for a line yet;
        // the new point is then only remembered.
        if (tp_last.x != 0 && tp_last.y != 0) {
            ui_set_color(COLOR_WHITE);
            ui_draw_line(tp_last.x, tp_last.y, tp_cur.x, tp_cur.y);
            // The line is drawn whole, but only its end point is tested against the ring.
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
    // The order matters: cells are cut from the screen size, and the ring has to be reset and
    // drawn before the worker can report a touch.
    touch_screen_init();
    rect_w = screen_w / 5;
    rect_h = screen_h / 11;
    vbutton_blocked = 1;
    ui_clear_screen();
    area_rectangle_init();
    // No button labels are given and the worker decides, so a finished ring or a missing panel
    // ends the wait by a posted verdict.
    const int ret = run_worker_case({&tp_running, tp_thread, nullptr, nullptr, nullptr, true, 0});
    set_case_result(CASE_TP, ret);
    vbutton_blocked = 0;
    return ret;
}

// On 720 x 1280 mt_s is 80 and the squares start centred on (560, 320) and (160, 1120). The
// tracking state is reset too, so a repeated run starts afresh.
void multitouch_init(void) {
    touch_screen_init();
    const int w = screen_w, h = screen_h;
    mt_s = h >> 4;
    mt_a = {w - (h >> 3), h / 4};
    mt_b = {h >> 3, h - (h >> 3)};
    mt_last_a = mt_a;
    mt_last_b = mt_b;
    mt_cur = mt_last = {0, 0};
    mt_flag_a = mt_flag_b = mt_started = mt_x_seen = 0;
}

// Follows two fingers without slots or tracking ids: when two contacts are reported one after the
// other, mt_last holds one and mt_cur the other. Both first have to be on the squares; from then
// on a point moves the square it is near, and squares that come close enough pass.
void multitouch_handle_event(const input_event* ev) {
    if (ev->type == EV_SYN) {
        // An X from before the sync must not pair with a Y that comes after it.
        mt_x_seen = 0;
        return;
    }
    if (ev->type != EV_ABS) return;
    if (ev->code == ABS_MT_POSITION_X) {
        mt_cur.x = scale(ev->value, screen_w, max_x);
        mt_x_seen = 1;
        return;
    }
    if (ev->code != ABS_MT_POSITION_Y) {
        // Another axis after the X breaks the pair as well.
        mt_x_seen = 0;
        return;
    }
    mt_cur.y = scale(ev->value, screen_h, max_y);
    if (!mt_x_seen) return;
    // The first point has no partner to be compared with, so it is only kept.
    if (mt_last.x == 0 || mt_last.y == 0) {
        mt_last = mt_cur;
        return;
    }
    const int w = screen_w, h = screen_h, s = mt_s;
    if (!mt_started) {
        // On 720 x 1280 the points have to be more than 720 - 480 = 240 apart in x and more than
        // 640 in y, each less than 80 from a square's centre on both axes. The distance rules out
        // two points on the same square.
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
        // Between two redraws a finger may get ahead of its square by less than this on each axis,
        // 160 when mt_s is 80.
        const int d = 2 * s;
        // The first square is tried first, so a point near both goes to it.
        if (near(mt_cur, mt_last_a, d)) {
            mt_draw1 = mt_cur;
            mt_flag_a = 1;
        } else if (near(mt_cur, mt_last_b, d)) {
            mt_draw2 = mt_cur;
            mt_flag_b = 1;
        }
        // Nothing is redrawn or judged until both squares have received a new point.
        if (mt_flag_a && mt_flag_b) {
            draw_squares(mt_draw2, mt_draw1);
            mt_last_a = mt_draw1;
            mt_last_b = mt_draw2;
            mt_flag_a = mt_flag_b = 0;
            // With mt_s at 80, centres less than 320 apart in x and 640 in y pass. The start
            // demanded more than half the height, also 640 here, so the squares have to approach
            // each other first.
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

int test_key_start(void) {
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    // One absolute deadline for all keys together; each wait gets only what is left of the 20
    // seconds.
    deadline.tv_sec += 20;
    ui_clear_screen();
    ui_show_title("> test key");
    ui_set_color(COLOR_GREEN);
    ui_put_text(2, 0, "please click the following buttons respectively:");
    // Keeps the loops below inside key_info whatever count was configured.
    const int count = std::min(std::max(key_info_count, 0), KEY_INFO_MAX);
    for (int i = 0; i < count; i++) key_info[i].pressed = 0;
    int pressed = 0, timed_out = 0;
    for (;;) {
        for (int i = 0; i < count; i++) {
            ui_set_color(key_info[i].pressed ? COLOR_GREEN : COLOR_RED);
            ui_put_text(4 + i, 0, key_info[i].label);
        }
        fb_flip();
        // Tested after the drawing, so the last key is seen in green before the loop ends.
        if (pressed >= count || timed_out) break;
        const int key = ui_wait_key(&deadline);
        if (key == UI_KEY_TIMEOUT) {
            timed_out = 1;
            continue;
        }
        LOGD("key=%d\n", key);
        // There is no break, so rows that share a key code are all marked by one press. A key
        // pressed again adds nothing, which keeps pressed from exceeding count.
        for (int i = 0; i < count; i++) {
            if (key_info[i].key == key && !key_info[i].pressed) {
                key_info[i].pressed = 1;
                pressed++;
            }
        }
    }
    const int row = 4 + count + 2;
    if (timed_out) {
        ui_set_color(COLOR_RED);
        ui_put_text(row, 0, "test fail!");
    } else {
        ui_set_color(COLOR_GREEN);
        ui_put_text(row, 0, "test success!");
    }
    fb_flip();
    sleep(1);
    const int ret = timed_out ? 2 : 1;
    LOGD("%d of %d keys pressed, result=%d\n", pressed, count, ret);
    set_case_result(CASE_KEY, ret);
    return ret;
}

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
    enable_vibrator(2500);
    // Each step halves the level: a maximum of 255 gives 255, 127, 63, 31 and 15. Five steps of
    // 500 ms last as long as the 2500 ms vibration started above.
    for (int i = 0; i < 5; i++) {
        en_lcd_backlight(lcd_max >> i);
        en_key_backlight(key_max >> i);
        usleep(500 * 1000);
    }
    ui_set_color(COLOR_GREEN);
    ui_put_text(row, 0, "vibrator end");
    fb_flip();
    // The screen goes back to full brightness so that the question can be read, and the key light
    // goes off.
    en_lcd_backlight(lcd_max);
    en_key_backlight(0);
    const int ret = ui_handle_button("success", nullptr, "fail");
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
    // Puts the label a little left of the middle: 720 pixels with glyphs 16 and 32 wide give 45
    // columns, and 22 - 1 - 2 = 19.
    const int pos = (cols >> 1) - 1 - (ascii_w > 0 ? wide_w / ascii_w : 0);
    static const struct {
        int (*set)(int);
        const char* label;
    } leds[] = {{ledSetValue_red, "LED:Red"}, {ledSetValue_green, "LED:Green"}, {ledSetValue_blue, "LED:Blue"}};
    // The flag is tested once per round of three LEDs, so a stop can take about 1.5 s. Each LED is
    // written 0 before the next one is lit and before the loop can end.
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
    // The LEDs are judged by eye and the worker posts nothing, so the tester can answer even if no
    // worker could be made.
    const int ret = run_worker_case({&led_running, led_thread, "success", nullptr, "fail", false, 10});
    set_case_result(CASE_LED, ret);
    return ret;
}
