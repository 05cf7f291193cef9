// The daemon's screen layer, its input thread and key waits, key capture,
// the confirmation wait and the quick verdict.
#include "probe_ui.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <iterator>

#include "common/owners.h"
#include "common/thread.h"
#include "driver.h"
#include "hprobe_log.h"
#include "toolkit/fb.h"
#include "toolkit/input.h"
#include "toolkit/keys.h"
#include "toolkit/ui.h"

namespace {

// Draws the text pages and turns the operator's key presses into verdicts. A detached thread reads
// the input devices and passes keys to the toolkit's queue, from which the waits here take them.
// probe_confirm and the key records work only while key capture is active, whereas
// probe_quick_verdict reads the queue directly. The screen size is worked out once by
// probe_screen_init, which has to run before text is placed, and the drawing helpers share the
// toolkit's one current colour.
const char kLogTag[] = "HProbe";

constexpr int kRowHeight = 35;
constexpr int kColWidth = 18;
constexpr int kMaxRows = 48;
constexpr int kMaxCols = 63;
constexpr int kTitleHeight = 70;
constexpr int kChoiceWidth = 108;
constexpr int kKeyCodes = 768;

// Indexed by the PROBE_COLOR_ values, so the order must match that enum.
const unsigned char kPalette[][3] = {
    {255, 255, 255},  // 0 white text
    {0, 0, 0},        // 1 black
    {255, 0, 0},      // 2 red: fail
    {0, 0, 255},      // 3 blue: test again, time-out
    {0, 255, 0},      // 4 green: pass
    {33, 16, 28},     // 5 screen background
    {255, 255, 255},  // 6 white
    {62, 30, 51},     // 7 title bar
    {235, 214, 228},  // 8 title text
};

// Set up once by the request thread; the touch threads draw only afterwards.
pthread_mutex_t screen_lock = PTHREAD_MUTEX_INITIALIZER;
bool screen_ready = false;
// Written under screen_lock but read without it, hence atomic.
std::atomic<int> screen_rows{0}, screen_cols{0};

std::atomic<bool> devices_opened{false};
std::atomic<bool> thread_started{false};
// Set and cleared by the request thread; read by its own checks. The driver
// reference is held only when its open succeeded.
std::atomic<bool> capturing{false};
bool capture_reference = false;

// Gives the absolute realtime deadline that the key waits take, not a length of time.
timespec seconds_ahead(int seconds) {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec += seconds;
    return t;
}

void key_info(int key, probe_key_info* out) {
    *out = {key, 0, 0, 0};
    drvGetKpdInfo(key, &out->row, &out->col, &out->gio);
}

// Ties a key to its verdict and log wording; the two texts differ only for the power key.
struct outcome {
    int key;
    int verdict;
    const char* text;  // after the check's log name
    const char* text_two_blanks;
};
const outcome kOutcomes[] = {
    {KEY_VOLUMEDOWN, PROBE_PASS, "pressed vol down pass", "pressed vol down pass"},
    {KEY_POWER, PROBE_FAIL, "pressed power fail", "pressed power  fail"},
    {KEY_VOLUMEUP, PROBE_TEST_AGAIN, "pressed vol up test again", "pressed vol up test again"},
};

}  // namespace

// ---------------------------------------------------------------- screen

void probe_screen_init() {
    // Held through the whole set-up, so a second caller waits until the sizes are there.
    mutex_guard hold(&screen_lock);
    if (!screen_ready) {
        ui_set_log_tag(kLogTag);
        if (fb_init() != 0) HP_LOGE("%s(): no framebuffer: the checks run on keys alone", __func__);
        const int w = fb_width(), h = fb_height();
        // A 480 x 854 screen gives 854 / 35 = 24 rows and 480 / 18 = 26 columns; a height of 1920
        // would give 54 rows and is cut to 48.
        screen_rows = std::min(h / kRowHeight, kMaxRows);
        screen_cols = std::min(w / kColWidth, kMaxCols);
        HP_LOGD("%s(): mmitest fb_h=%d, rows=%d", __func__, h, screen_rows.load());
        HP_LOGD("%s(): mmitest fb_w=%d, cols=%d", __func__, w, screen_cols.load());
        // Set even when the framebuffer failed, so the set-up is not tried again.
        screen_ready = true;
    }
    HP_LOGD("%s(): screen of %d rows, %d columns", __func__, screen_rows.load(), screen_cols.load());
}

int probe_screen_rows() { return screen_rows; }
int probe_screen_cols() { return screen_cols; }

void probe_set_color(int index) {
    static const unsigned char kBlack[3] = {0, 0, 0};
    const unsigned char* c = index >= 0 && index < static_cast<int>(std::size(kPalette)) ? kPalette[index] : kBlack;
    fb_set_color(c[0], c[1], c[2], 255);
}

void probe_fill_screen(int r, int g, int b) {
    fb_set_color(r, g, b, 255);
    fb_fill(0, 0, fb_width(), fb_height());
}

// Leaves the background colour as the current one, so the caller must choose a colour before
// printing text.
void probe_clear_screen() {
    probe_set_color(PROBE_COLOR_BACKGROUND);
    fb_fill(0, 0, fb_width(), fb_height());
}

void probe_show_title(const char* text) {
    probe_set_color(PROBE_COLOR_TITLE_BAR);
    fb_fill(0, 0, fb_width(), kTitleHeight);
    probe_set_color(PROBE_COLOR_TITLE_TEXT);
    fb_text(0, 52, text);
}

// Adds the rows used to the starting row, so calls can be chained. With 26 columns, 60 ASCII
// characters from row 3 take three pieces and the answer is 6.
int probe_put_text(int row, int col, const char* text) {
    return row + ui_text_pieces(kColWidth * col, kRowHeight * row + 34, screen_cols, text);
}

void probe_clear_rows(int row, int n) {
    probe_set_color(PROBE_COLOR_BACKGROUND);
    // The end is a coordinate, not a height: two rows from row 3 cover y 105 to 175.
    fb_fill(0, kRowHeight * row, fb_width(), kRowHeight * (row + n));
}

void probe_show_choice(const char* left, const char* right) {
    const int w = fb_width(), h = fb_height();
    probe_set_color(PROBE_COLOR_GREEN);
    fb_fill(0, h - kTitleHeight, kChoiceWidth, h);
    probe_set_color(PROBE_COLOR_RED);
    fb_fill(w - kChoiceWidth, h - kTitleHeight, w, h);
    probe_set_color(PROBE_COLOR_RED);
    fb_text(kColWidth, h - kColWidth, left);
    probe_set_color(PROBE_COLOR_GREEN);
    // The right box starts at w - 108, so this puts its label 18 pixels inside, like the left one.
    fb_text(w - 90, h - kColWidth, right);
    fb_flip();
}

// ---------------------------------------------------------------- pages

int probe_show_page(const char* title, const char* first_line) {
    probe_screen_init();
    probe_clear_screen();
    probe_show_title(title);
    probe_set_color(PROBE_COLOR_TEXT);
    const int next = probe_put_text(kProbeFirstRow, 0, first_line);
    fb_flip();
    return next;
}

int probe_show_closing(int row, int color, const char* first, const char* second) {
    probe_set_color(color);
    row = probe_put_text(row, 0, first);
    if (second != nullptr) row = probe_put_text(row, 0, second);
    fb_flip();
    return row;
}

void probe_show_verdict_text(int row, int verdict, const char* pass, const char* fail, const char* other,
                             int other_color) {
    // The colour and the text are chosen by the same two tests, which have to stay alike.
    probe_set_color(verdict == PROBE_PASS ? PROBE_COLOR_GREEN : verdict == PROBE_FAIL ? PROBE_COLOR_RED : other_color);
    probe_put_text(row, 0, verdict == PROBE_PASS ? pass : verdict == PROBE_FAIL ? fail : other);
    fb_flip();
}

void probe_show_verdict_word(int row, int verdict) {
    probe_show_verdict_text(row, verdict, "成功", "失败", "重试", PROBE_COLOR_BLUE);
}

// ---------------------------------------------------------------- keys

namespace probe {

int input_open_all() {
    ui_set_log_tag(kLogTag);
    // The exchange lets one caller through even if two arrive together; later callers get 0, not
    // the number of open devices.
    if (devices_opened.exchange(true)) return 0;  // the devices are opened once
    // The leading colons reach the toolkit's function; without them this would call itself.
    const int n = ::input_open_all();
    HP_LOGD("%s(): %d input devices", __func__, n);
    return n;
}

int input_get_event(struct input_event* ev, int dont_wait) {
    int index = -1;
    const int fd = input_get_event_at(ev, dont_wait, &index);
    if (fd >= 0) HP_LOGD("%s(): touchevent ev_fds[%d].fd=%d", __func__, index, fd);
    return fd;
}

void* input_thread(void*) {
    // Lives outside the loop so that vertical motion can add up over several events.
    int rel_sum = 0;
    for (;;) {
        input_event ev;
        if (probe::input_get_event(&ev, 0) < 0) continue;
        HP_LOGD("%s(): eventtype %d,eventcode %d,eventvalue %d", __func__, ev.type, ev.code, ev.value);
        // Must come before the key test: it gets the event by address, so that motion can come out
        // as a key event and pass the test.
        const int from_motion = input_motion_key(&rel_sum, &ev);
        if (ev.type != EV_KEY || ev.code >= kKeyCodes) continue;
        if (!from_motion) HP_LOGD("%s: %d", __func__, ev.code);
        if (ev.code == BTN_TOUCH)
            input_store_key_state(ev.code, ev.value);  // a touch is no key of the checks
        else
            input_report_key(ev.code, ev.value, from_motion);
    }
}

int input_thread_start() {
    if (thread_started.exchange(true)) return 0;
    const int rc = start_detached(input_thread, nullptr);
    if (rc != 0) {
        HP_LOGE("%s(): cannot start the input thread: %s", __func__, strerror(rc));
        // Cleared again after a failure so that a later call can try once more.
        thread_started = false;
    }
    return rc;
}

int ui_wait_key(const struct timespec* deadline) {
    // Passing kNoKey makes the time-out answer negative and so distinct from key codes. The
    // ETIMEDOUT below is for the log alone.
    const int key = keys_wait(deadline, kNoKey);
    HP_LOGD("[%s]: key=%d,ret=%d", __func__, key, key == kNoKey ? ETIMEDOUT : 0);
    return key;
}

int ui_wait_key_seconds(int seconds) {
    const timespec deadline = seconds_ahead(seconds);
    return probe::ui_wait_key(&deadline);
}

int ui_wait_key_10s() { return ui_wait_key_seconds(10); }

int ui_take_key() {
    // The start of 1970 has long passed, so the wait does not block.
    const timespec passed{0, 0};
    return keys_wait(&passed, kNoKey);
}

void ui_flush_keys() { ::ui_flush_keys(); }

int key_capture_start() {
    // Keys pressed before capture began are no answers; the flag is set last,
    // once the queue is empty.
    if (!capturing.load()) capture_reference = drvOpen() == 0;  // without the driver the key records say so
    probe::ui_flush_keys();
    capturing = true;
    HP_LOGD("%s(): key capture on, driver references %d", __func__, drvOpenCount());
    return 1;
}

int key_capture_stop() {
    if (capturing.load()) {
        // Gives back just the reference that start took; a stop without a start closes nothing.
        if (capture_reference) drvClose();
        capture_reference = false;
        capturing = false;
    }
    HP_LOGD("%s(): key capture off, driver references %d", __func__, drvOpenCount());
    return 1;
}

bool key_capture_active() { return capturing.load(); }

}  // namespace probe

void probe_take_key_info(probe_key_info* out) {
    // Without capture the record is filled at once and a queued key stays in the queue.
    if (!probe::key_capture_active()) {
        *out = {kProbeNoKeyCode, kProbeNoKeyCode, kProbeNoKeyCode, 0};
        return;
    }
    const int key = probe::ui_take_key();
    // With an empty queue the driver is still asked, using the code 0xFFFF, and row, column and
    // gio are what it leaves in the record.
    key_info(key == probe::kNoKey ? kProbeNoKeyCode : key, out);
}

void probe_wait_key_info(const struct timespec* deadline, probe_key_info* out) {
    // Returns at once here, without waiting for the deadline.
    if (!probe::key_capture_active()) {
        *out = {kProbeNoKeyCode, kProbeNoKeyCode, kProbeNoKeyCode, 0};
        return;
    }
    const int key = probe::ui_wait_key(deadline);
    key_info(key == probe::kNoKey ? kProbeNoKeyCode : key, out);
}

int probe_confirm(const char* log_name, bool two_blanks) {
    // Capture has to be on first: otherwise the wait below would return 0xFFFF at once, which
    // would be taken for the time-out. It is still on when this returns.
    probe::key_capture_start();
    // Computed once outside the loop, so ignored keys do not lengthen the wait.
    const timespec deadline = seconds_ahead(kProbeConfirmSeconds);
    for (;;) {
        probe_key_info k;
        probe_wait_key_info(&deadline, &k);
        HP_LOGD("%s(): key=%d, row = %d, col = %d, gio = %d", __func__, k.key, k.row, k.col, k.gio);
        for (const outcome& o : kOutcomes) {
            // A key outside the table matches nothing and, not being 0xFFFF, sends the loop back
            // to wait.
            if (o.key != k.key) continue;
            HP_LOGD("%s %s", log_name, two_blanks ? o.text_two_blanks : o.text);
            return o.verdict;
        }
        if (k.key == kProbeNoKeyCode) {  // only the deadline ends a wait without a key
            HP_LOGW("%s no answer within %d s: test again", log_name, kProbeConfirmSeconds);
            return PROBE_TEST_AGAIN;
        }
    }
}

int probe_quick_verdict(int row) {
    // Removes older presses, which would otherwise answer at once. Unlike probe_confirm, this
    // takes the first key that comes, so an unrelated key ends the wait with test again.
    probe::ui_flush_keys();
    const int key = probe::ui_wait_key_10s();
    const int verdict = key == KEY_VOLUMEDOWN ? PROBE_PASS : key == KEY_POWER ? PROBE_FAIL : PROBE_TEST_AGAIN;
    probe_show_verdict_word(row, verdict);
    return verdict;
}
